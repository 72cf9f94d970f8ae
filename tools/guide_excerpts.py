#!/usr/bin/env python3
"""Checks that every code block of a guide is an excerpt of a file that builds and runs.

    tools/guide_excerpts.py GUIDE ROOT

Each fenced code block of GUIDE must follow a line `<!-- excerpt: PATH -->` (PATH from
ROOT) and its lines must stand, in order and unchanged, as consecutive lines of that
file. Prints every block that does not and exits 1; exits 0 when all do.
"""
import pathlib
import re
import sys

EXCERPT = re.compile(r"<!-- excerpt: (\S+) -->\s*$")
FENCE = re.compile(r"^```")


def blocks(lines):
    """Yields (line number, the excerpt's path or None, the block's lines) per code block."""
    path = None
    i = 0
    while i < len(lines):
        marker = EXCERPT.match(lines[i])
        if marker:
            path = marker.group(1)
        elif FENCE.match(lines[i]):
            start = i
            i += 1
            body = []
            while i < len(lines) and not FENCE.match(lines[i]):
                body.append(lines[i])
                i += 1
            yield start + 1, path, body
            path = None
        elif lines[i].strip():
            path = None
        i += 1


def contains(text, excerpt):
    n = len(excerpt)
    return n > 0 and any(text[i:i + n] == excerpt for i in range(len(text) - n + 1))


def check(guide, root):
    faults = []
    for line, path, body in blocks(guide.read_text().splitlines()):
        if path is None:
            faults.append(f"{guide}:{line}: a code block without an excerpt line before it")
            continue
        source = root / path
        if not source.is_file():
            faults.append(f"{guide}:{line}: {path} is no file")
        elif not contains(source.read_text().splitlines(), body):
            faults.append(f"{guide}:{line}: the block is no longer an excerpt of {path}")
    return faults


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    faults = check(pathlib.Path(argv[1]), pathlib.Path(argv[2]))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
