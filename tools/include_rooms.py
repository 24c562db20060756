#!/usr/bin/env python3
"""Counts, with every folder of src/ a room, the folders that sit in include circles and the includes that run
from a lower folder up to a higher one. `--strict` exits 1 when there is a circle; `--list` names each upward
include; `--src FOLDER` counts another checkout's src/."""
import fnmatch
import os
import re
import sys
from collections import defaultdict

ROOT = (sys.argv[sys.argv.index("--src") + 1] if "--src" in sys.argv[:-1]
        else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src"))
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

# The floors of the house, lowest first. A folder may include its own floor and the floors below it; an include
# of a higher floor runs up. A folder takes the floor of the first row naming it exactly, else of the first
# pattern it matches, else its parent's floor, so a new family needs no row here.
FLOORS = [
    ("base",),                                    # general facilities, no knowledge of the system
    ("platform",),                                # the platform services' interfaces
    ("context",),                                 # the application's configuration and access tables
    ("shell",),                                   # the desktop-shell layer's interfaces
    ("platform/host",),                           # the platform services' hosts
    ("shell/host",),                              # the shell's hosts
    ("computer/files",),                          # the core's file plumbing: whole files, records
    ("computer",),                                # the member's state, the settings, the services' shape
    ("computer/road", "computer/server"),         # the act road, the server's client
    ("computer/*", "plugins"),                    # the families, each a folder; the poll loop; the hands' files
    ("approval_key", "downloads", "links",        # the desktop-shell modules
     "notify", "resident", "update", "window"),
    ("startup",),                                 # the composition root: tables, services, start-up steps
    (".",),                                       # the program's entry
]


def floor_of(room):
    for exact in (True, False):
        for floor, names in enumerate(FLOORS):
            for name in names:
                if exact and room == name:
                    return floor
                if not exact and "*" in name and fnmatch.fnmatch(room, name) and room.count("/") == name.count("/"):
                    return floor
    parent = room.rsplit("/", 1)[0] if "/" in room else None
    if parent is None:
        raise SystemExit(f"the folder src/{room} has no floor: name it in FLOORS of {__file__}")
    return floor_of(parent)


def room_of(rel):
    parts = rel.split("/")
    return "/".join(parts[:-1]) or "."


def edges():
    """room -> {(target room, including file, included file)} for every include between two rooms."""
    files = {}
    for folder, _, names in os.walk(ROOT):
        for n in names:
            if n.endswith((".h", ".cpp")):
                p = os.path.join(folder, n)
                files[os.path.relpath(p, ROOT)] = p
    out = defaultdict(set)
    for rel, p in files.items():
        here = room_of(rel)
        with open(p, encoding="utf-8") as f:
            text = f.read()
        for inc in INCLUDE.findall(text):
            cand = os.path.normpath(os.path.join(os.path.dirname(rel), inc))
            target = inc if inc in files else (cand if cand in files else None)
            if target is None:
                continue
            there = room_of(target)
            if there != here:
                out[here].add((there, rel, target))
    return out


def sccs(graph):
    index, low, stack, on, res, n = {}, {}, [], set(), [], [0]
    sys.setrecursionlimit(100000)

    def strong(v):
        index[v] = low[v] = n[0]
        n[0] += 1
        stack.append(v)
        on.add(v)
        for w in graph.get(v, ()):
            if w not in index:
                strong(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on.discard(w)
                comp.append(w)
                if w == v:
                    break
            res.append(comp)

    for v in sorted(graph):
        if v not in index:
            strong(v)
    return res


def circles(e=None):
    e = edges() if e is None else e
    graph = {k: {t for t, _, _ in v} for k, v in e.items()}
    return sorted(sorted(c) for c in sccs(graph) if len(c) > 1)


def upward(e=None):
    e = edges() if e is None else e
    return sorted((src, dst, here, there) for here, targets in e.items() for there, src, dst in targets
                  if floor_of(there) > floor_of(here))


def main():
    e = edges()
    found = circles(e)
    print(f"folders in include circles: {sum(len(c) for c in found)} (in {len(found)} circles)")
    for c in found:
        print("  circle: " + ", ".join(c))
    comp_of = {r: i for i, c in enumerate(found) for r in c}
    inside = sum(1 for here, targets in e.items() for there, _, _ in targets
                 if here in comp_of and comp_of.get(there) == comp_of[here])
    print(f"includes between folders of one circle: {inside}")
    up = upward(e)
    print(f"includes from a lower folder up to a higher one: {len(up)}")
    pairs = defaultdict(int)
    for _, _, here, there in up:
        pairs[(here, there)] += 1
    for (here, there), count in sorted(pairs.items()):
        print(f"  {here} -> {there}: {count}")
    if "--list" in sys.argv:
        for src, dst, _, _ in up:
            print(f"    {src} includes {dst}")
    return 1 if "--strict" in sys.argv and found else 0


if __name__ == "__main__":
    sys.exit(main())
