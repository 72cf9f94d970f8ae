#!/usr/bin/env python3
"""qvhost world and qvhost run tell every line they could not write: into a full device,
into a pipe whose reader is gone (which also ends a run at once, however many frames are
left), the exit status is 2 and standard error names the cause; where standard error is
lost too, the exit status alone tells it. qvhost run refuses a script with a zero byte,
as the folder reader does, running nothing of it; and under an address-space limit it
says that memory ran out (the compile's or its own), never ending on a signal.

    QvhostTellsEveryFailedWrite.py --qvhost PATH --world SQUARE_WORLD --work SCRATCH [--no-address-limit]
"""

import argparse
import os
import shutil
from pathlib import Path

from qvhost_support import check_run, run_checks, run_shell


def main(fail):
    parser = argparse.ArgumentParser()
    parser.add_argument("--qvhost", required=True)
    parser.add_argument("--world", required=True)
    parser.add_argument("--work", required=True, type=Path)
    # The sanitizers' shadow memory leaves no room under an address-space limit.
    parser.add_argument("--no-address-limit", action="store_true")
    options = parser.parse_args()
    qvhost, world, work = options.qvhost, options.world, options.work
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    script = work / "hello.luau"
    script.write_text('print("hello")\n')

    full = b"qvhost: cannot write standard output: No space left on device"
    cases = [
        ("world into a full device", '"$0" world "$1" > /dev/full', 2, full),
        ("run into a full device", '"$0" run "$2" > /dev/full', 2, full),
        ("world with both streams full", '"$0" world "$1" > /dev/full 2> /dev/full', 2, b""),
    ]
    for what, command, status, err in cases:
        check_run(fail, what, run_shell(command, [qvhost, world, str(script)]), status, err=err)

    # A reader gone: the run ends at once rather than play every frame.
    reader, writer = os.pipe()
    os.close(reader)
    got = run_shell(f'"$0" world "$1" --frames 2147483647 >&{writer}', [qvhost, world], pass_fds=(writer,))
    os.close(writer)
    check_run(fail, "world into a pipe whose reader is gone", got, 2,
              err=b"qvhost: cannot write standard output: Broken pipe")

    # Nothing of a script with a zero byte runs, not even the part before it.
    zero = work / "zero.luau"
    zero.write_bytes(b'print("before")\0print("after")\n')
    got = run_shell('"$0" run "$1"', [qvhost, str(zero)])
    told = f"qvhost: {zero}: holds a zero byte, which would end the source early".encode()
    check_run(fail, "a zero byte", got, 2, out=b"", err=told)

    # A 9 MB script that compiles in about 250 MB. Under 100 MB the compile runs out; under
    # less, the host itself may run out first, holding the text: either is told.
    if not options.no_address_limit:
        large = work / "large.luau"
        with open(large, "w") as text:
            text.write("local t = {}\n")
            index = 0
            while text.tell() < 9_000_000:
                text.write(f't[{index}] = "value number {index}" .. tostring({index})\n')
                index += 1
        compile_failed = f"qvhost: cannot compile {large}: not enough memory".encode()
        for limit in (30_000, 45_000, 70_000, 100_000, 150_000):
            got = run_shell(f'ulimit -v {limit}; exec "$0" run "$1"', [qvhost, str(large)])
            told = compile_failed if limit == 100_000 else b"not enough memory"
            check_run(fail, f"run under ulimit -v {limit}", got, 2, err=told)

    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    run_checks(main)
