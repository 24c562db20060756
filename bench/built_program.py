"""The built dovrik the benches drive from outside: $DOVRIK_BUILD/dovrik, else build/dovrik of this checkout."""
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("DOVRIK_BUILD", os.path.join(ROOT, "build"))


def program_binary():
    path = os.path.abspath(os.path.join(BUILD, "dovrik"))
    if not os.access(path, os.X_OK):
        print(f"no built program at {path}: build first (scripts/build)")
        sys.exit(1)
    return path
