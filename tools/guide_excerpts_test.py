#!/usr/bin/env python3
"""The guide's excerpt check on guides of its own: a block that stands in its file passes,
and a changed, reordered or unmarked block, or one naming no file, is reported."""

import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))

import guide_excerpts  # noqa: E402

SOURCE = "int main(void)\n{\n    return 0;\n}\n"


class GuideExcerpts(unittest.TestCase):
    def test_blocks_are_judged_against_their_files(self):
        cases = [
            ("a whole file", "<!-- excerpt: host.c -->\n```c\n" + SOURCE + "```\n", []),
            ("some lines", "<!-- excerpt: host.c -->\n\n```c\n{\n    return 0;\n```\n", []),
            ("a changed line", "<!-- excerpt: host.c -->\n```c\n{\n    return 1;\n```\n", ["no longer an excerpt"]),
            ("lines out of order", "<!-- excerpt: host.c -->\n```c\n}\n{\n```\n", ["no longer an excerpt"]),
            ("no excerpt line", "```c\n{\n```\n", ["without an excerpt line"]),
            ("prose between", "<!-- excerpt: host.c -->\nText.\n```c\n{\n```\n", ["without an excerpt line"]),
            ("a missing file", "<!-- excerpt: gone.c -->\n```c\n{\n```\n", ["gone.c is no file"]),
            ("an empty block", "<!-- excerpt: host.c -->\n```c\n```\n", ["no longer an excerpt"]),
        ]
        for what, guide, faults in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as work:
                root = Path(work)
                (root / "host.c").write_text(SOURCE)
                (root / "GUIDE.md").write_text("# Guide\n\n" + guide)
                found = guide_excerpts.check(root / "GUIDE.md", root)
                self.assertEqual(len(found), len(faults), found)
                for fault, expected in zip(found, faults):
                    self.assertIn(expected, fault)


if __name__ == "__main__":
    unittest.main()
