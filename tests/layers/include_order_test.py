#!/usr/bin/env python3
"""The include-order check fails on an include that points up or sideways.

First on small trees of its own (a file or two a layer, with tests and test
support), then on a copy of the real tree in which one platform file
includes a commit header.

Usage: include_order_test.py SOURCE_ROOT
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_ROOT = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else ".")
SCRIPT = os.path.join(SOURCE_ROOT, "tests", "layers", "include_order.py")


def run(root):
    """The check's exit code and output on the tree at root."""
    done = subprocess.run([sys.executable, SCRIPT, root], capture_output=True,
                          text=True, check=False)
    return done.returncode, done.stdout


def write(root, files):
    for name, text in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


# A tree whose includes all point down.
CLEAN = {
    "src/platform/disk.h": "#include <string>\n",
    "src/commit/held_file.h": '#include "platform/disk.h"\n',
    "src/message/message.h": '#include "commit/held_file.h"\n',
    "src/netmail/forward.h": '#include "message/message.h"\n',
    "src/echomail/echomail.h": '#include "message/message.h"\n',
    "src/driver/walk.cpp": '#include "netmail/forward.h"\n'
                           '#include "echomail/echomail.h"\n',
    "src/testing/memory_disk.h": '#include "platform/disk.h"\n',
    "tests/support/test_support.h": '#include "platform/disk.h"\n',
    "tests/support/gateway_runs.h": '#include "driver/walk.cpp"\n'
                                    '#include "tests/support/test_support.h"\n',
    "src/platform/disk_test.cpp": '#include "testing/memory_disk.h"\n'
                                  '#include "tests/support/test_support.h"\n',
    "src/driver/walk_test.cpp": '#include "tests/support/gateway_runs.h"\n',
    "tools/check/check_test.cpp": '#include "driver/walk.cpp"\n',
}


class FixtureTreeTest(unittest.TestCase):
    def check(self, extra):
        with tempfile.TemporaryDirectory() as root:
            write(root, dict(CLEAN, **extra))
            return run(root)

    def test_includes_that_point_down_pass(self):
        self.assertEqual(self.check({}), (0, ""))

    def test_each_bad_include_fails_and_is_named(self):
        cases = [
            ("platform includes commit",
             {"src/platform/disk.cpp": '#include "commit/held_file.h"\n'},
             'src/platform/disk.cpp (src/platform) includes '
             '"commit/held_file.h" (src/commit): points up'),
            ("netmail includes its sibling echomail",
             {"src/netmail/forward.cpp": '#include "echomail/echomail.h"\n'},
             'src/netmail/forward.cpp (src/netmail) includes '
             '"echomail/echomail.h" (src/echomail): points sideways'),
            ("a production file includes a test disk",
             {"src/commit/held_file.cpp":
              '#include "testing/memory_disk.h"\n'},
             'src/commit/held_file.cpp (src/commit) includes '
             '"testing/memory_disk.h": a test file'),
            ("a platform test includes commit",
             {"src/platform/disk_test.cpp": '#include "commit/held_file.h"\n'},
             'src/platform/disk_test.cpp (src/platform) includes '
             '"commit/held_file.h" (src/commit): points up'),
            ("a message test includes the netmail layer",
             {"src/message/message_test.cpp":
              '#include "netmail/forward.h"\n'},
             'src/message/message_test.cpp (src/message) includes '
             '"netmail/forward.h" (src/netmail): points up'),
            ("a commit test includes the gateway's runs",
             {"src/commit/held_file_test.cpp":
              '#include "tests/support/gateway_runs.h"\n'},
             'src/commit/held_file_test.cpp (src/commit) includes '
             '"tests/support/gateway_runs.h" (src/driver): points up'),
            ("the platform part of the test support includes commit",
             {"tests/support/test_support.cpp":
              '#include "commit/held_file.h"\n'},
             'tests/support/test_support.cpp (src/platform) includes '
             '"commit/held_file.h" (src/commit): points up'),
        ]
        for name, extra, problem in cases:
            with self.subTest(name):
                code, output = self.check(extra)
                self.assertEqual(code, 1, output)
                self.assertEqual(output.splitlines(), [problem])


class RealTreeTest(unittest.TestCase):
    """The layer order of this tree: platform is below commit."""

    def test_a_platform_file_including_commit_fails(self):
        with tempfile.TemporaryDirectory() as root:
            for top in ("src", "tools", "tests/support"):
                shutil.copytree(os.path.join(SOURCE_ROOT, top),
                                os.path.join(root, top))
            self.assertEqual(run(root), (0, ""), "the copy as it is")
            with open(os.path.join(root, "src/platform/disk.cpp"), "a",
                      encoding="utf-8") as f:
                f.write('#include "commit/held_file.h"\n')
            code, output = run(root)
            self.assertEqual(code, 1, output)
            self.assertEqual(output.splitlines(), [
                'src/platform/disk.cpp (src/platform) includes '
                '"commit/held_file.h" (src/commit): points up'])


if __name__ == "__main__":
    unittest.main()
