#!/usr/bin/env python3
"""Fails when an #include of src/ or tools/ points up or sideways.

The layers, lowest first:

  platform, commit, address, nodelist, config, message, {netmail, echomail},
  driver, tools

A file may include a file of its own layer or of any layer below it.
netmail and echomail are siblings: neither includes the other. The tools
(tools/check, tools/nodelist) sit on top and are siblings too. Tests (a
*_test.cpp, a test fixture or helper, anything under tests/) sit above
everything and may include any layer; so do the test disks (src/testing),
which no production file may include.

An include is resolved against the include roots the build gives (src/,
tools/, the source root); one that names no file of the tree (a system or
library header) is not looked at.

Usage: include_order.py SOURCE_ROOT
"""

import os
import re
import sys

# Rank of each layer; siblings share a rank.
LAYERS = {
    "src/platform": 0,
    "src/commit": 1,
    "src/address": 2,
    "src/nodelist": 3,
    "src/config": 4,
    "src/message": 5,
    "src/netmail": 6,
    "src/echomail": 6,
    "src/driver": 7,
    "tools/check": 8,
    "tools/nodelist": 8,
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
ROOTS = ["src", "tools", "."]


def is_test(path):
    name = os.path.basename(path)
    return (path.startswith("tests/") or path.startswith("src/testing/")
            or name.endswith("_test.cpp")
            or "_test_" in name or name.endswith("_test_util.h")
            or name.endswith("_test_fixture.h"))


def layer_of(path):
    for prefix in sorted(LAYERS, key=len, reverse=True):
        if path.startswith(prefix + "/"):
            return prefix
    return None


def resolve(root, included):
    found = [os.path.normpath(os.path.join(r, included)) for r in ROOTS
             if os.path.isfile(os.path.join(root, r, included))]
    return sorted(set(found))


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    problems = []
    for top in ("src", "tools"):
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.relpath(os.path.join(dirpath, name), root)
                if is_test(path):
                    continue
                own = layer_of(path)
                if own is None:
                    problems.append(f"{path}: in no layer")
                    continue
                with open(os.path.join(root, path), encoding="utf-8") as f:
                    text = f.read()
                for included in INCLUDE.findall(text):
                    targets = resolve(root, included)
                    if len(targets) > 1:
                        problems.append(f'{path}: "{included}" is ambiguous: '
                                        + ", ".join(targets))
                        continue
                    if not targets:
                        continue
                    target = targets[0]
                    theirs = layer_of(target)
                    if theirs is None:
                        problems.append(f'{path}: "{included}" is in no layer')
                        continue
                    if theirs == own or LAYERS[theirs] < LAYERS[own]:
                        continue
                    way = "sideways" if LAYERS[theirs] == LAYERS[own] else "up"
                    problems.append(f'{path} ({own}) includes "{included}" '
                                    f"({theirs}): points {way}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
