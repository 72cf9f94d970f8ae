#!/usr/bin/env python3
"""qvhost pack into the descriptors and streams a shell opens for it. An OUT that leads to
any open descriptor of the process (/dev/fd/N, /proc/self/fd/N, /proc/PID/fd/N of its own
pid, /dev/stdin, a link to one) takes the bundle through that descriptor as it stands, or
is refused: nothing is renamed over the file, and no file is made of the link's text (a
deleted file's "G (deleted)"). The pack's own lines never land in the bundle's file (with
standard error as OUT they go to standard output; with both streams as OUT, warnings
refuse it and the pack's line is left out), nor in a file the pack reads. A write that
fails (a file-size limit, a full device, a reader gone) is told with exit 2, a file
appended to is cut back to its length, and the pack's line failing after the bundle is
written is told too, never a signal.

    QvhostPackWritesThroughDescriptors.py --qvhost PATH --world SQUARE_WORLD --work SCRATCH
"""

import os
import shutil
import sys

from qvhost_support import check_run, parse_options, run_checks, run_qvhost, run_shell

EARLIER = b"an earlier line\n"
# A line of a behaviour that the pack warns of, and packs all the same.
MISNAMED = "\nfunction self:Upate() end\n"
WARNING = b"qvhost: warning: scripts/Keeper.luau:"

def shell(command, qvhost, world, work, pass_fds=()):
    """command under bash -c, with $0 qvhost, $1 the world and $2 the work folder, in the
    work folder."""
    return run_shell(command, [qvhost, str(world), str(work)], cwd=work, pass_fds=pass_fds)


def main(fail):
    options = parse_options()
    qvhost, work = os.path.abspath(options.qvhost), options.work.resolve()
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    world = work / "square"
    shutil.copytree(options.world, world)
    warned = work / "warned"
    shutil.copytree(options.world, warned)
    with open(warned / "scripts" / "Keeper.luau", "a") as script:
        script.write(MISNAMED)
    manifest = (world / "world.json").read_bytes()

    # The bundles as packed into named files: what every descriptor must take.
    bundles = {}
    for folder in (world, warned):
        status, _, err = run_qvhost(qvhost, "pack", str(folder), str(work / "named.bundle"))
        if status != 0:
            sys.exit(f"pack of {folder} into a named file exited with {status}: {err!r}")
        bundles[folder] = (work / "named.bundle").read_bytes()
    bundle = bundles[world]
    packed = f"packed {world} into ".encode()

    def log(content=EARLIER):
        (work / "log").write_bytes(content)

    # Descriptors: each command, the OUT it names, and whether the log then holds the earlier
    # line and the bundle (appended through the descriptor) or stays as it was (refused,
    # with the reason told).
    descriptors = [
        ("/dev/fd/3", '"$0" pack "$1" /dev/fd/3 3>> log', None),
        ("/proc/self/fd/3", '"$0" pack "$1" /proc/self/fd/3 3>> log', None),
        # exec: the shell's pid is then qvhost's own.
        ("/proc/PID/fd/3", 'exec "$0" pack "$1" /proc/$$/fd/3 3>> log', None),
        ("a link to /dev/fd/3", 'ln -sf /dev/fd/3 link && "$0" pack "$1" link 3>> log', None),
        ("/dev/stdin", '"$0" pack "$1" /dev/stdin < log', b"cannot write /dev/stdin: Bad file descriptor"),
        ("/dev/fd/0", '"$0" pack "$1" /dev/fd/0 < log', b"cannot write /dev/fd/0: Bad file descriptor"),
        ("a descriptor not open", '"$0" pack "$1" /dev/fd/7 7>&-', b"cannot write /dev/fd/7: Bad file descriptor"),
        # Without exec, $$ is the shell's: another process's descriptor, open on the log.
        ("another process's descriptor", 'exec 3>> log; "$0" pack "$1" /proc/$$/fd/3; exit $?',
         b"it is a link of /proc to what is no descriptor of this process"),
        ("the world's manifest", '"$0" pack "$1" /dev/fd/3 3>> "$1/world.json"',
         b"cannot write /dev/fd/3: it is world.json, which the pack reads"),
    ]
    for what, command, refusal in descriptors:
        log()
        got = shell(command, qvhost, world, work)
        if refusal is None:
            check_run(fail, what, got, 0, out=packed)
            expected = EARLIER + bundle
        else:
            check_run(fail, what, got, 2, out=b"", err=refusal)
            expected = EARLIER
        if (work / "log").read_bytes() != expected:
            fail(what, f"the log holds {len((work / 'log').read_bytes())} bytes, not {len(expected)}")
    if not os.path.islink(work / "link"):
        fail("a link to /dev/fd/3", "the link was replaced")
    if (world / "world.json").read_bytes() != manifest:
        fail("descriptors", "world.json changed")
    expected_names = {"square", "warned", "named.bundle", "log", "link"}
    leftovers = sorted(name for name in os.listdir(work) if name not in expected_names)
    if leftovers:
        fail("descriptors", f"files made beside the log: {leftovers}")

    # A descriptor open on a deleted file: the bundle goes into it, read back through
    # another descriptor, and no "G (deleted)" is made.
    log()
    got = shell('exec 3>> log 4< log; rm log; "$0" pack "$1" /dev/fd/3 && cat <&4 > read-back', qvhost, world, work)
    check_run(fail, "a deleted file", got, 0, out=packed)
    if not (work / "read-back").exists() or (work / "read-back").read_bytes() != EARLIER + bundle:
        fail("a deleted file", "the bundle did not go through its descriptor")
    made = [name for name in os.listdir(work) if "deleted" in name]
    if made or (work / "log").exists():
        fail("a deleted file", f"a file was made of the link's text: {made}")

    # Standard error as OUT: the bundle whole, the warnings and the pack's line on the
    # output; the bundle then runs.
    got = shell('"$0" pack "$1/../warned" /dev/stderr 2> b.bundle', qvhost, world, work)
    check_run(fail, "/dev/stderr", got, 0, out=WARNING)
    if b"packed " not in got[1] or (work / "b.bundle").read_bytes() != bundles[warned]:
        fail("/dev/stderr", "the file is not the bundle alone, or the pack's line is not on the output")
    status, out, err = run_qvhost(qvhost, "world", str(work / "b.bundle"), "--frames", "2")
    if status != 0:
        fail("/dev/stderr", f"the bundle does not run: {status} {err[-300:]!r}")

    # Both streams as OUT: warnings refuse it (the file holds them and the refusal, no
    # bundle); a pack with nothing to warn of writes the bundle alone.
    got = shell('"$0" pack "$1/../warned" /dev/stderr > both 2>&1', qvhost, world, work)
    check_run(fail, "both streams with warnings", got, 2)
    both = (work / "both").read_bytes()
    refusal = b"cannot write /dev/stderr: it is both the standard output and the standard error"
    if WARNING not in both or refusal not in both:
        fail("both streams with warnings", f"the file holds {both[:300]!r}")
    got = shell('"$0" pack "$1" /dev/stdout > both 2>&1', qvhost, world, work)
    check_run(fail, "both streams", got, 0)
    if (work / "both").read_bytes() != bundle:
        fail("both streams", "the file is not the bundle alone")
    # The standard output as OUT and the standard error a file the pack reads: the refusal
    # names each stream for what it is, on the output that would have taken the bundle.
    warned_manifest = (warned / "world.json").read_bytes()
    got = shell('"$0" pack "$1/../warned" /dev/stdout > only 2>> "$1/../warned/world.json"', qvhost, world, work)
    check_run(fail, "the output as OUT, the error read by the pack", got, 2)
    told = (b"cannot write /dev/stdout: the pack's warnings could go to neither stream: the standard error is "
            b"world.json, which the pack reads, and the standard output is where the bundle goes")
    if told not in (work / "only").read_bytes() or (warned / "world.json").read_bytes() != warned_manifest:
        fail("the output as OUT, the error read by the pack", f"the output holds {(work / 'only').read_bytes()[-300:]!r}")
    # A standard error open only for reading takes no line: a refusal goes to the output.
    log()
    got = shell('"$0" pack "$1" /dev/fd/7 7>&- 2< log', qvhost, world, work)
    check_run(fail, "a standard error open only to read", got, 2,
              out=b"cannot write /dev/fd/7: Bad file descriptor")
    # /dev/null by its name is a device, refused wherever the output points; through the
    # output's descriptor it takes the bundle.
    for command in ('"$0" pack "$1" /dev/null', '"$0" pack "$1" /dev/null > /dev/null'):
        got = shell(command, qvhost, world, work)
        check_run(fail, command, got, 2, err=b"cannot write /dev/null: it is not a regular file")
    got = shell('"$0" pack "$1" /dev/stdout > /dev/null', qvhost, world, work)
    check_run(fail, "/dev/stdout to /dev/null", got, 0, err=packed)

    # A refusal that would land in a file the pack reads goes to the other stream, or
    # nowhere when both are such files.
    keeper = world / "scripts" / "Keeper.luau"
    source = keeper.read_bytes()
    got = shell('"$0" pack "$1" /dev/stdout >> "$1/world.json" 2>&1', qvhost, world, work)
    check_run(fail, "a refusal into world.json", got, 2)
    got = shell('"$0" pack "$1" /dev/fd/3 3>> "$1/scripts/Keeper.luau" 2>> "$1/scripts/Keeper.luau"',
                qvhost, world, work)
    check_run(fail, "a refusal into a script", got, 2,
              out=b"cannot write /dev/fd/3: it is scripts/Keeper.luau, which the pack reads")
    if (world / "world.json").read_bytes() != manifest or keeper.read_bytes() != source:
        fail("refusals", "a file the pack reads took a line")

    # Writes that fail: a file-size limit (in bash's blocks of 1024 bytes) below the bundle, the log
    # appended to and one opened for reading and writing, left as they were, their bytes
    # compared; a full device; a pipe whose reader is gone.
    failing = [
        ("a file-size limit", 'ulimit -f 1; "$0" pack "$1" /dev/stdout >> log',
         b"cannot write /dev/stdout: File too large"),
        ("a file-size limit, read and write", 'ulimit -f 1; "$0" pack "$1" /dev/fd/3 3<> log',
         b"cannot write /dev/fd/3: File too large"),
        ("a full device", '"$0" pack "$1" /dev/fd/3 3> /dev/full', b"cannot write /dev/fd/3: No space left on device"),
    ]
    earlier = bytes(range(256)) * 2
    for what, command, told in failing:
        log(earlier)
        got = shell(command, qvhost, world, work)
        check_run(fail, what, got, 2, err=told)
        if (work / "log").read_bytes() != earlier:
            fail(what, f"the log was left as {(work / 'log').read_bytes()[:40]!r}..., not as it was")
    # Through a descriptor of the test's own, which it reads back: open to read and write at
    # an offset inside the file, and open only to write; each left with its bytes and its
    # offset as they were.
    for what, flags in (("read and write at an offset", os.O_RDWR), ("write only at an offset", os.O_WRONLY)):
        log(earlier)
        fd = os.open(work / "log", flags)
        os.lseek(fd, 100, os.SEEK_SET)
        got = shell(f'ulimit -f 1; "$0" pack "$1" /dev/fd/{fd}', qvhost, world, work, pass_fds=(fd,))
        check_run(fail, what, got, 2, err=f"cannot write /dev/fd/{fd}: File too large".encode())
        if (work / "log").read_bytes() != earlier or os.lseek(fd, 0, os.SEEK_CUR) != 100:
            fail(what, "the log or its offset was not left as it was")
        os.close(fd)
    reader, writer = os.pipe()
    os.close(reader)
    got = shell(f'"$0" pack "$1" /dev/stdout >&{writer}', qvhost, world, work, pass_fds=(writer,))
    check_run(fail, "a pipe whose reader is gone", got, 2, err=b"cannot write /dev/stdout: Broken pipe")
    # The pack's line lost after the bundle is written: to a full device, and past a
    # file-size limit (SIGXFSZ would have ended the pack).
    (work / "out.bundle").unlink(missing_ok=True)
    got = shell('"$0" pack "$1" out.bundle > /dev/full', qvhost, world, work)
    check_run(fail, "the pack's line into a full device", got, 2,
          err=b"qvhost: cannot write standard output: No space left on device")
    log(b"x" * 4096)
    got = shell('ulimit -f 4; "$0" pack "$1" out.bundle >> log', qvhost, world, work)
    check_run(fail, "the pack's line past a file-size limit", got, 2,
              err=b"qvhost: cannot write standard output: File too large")
    if (work / "out.bundle").read_bytes() != bundle:
        fail("the pack's line lost", "the bundle was not written")
    os.close(writer)

    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    run_checks(main)
