#!/usr/bin/env python3
"""qvhost pack ended by SIGTERM or SIGINT while it writes OUT's temporary: the temporary
(OUT.XXXXXX, beside OUT) is removed, an earlier OUT stays as it was, and the process ends
by the signal, as it would have without the pack's handler. The pack stops itself in its
flush to disk (a preloaded fsync), so the signal comes while the temporary is there.

    QvhostPackRemovesItsTemporaryWhenEnded.py --qvhost PATH --world SAMPLE_WORLD --work SCRATCH
        --stop-in-fsync LIBRARY
"""

import argparse
import os
import shutil
import signal
import subprocess

from qvhost_support import run_checks

EARLIER = b"an earlier bundle\n"


def main(fail):
    parser = argparse.ArgumentParser()
    for option in ("--qvhost", "--world", "--work", "--stop-in-fsync"):
        parser.add_argument(option, required=True)
    given = parser.parse_args()
    work = os.path.abspath(given.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    out = os.path.join(work, "sample.bundle")
    environment = {**os.environ, "LD_PRELOAD": os.path.abspath(given.stop_in_fsync), "QV_STOP_IN_FSYNC": "1"}

    for ending in (signal.SIGTERM, signal.SIGINT):
        what = f"a pack ended by {ending.name}"
        with open(out, "wb") as earlier:
            earlier.write(EARLIER)
        # Each signal as a shell's foreground job has it, even where this test's own are
        # ignored (a background job ignores SIGINT).
        pack = subprocess.Popen([given.qvhost, "pack", given.world, out], env=environment,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                preexec_fn=lambda: signal.signal(ending, signal.SIG_DFL))
        # The pack stops itself in its flush, with its temporary written.
        _, status = os.waitpid(pack.pid, os.WUNTRACED)
        if not os.WIFSTOPPED(status):
            fail(what, f"the pack did not stop in its flush (status {status})")
            pack.wait()
            continue
        temporaries = [name for name in os.listdir(work) if name.startswith("sample.bundle.")]
        if len(temporaries) != 1:
            fail(what, f"the temporaries beside OUT while it writes are {temporaries}")
        os.kill(pack.pid, ending)
        os.kill(pack.pid, signal.SIGCONT)
        pack.wait(timeout=60)
        if pack.returncode != -ending:
            fail(what, f"ended with {pack.returncode}, not by the signal: {pack.stderr.read()[-300:]!r}")
        pack.stderr.close()
        left = sorted(name for name in os.listdir(work) if name != "sample.bundle")
        if left:
            fail(what, f"left {left} beside OUT")
        with open(out, "rb") as kept:
            if kept.read() != EARLIER:
                fail(what, "the earlier OUT changed")

    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    run_checks(main)
