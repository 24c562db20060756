"""The built dovrik the benches drive from outside: $DOVRIK_BUILD/dovrik, else build/dovrik of this checkout; the
stand-in server's harness of ../shared/tools/harness.py, and its program with the output kept in a file."""
import importlib.util
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("DOVRIK_BUILD", os.path.join(ROOT, "build"))


def program_binary():
    path = os.path.abspath(os.path.join(BUILD, "dovrik"))
    if not os.access(path, os.X_OK):
        print(f"no built program at {path}: build first (scripts/build)")
        sys.exit(1)
    return path


HARNESS = os.path.join(ROOT, "..", "shared", "tools", "harness.py")
_spec = importlib.util.spec_from_file_location("harness", HARNESS)
harness = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(harness)


class Drained(harness.Program):
    """The harness's Program with its output in a file of its home, so a full pipe never stalls it."""

    def start(self, *args):
        self.log = open(os.path.join(self.home, ".program-output.log"), "ab")
        self.proc = subprocess.Popen([self.binary, *args], env=self.env, cwd=self.home, stdin=subprocess.DEVNULL,
                                     stdout=self.log, stderr=self.log)
        return self.proc
