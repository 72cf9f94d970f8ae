#!/usr/bin/env python3
"""qvhost pack of a world whose script nests deeper than any stack takes, as chains of
calls in the first argument of chains of calls: the pack refuses it naming the script's
file and line (exit 2), and never ends on a signal. The same chains a few levels deep,
nested as deep as ordinary code ever is, pack. Under a stack of 256 KiB, a script whose
inlined function has a dead branch of 600 nested blocks, which the compiler walks apart
from compiling it, packs or is refused so.

    QvhostPacksOrRefusesDeepScripts.py --qvhost PATH --world PLAIN_WORLD --work SCRATCH
"""

import shutil
import sys

from qvhost_support import parse_options, run_qvhost, run_shell


def chains(levels, calls):
    """local x = f(f(...f(1)()()...)()()...): levels nested calls, each followed by calls ()."""
    return "local x = " + "f(" * levels + "1" + (")" + "()" * calls) * levels + "\n"


def main():
    options = parse_options()
    failed = False
    # The first line of the script is a comment, so that the line named is the second.
    for name, levels, calls, refused in (("deep", 40, 900, True), ("shallow", 4, 20, False)):
        world = options.work / name
        shutil.rmtree(world, ignore_errors=True)
        shutil.copytree(options.world, world)
        (world / "scripts" / "Greeter.luau").write_text("-- chains of calls\n" + chains(levels, calls))
        status, out, err = run_qvhost(options.qvhost, "pack", str(world), str(options.work / (name + ".bundle")))
        text = err.decode("utf-8", "replace")
        expected = 2 if refused else 0
        named = "scripts/Greeter.luau:2: C stack overflow" in text
        if status != expected or (refused and not named):
            failed = True
            print(f"{name}: qvhost pack exited with {status}, expected {expected}")
            print(out.decode("utf-8", "replace") + text)
    world = options.work / "dead-branch"
    shutil.rmtree(world, ignore_errors=True)
    shutil.copytree(options.world, world)
    (world / "scripts" / "Greeter.luau").write_text(
        "--!optimize 2\nlocal function f(x) if x and false then " + "do " * 600 + " end" * 600 +
        " else return end end\nf(1)\n")
    status, out, err = run_shell('ulimit -s 256; exec "$0" pack "$1" "$2"',
                                 [options.qvhost, str(world), str(options.work / "dead-branch.bundle")])
    refused = status == 2 and "scripts/Greeter.luau:2: C stack overflow" in err.decode("utf-8", "replace")
    if status != 0 and not refused:
        failed = True
        print(f"dead branch: qvhost pack under ulimit -s 256 exited with {status}, expected 0 or its refusal")
        print(out.decode("utf-8", "replace") + err.decode("utf-8", "replace"))
    shutil.rmtree(options.work, ignore_errors=True)
    if failed:
        sys.exit(1)


if __name__ == "__main__":
    main()
