"""What the Python tests of qvhost share: running it, and a fresh copy of a world folder
that plays a scenario of its own."""

import argparse
import json
import shutil
import subprocess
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
