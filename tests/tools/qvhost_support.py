"""What the Python tests of qvhost share: running it, and a fresh copy of a world folder
that plays a scenario of its own."""

import argparse
import json
import shutil
import subprocess
import sys
from pathlib import Path


def parse_options():
    """The options every such test takes: --qvhost, the world folder it starts from, and a
    work folder, made if missing, for the folders and files it writes."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--qvhost", required=True)
    parser.add_argument("--world", required=True, type=Path)
    parser.add_argument("--work", required=True, type=Path)
    options = parser.parse_args()
    options.work.mkdir(parents=True, exist_ok=True)
    return options


def run_qvhost(qvhost, *arguments, timeout=60):
    """qvhost's exit status, stdout and stderr, as bytes."""
    done = subprocess.run([qvhost, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    return done.returncode, done.stdout, done.stderr


def copy_world(source, target, scenario):
    """The world folder source copied to target, whatever was there before, with the
    manifest's scenario replaced by scenario."""
    shutil.rmtree(target, ignore_errors=True)
    shutil.copytree(source, target)
    manifest = json.loads((target / "world.json").read_text())
    manifest["scenario"] = scenario
    (target / "world.json").write_text(json.dumps(manifest))
    return target


def run_shell(command, arguments, cwd=None, pass_fds=()):
    """command under bash -c, with $0, $1, ... the arguments, so that its redirections open
    the streams as a shell does: the exit status, stdout and stderr, as bytes."""
    done = subprocess.run(["bash", "-c", command, *arguments], cwd=cwd, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, pass_fds=pass_fds, timeout=60)
    return done.returncode, done.stdout, done.stderr


def run_checks(main):
    """Runs main(fail), where fail(what, message) records a failure and the test goes on;
    prints every failure recorded, even when main raised, and exits 1 after any."""
    failures = []
    try:
        main(lambda what, message: failures.append(f"{what}: {message}"))
    finally:
        for failure in failures:
            print(failure)
    if failures:
        sys.exit(1)


def check_run(fail, what, got, status, out=None, err=None):
    """got is (status, stdout, stderr) of a run that should exit with status; out and err,
    where given, are bytes its stdout and stderr must hold (b"" for empty)."""
    got_status, got_out, got_err = got
    if got_status != status:
        fail(what, f"exited with {got_status}, not {status}; stdout {got_out[-300:]!r}, stderr {got_err[-300:]!r}")
    for name, expected, actual in (("stdout", out, got_out), ("stderr", err, got_err)):
        if expected is not None and (expected not in actual if expected else actual):
            fail(what, f"its {name} is {actual[-300:]!r}, which should hold {expected!r}")
