#!/usr/bin/env python3
"""qvhost short of memory: `run`, `world` and `pack` of the sample world with every
allocation after the Nth failing (a preloaded allocator), at points spread over each
command's whole run, and under address-space limits. Each ends with exit 0, or exit 2 and
a line that says so, never a signal or an abort: no callback of the host's throws through
the library, nothing the library or the host tears down needs memory to do it. (A world
whose player's client cannot be made plays on without it, an error of the run: exit 1,
with the library's line. Under the smallest limits the system's loader cannot map qvhost
at all: exit 127, with the loader's line, before any of qvhost runs.)

    QvhostEndsCleanlyShortOfMemory.py --qvhost PATH --world SAMPLE_WORLD --work SCRATCH
        --script HELLO --failing-allocator SHIM [--points N]
"""

import argparse
import os
import shutil
import subprocess
import sys

from qvhost_support import run_checks, run_shell

# The host's own line, and the library's, for memory it could not get.
SHORT_OF_MEMORY = (b"qvhost: not enough memory", b"not enough memory")
# Address-space limits in KB, from below what the process needs to load to above what a
# run needs: the points where the sample world first runs short lie between.
LIMITS_KB = (8_192, 10_240, 11_264, 11_776, 12_288, 12_800, 13_312, 14_336, 16_384, 20_480, 32_768, 65_536, 122_880)


def options():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qvhost", required=True)
    parser.add_argument("--world", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--failing-allocator", required=True)
    parser.add_argument("--points", type=int, default=30)
    return parser.parse_args()


def check_end(fail, what, status, out, err):
    """A run short of memory ends with exit 0, or with exit 2 and its line (exit 1 where a
    client could not be made, exit 127 where the loader could not map the program)."""
    unloaded = status == 127 and b"error while loading shared libraries" in err
    if status < 0 or (status > 2 and not unloaded):
        fail(what, f"ended with {status}: {err[-400:]!r}")
    elif status == 2 and not any(line in err for line in SHORT_OF_MEMORY):
        fail(what, f"exit 2 without a word of memory: {err[-400:]!r}")
    elif status == 1 and b"not enough memory" not in out + err:
        fail(what, f"exit 1 without a word of memory: {out[-400:]!r} {err[-400:]!r}")


def main(fail):
    given = options()
    qvhost, shim = os.path.abspath(given.qvhost), os.path.abspath(given.failing_allocator)
    work = os.path.abspath(given.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    commands = {
        "run": ["run", given.script],
        "world": ["world", given.world, "--frames", "40"],
        "pack": ["pack", given.world, os.path.join(work, "sample.bundle")],
    }

    def run(arguments, environment):
        done = subprocess.run([qvhost, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env={**os.environ, "LD_PRELOAD": shim, **environment}, timeout=120)
        return done.returncode, done.stdout, done.stderr

    for name, arguments in commands.items():
        # How many allocations a whole run makes, through a descriptor of the count's own.
        reader, writer = os.pipe()
        done = subprocess.run([qvhost, *arguments], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              env={**os.environ, "LD_PRELOAD": shim, "QV_COUNT_ALLOCATIONS_FD": str(writer)},
                              pass_fds=(writer,), timeout=120)
        os.close(writer)
        with os.fdopen(reader, "rb") as counted:
            total = int(counted.read().split()[-1])
        if done.returncode != 0:
            fail(name, f"a run with every allocation made ended with {done.returncode}")
        # Points spread over the run, the first allocations and the last among them.
        points = sorted({total * i // given.points for i in range(given.points)} | {0, 1, total - 1})
        for point in points:
            status, out, err = run(arguments, {"QV_FAIL_AFTER": str(point)})
            check_end(fail, f"{name} with allocations failing after {point} of {total}", status, out, err)
        for limit in LIMITS_KB:
            quoted = " ".join(f'"{argument}"' for argument in arguments)
            status, out, err = run_shell(f'ulimit -v {limit}; exec "$0" {quoted}', [qvhost])
            check_end(fail, f"{name} under ulimit -v {limit}", status, out, err)

    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    run_checks(main)
