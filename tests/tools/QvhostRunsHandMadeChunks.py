"""Each hand-made chunk that reaches a frame's function slot, a vararg frame's place or a
loop's state (write_hand_made_chunks) put in the place of a behaviour's script in a packed
world: the world server runs it, logs the check's refusal or the guard's error, and ends
without a signal or a sanitizer report.

  QvhostRunsHandMadeChunks.py --qvhost QVHOST --world WORLD --work DIR --chunks WRITER

WORLD's one behaviour script is the one replaced; the bundle is an archive, which carries
no checksum."""

import argparse
import struct
import subprocess
import sys
from pathlib import Path

from qvhost_support import run_qvhost

HEADER = 13    # the archive's own header
HEAD = 25      # a record's head, whose data size is at offset 1
ID_BLOCK = 17
REPORTS = (b"Sanitizer", b"runtime error:")


def with_script(bundle, chunk):
    """The bundle with the data of its one behaviour script's record replaced by chunk."""
    offset = HEADER
    while offset + HEAD + ID_BLOCK + 2 <= len(bundle):
        size = struct.unpack_from("<i", bundle, offset + 1)[0]
        path_length = struct.unpack_from("<H", bundle, offset + HEAD + ID_BLOCK)[0]
        data = offset + HEAD + ID_BLOCK + 2 + path_length
        path = bundle[data - path_length:data]
        if path.endswith(b".script") and not path.endswith(b"__types.script"):
            head = bytearray(bundle[offset:data])
            struct.pack_into("<i", head, 1, len(chunk))
            return bundle[:offset] + bytes(head) + chunk + bundle[data + size:]
        offset = data + size
    sys.exit("the packed world has no behaviour script")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qvhost", required=True)
    parser.add_argument("--world", required=True)
    parser.add_argument("--work", required=True, type=Path)
    parser.add_argument("--chunks", required=True)
    arguments = parser.parse_args()
    work = arguments.work
    chunks = work / "chunks"
    chunks.mkdir(parents=True, exist_ok=True)
    subprocess.run([arguments.chunks, str(chunks)], check=True)

    packed = work / "world.bundle"
    status, _, error = run_qvhost(arguments.qvhost, "pack", arguments.world, str(packed))
    if status != 0:
        sys.exit(f"pack failed ({status}): {error.decode(errors='replace')}")
    bundle = packed.read_bytes()

    faults = []
    damaged = work / "damaged.bundle"
    lines = (chunks / "chunks.txt").read_text().splitlines()
    for line in lines:
        index, logged, rule = line.split("\t")
        damaged.write_bytes(with_script(bundle, (chunks / f"{index}.chunk").read_bytes()))
        status, output, error = run_qvhost(arguments.qvhost, "world", str(damaged), "--frames", "3", timeout=60)
        text = output + error
        if status < 0:
            faults.append(f"{rule}: signal {-status}")
        elif any(report in text for report in REPORTS):
            faults.append(f"{rule}: {text.decode(errors='replace')[-2000:]}")
        elif logged.encode() not in text:
            faults.append(f"{rule}: no line with '{logged}' in:\n{text.decode(errors='replace')[-2000:]}")
    print(f"{len(lines)} hand-made chunks run in the world")
    if faults:
        sys.exit("\n".join(faults))


if __name__ == "__main__":
    main()
