#!/usr/bin/env python3
"""A frame of a qvhost run costs its own chat lines and whispers, not the scenario's: a
scenario with 100,000 lines after the frames --frames lets run takes about as long as the
same run without them, beyond the reading of its manifest (timed as a pack of the same
folder). A host that looked through every line for every player in every frame would take
some 4 billion steps here, several seconds, against a bound of about two.

    QvhostTypesEachFramesLinesOnly.py --qvhost PATH --world SQUARE_WORLD --work SCRATCH
"""

import sys
import time

from qvhost_support import copy_world, parse_options, run_qvhost

PLAYERS = 8
FRAMES = 5000
LINES = 100000
# How much slower than the reading and the bare run the run may be, and a second for a
# loaded machine: the cost of the lines, if a frame paid for them all, is many times this.
ALLOWED_RATIO = 3
ALLOWED_SLACK_SECONDS = 1.0


def world(source, target, lines):
    late = FRAMES + 1
    return copy_world(source, target, {
        "frames": late + lines,
        "players": [{} for _ in range(PLAYERS)],
        "chat": [{"frame": late + i, "player": 1 + i % PLAYERS, "channel": "Square", "text": "too late"}
                 for i in range(lines // 2)],
        "whispers": [{"frame": late + i, "player": 1 + i % PLAYERS, "to": 1 + (i + 1) % PLAYERS, "text": "too late"}
                     for i in range(lines // 2)],
    })


def timed(qvhost, *arguments):
    start = time.monotonic()
    status, out, err = run_qvhost(qvhost, *arguments, timeout=300)
    seconds = time.monotonic() - start
    if status != 0:
        print(out.decode("utf-8", "replace") + err.decode("utf-8", "replace"))
        sys.exit(f"qvhost {' '.join(arguments)} exited with {status}")
    return seconds, out


def main():
    options = parse_options()
    bare = world(options.world, options.work / "bare", 0)
    crowded = world(options.world, options.work / "crowded", LINES)

    frames = str(FRAMES)
    bare_run, _ = timed(options.qvhost, "world", str(bare), "--frames", frames)
    reading, _ = timed(options.qvhost, "pack", str(crowded), str(options.work / "crowded.bundle"))
    crowded_run, output = timed(options.qvhost, "world", str(crowded), "--frames", frames)
    expected = f"not played: {LINES // 2} chat lines, {LINES // 2} whispers".encode()
    if expected not in output:
        sys.exit(f"the run did not count the lines after its frames: {expected!r} is missing")
    bound = ALLOWED_RATIO * (bare_run + reading) + ALLOWED_SLACK_SECONDS
    print(f"bare run {bare_run:.2f} s, reading {reading:.2f} s, run with {LINES} later lines {crowded_run:.2f} s, "
          f"bound {bound:.2f} s")
    if crowded_run > bound:
        sys.exit("the lines after the run's frames slow every frame down")


if __name__ == "__main__":
    main()
