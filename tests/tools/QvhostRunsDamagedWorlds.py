"""The sample world, packed as an archive bundle (which carries no checksum), damaged in a
table of ways made from a fixed seed: cuts, single-byte deletions and insertions across the
first records, changes to the record heads and random changes anywhere. Each damaged
bundle runs through the world server for a few frames and ends without a signal, a hang or
a sanitizer report; what it does otherwise (refused, a load error, running on) is the
server's to decide. Some damaged chunk must reach the check, so the table shows it is met.

  QvhostRunsDamagedWorlds.py --qvhost QVHOST --world WORLD --work DIR [--sample N]

--sample N runs N cases of the table, spread evenly across it (the sanitizer tree)."""

import argparse
import random
import struct
import sys
from pathlib import Path

from qvhost_support import run_qvhost

SEED = 20261216
HEADER = 13       # the archive's own header
HEAD = 25         # a record's head, whose data size is at offset 1
ID_BLOCK = 17
FIRST_RECORDS = 3  # deletions and insertions run across these, at EDITS offsets spread evenly
EDITS = 150
HEAD_RECORDS = 4
CUTS = 30
RANDOM_CHANGES = 100
REPORTS = (b"Sanitizer", b"runtime error:")


def records(bundle):
    """(start, head end, end) of each record, read as the archive lays them out."""
    spans = []
    offset = HEADER
    while offset + HEAD + ID_BLOCK + 2 <= len(bundle):
        size = struct.unpack_from("<i", bundle, offset + 1)[0]
        path_length = struct.unpack_from("<H", bundle, offset + HEAD + ID_BLOCK)[0]
        end = offset + HEAD + ID_BLOCK + 2 + path_length + size
        if size < 0 or end > len(bundle):
            break
        spans.append((offset, offset + HEAD, end))
        offset = end
    return spans


def damages(bundle):
    """(name, damaged bytes) for every case of the table, in a fixed order."""
    rng = random.Random(SEED)
    spans = records(bundle)
    if len(spans) < FIRST_RECORDS:
        sys.exit(f"the packed world has {len(spans)} records, fewer than {FIRST_RECORDS}")
    first_end = spans[FIRST_RECORDS - 1][2]
    cases = []
    for length in range(0, len(bundle), max(1, len(bundle) // CUTS)):
        cases.append((f"cut at {length}", bundle[:length]))
    edits = sorted({HEADER + (first_end - HEADER) * i // EDITS for i in range(EDITS)})
    for offset in edits:
        cases.append((f"byte {offset} deleted", bundle[:offset] + bundle[offset + 1:]))
    for offset in edits:
        value = rng.randrange(256)
        cases.append((f"byte {value} inserted at {offset}", bundle[:offset] + bytes([value]) + bundle[offset:]))
    for index, (start, head_end, end) in enumerate(spans[:HEAD_RECORDS]):
        size = end - head_end
        for value in (0, 1, 21, size // 2, size - 1, size + 1, size + 1000, 0x7FFFFFFF, -1):
            changed = bytearray(bundle)
            struct.pack_into("<i", changed, start + 1, value)
            cases.append((f"record {index} size {value}", bytes(changed)))
        for offset in range(start, head_end):
            changed = bytearray(bundle)
            changed[offset] ^= 1 << rng.randrange(8)
            cases.append((f"record {index} head byte {offset - start} flipped", bytes(changed)))
    for case in range(RANDOM_CHANGES):
        changed = bytearray(bundle)
        for _ in range(rng.randint(1, 4)):
            changed[rng.randrange(HEADER, len(changed))] = rng.randrange(256)
        cases.append((f"random change {case}", bytes(changed)))
    return cases


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qvhost", required=True)
    parser.add_argument("--world", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--sample", type=int, default=0)
    arguments = parser.parse_args()
    work = Path(arguments.work)
    work.mkdir(parents=True, exist_ok=True)

    packed = work / "world.bundle"
    status, _, error = run_qvhost(arguments.qvhost, "pack", arguments.world, str(packed))
    if status != 0:
        sys.exit(f"pack failed ({status}): {error.decode(errors='replace')}")
    bundle = packed.read_bytes()
    status, _, error = run_qvhost(arguments.qvhost, "world", str(packed), "--frames", "5")
    if status != 0 or any(report in error for report in REPORTS):
        sys.exit(f"the undamaged world does not run clean ({status}): {error.decode(errors='replace')}")

    cases = damages(bundle)
    if arguments.sample and arguments.sample < len(cases):
        step = len(cases) / arguments.sample
        cases = [cases[int(i * step)] for i in range(arguments.sample)]
    damaged = work / "damaged.bundle"
    faults = []
    checked = 0
    for name, data in cases:
        damaged.write_bytes(data)
        try:
            status, output, error = run_qvhost(arguments.qvhost, "world", str(damaged), "--frames", "5", timeout=30)
        except Exception as failure:  # the timeout: a hang
            faults.append(f"{name}: {failure}")
            continue
        text = output + error
        if status < 0:
            faults.append(f"{name}: signal {-status}")
        elif any(report in text for report in REPORTS):
            faults.append(f"{name}: {text.decode(errors='replace')[-2000:]}")
        checked += b"is damaged:" in text
    print(f"{len(cases)} damaged bundles run, {checked} with a chunk the check refused")
    if faults:
        sys.exit("\n".join(faults))
    if checked == 0:
        sys.exit("no damaged chunk reached the check")


if __name__ == "__main__":
    main()
