#!/usr/bin/env python3
"""Checks the layout rules of the source tree; prints each break and exits 1 when there is one."""
import os
import re
import sys

import include_rooms

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
COMPUTER = os.path.join(ROOT, "computer")
ACT_NAME = re.compile(
    r'"((?:Computer|App|Code|Font|Program|Printer|Mail|Notes|Photos|Calendar|Contacts|Reminders)[A-Z][A-Za-z]+'
    r'|Relay)"')


def sources(top):
    for folder, _, names in os.walk(top):
        for name in names:
            if name.endswith((".cpp", ".h")):
                yield os.path.join(folder, name)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def is_host(path):
    return "/host/" in path.replace(os.sep, "/")


def act_names_once():
    where = {}
    for path in sources(ROOT):
        if is_host(path):
            continue
        for name in set(ACT_NAME.findall(read(path))):
            where.setdefault(name, set()).add(os.path.relpath(path, ROOT))
    return [f"act name {n} is written in {len(f)} files: {', '.join(sorted(f))}"
            for n, f in sorted(where.items()) if len(f) > 1]


def folder_circles():
    return ["folders of src/ include each other in a circle: " + ", ".join(c) for c in include_rooms.circles()]


def road_includes_no_family():
    """The act road, the server's client and the top-level files of src/computer reach no family."""
    return [f"{src} includes {dst}, which lies above it" for src, dst, here, _ in include_rooms.upward()
            if here in ("computer", "computer/road", "computer/server")]


def rows_listed_in_the_root():
    """Every family's act rows and every room's command rows are listed in one file of src/startup/ alone."""
    breaks = []
    for what, pattern, root in (("act rows", r"\b[a-z_]+::rows\(", "startup/act_table.cpp"),
                                ("command rows", r"\b[a-z_]+::command_rows\(", "startup/command_table.cpp")):
        files = sorted(os.path.relpath(p, ROOT) for p in sources(ROOT) if re.search(pattern, read(p)))
        if files != [root]:
            breaks.append(f"{what} are listed in {', '.join(files) or 'no file'}, not in {root} alone")
    return breaks


def one_file(what, pattern):
    files = sorted(os.path.relpath(p, ROOT) for p in sources(ROOT) if re.search(pattern, read(p)))
    return [f"{what} in {len(files)} files: {', '.join(files)}"] if len(files) > 1 else []


# The hands' laid files came from the shell's modules with their text errors; they keep them until those go too.
def expected_error_types(text):
    """The error type of each std::expected<...> in the text, read with its brackets matched."""
    for m in re.finditer(r"std::expected<", text):
        depth, args, start = 1, [], m.end()
        for i in range(m.end(), len(text)):
            c = text[i]
            if c in "<([":
                depth += 1
            elif c in ">)]":
                depth -= 1
                if depth == 0:
                    args.append(text[start:i])
                    break
            elif c == "," and depth == 1:
                args.append(text[start:i])
                start = i + 1
            elif c in ";{}":
                break
        if len(args) == 2:
            yield re.sub(r"\s+", "", args[1])


def no_text_errors():
    return [f"{os.path.relpath(p, ROOT)} returns std::expected<..., std::string>"
            for p in sorted(sources(COMPUTER)) if "std::string" in expected_error_types(read(p))]


def host_reaches_no_core():
    platform = os.path.join(ROOT, "platform")
    return [f"{os.path.relpath(p, ROOT)} includes the core" for p in sorted(sources(platform))
            if '#include "computer/' in read(p)]


def threads_only_in_host_and_base():
    pattern = re.compile(r"\bstd::j?thread\b")
    return [f"{os.path.relpath(p, ROOT)} starts a thread of its own" for p in sorted(sources(ROOT))
            if not is_host(p) and not os.path.relpath(p, ROOT).startswith("base" + os.sep) and pattern.search(read(p))]


def main():
    breaks = (act_names_once() + folder_circles() + road_includes_no_family() + rows_listed_in_the_root() +
              one_file("programs are started", r"\b(posix_spawnp?|fork|vfork|execv[pe]*|execl[pe]*)\s*\(") +
              one_file("libraries are loaded", r"\bdlopen\s*\(") +
              one_file("HTTP clients are made", r"\bcurl_easy_init\s*\(") + no_text_errors())
    breaks += host_reaches_no_core() + threads_only_in_host_and_base()
    for line in breaks:
        print(line)
    return 1 if breaks else 0


if __name__ == "__main__":
    sys.exit(main())
