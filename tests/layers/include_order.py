#!/usr/bin/env python3
"""Fails when an #include of src/ or tools/ points up or sideways.

The layers, lowest first:

  platform, commit, address, nodelist, config, message, {netmail, echomail},
  driver, tools

A file may include a file of its own layer or of any layer below it.
netmail and echomail are siblings: neither includes the other. The tools
(tools/check, tools/nodelist) sit on top and are siblings too. No production
file may include a test file: the test disks (src/testing), the test support
(tests/support), a *_test.cpp, a test fixture or helper.

A layer's tests (the test files of src/<layer>/) follow the same order: they
include their own layer and those below it, and of the test support the
parts of those layers: src/testing, tests/support/test_support.h and
program_runs.h are of the platform layer, tests/support/gateway_runs.h of
the driver, and each of those includes only what its layer may. The tools'
tests and the tests under tests/ may include anything.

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

# The layer whose tests may include a part of the test support.
SUPPORT = {
    "src/testing": "src/platform",
    "tests/support/test_support": "src/platform",
    "tests/support/program_runs": "src/platform",
    "tests/support/gateway_runs": "src/driver",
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


def support_layer(path):
    """The layer of a part of the test support, None for other files."""
    for prefix, layer in SUPPORT.items():
        if path.startswith(prefix + "/") or path.startswith(prefix + "."):
            return layer
    return None


def resolve(root, included):
    found = [os.path.normpath(os.path.join(r, included)) for r in ROOTS
             if os.path.isfile(os.path.join(root, r, included))]
    return sorted(set(found))


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    problems = []
    # Of tests/, only the test support is looked at: its parts keep to their
    # layers; the tests there may include anything.
    for top in ("src", "tools", "tests/support"):
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.relpath(os.path.join(dirpath, name), root)
                test = is_test(path)
                own = support_layer(path) or layer_of(path)
                if test and own is not None and own.startswith("tools/"):
                    continue  # a tool's test may include anything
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
                    if test:
                        theirs = support_layer(target) or theirs
                    elif is_test(target) or support_layer(target):
                        problems.append(f'{path} ({own}) includes "{included}"'
                                        ": a test file")
                        continue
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
