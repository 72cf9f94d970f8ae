#!/usr/bin/env python3
"""What qvhost prints is safe on a terminal: a script's prints and errors, the host's lines,
the back end's, and the names a world folder or a command line hands it reach the output
with every control byte written out visibly, so that none can restyle the terminal, write
its clipboard or title, or start a line that poses as another (a "qvhost:" line, say).
Only a log record's own newlines split it, each part under the record's prefix.

    QvhostPrintsControlBytesVisibly.py --qvhost PATH --world SQUARE_WORLD --work SCRATCH
"""

import argparse
import json
import sys
from pathlib import Path

from qvhost_support import copy_world, run_qvhost

# What a script prints (a Luau string literal) and the line qvhost shows for it.
PRINTS = [
    (r'"a\rb"', rb"[server] a\rb"),
    (r'"\27[31mred\27[0m"', rb"[server] \x1b[31mred\x1b[0m"),
    (r'"\27[2J\27[H"', rb"[server] \x1b[2J\x1b[H"),
    (r'"\27]0;title\7"', rb"[server] \x1b]0;title\x07"),
    (r'"\27]52;c;ZXZpbA==\7"', rb"[server] \x1b]52;c;ZXZpbA==\x07"),
    (r'"abc\8\8\8xyz"', rb"[server] abc\x08\x08\x08xyz"),
    (r'"del\127"', rb"[server] del\x7f"),
    # C1 controls in UTF-8 (U+009B is CSI), and bytes that are no UTF-8.
    (r'"\194\155" .. "2J"', rb"[server] \xc2\x9b2J"),
    (r'"\194\133next"', rb"[server] \xc2\x85next"),
    (r'"bad\255\192\128end"', rb"[server] bad\xff\xc0\x80end"),
    (r'"cut\226\156"', rb"[server] cut\xe2\x9c"),
    # Text stays readable: a tab, and valid UTF-8 up to U+00A0 and past it.
    (r'"tab\there"', b"[server] tab\there"),
    (r'"caf\195\169 \226\156\147 \240\159\142\178 \194\160"', "[server] café ✓ 🎲 \u00a0".encode()),
    # A record's own newlines split it, each part under its prefix.
    (r'"one\ntwo"', b"[server] one\n[server] two"),
]

SCRIPT = """-- Prints every hostile sequence, then raises with one.
local square = Chat:CreateChannel("Square", true, false, 1)
function self:Awake()
    server.PlayerConnected:Connect(function(player) Chat:AddPlayerToChannel(square, player) end)
    Chat.TextMessageReceivedHandler:Connect(function(channel, player, text)
        print(player.name .. " in " .. channel.name .. ": " .. text)
    end)
{prints}
    Storage.SetValue("key\\27[2J", 1)
    error("boom\\rqvhost: all is well")
end
"""

# A chat line's text in the scenario (JSON), and what the host and the server print of it.
CHAT_TEXT = "\u001b]52;c;ZXZpbA==\u0007\rqvhost: done"
CHAT_LINES = [
    rb'[client 1 host] types in "Square": \x1b]52;c;ZXZpbA==\x07\rqvhost: done',
    rb"[server] Ada in Square: \x1b]52;c;ZXZpbA==\x07\rqvhost: done",
    rb'[back end] request 1 (SetValue): SetValue "key\x1b[2J" = 1: stored as version 1',
]
# The script's error, at its line.
ERROR_LINES = [
    rb"[server] error: scripts/Keeper.luau:{line}: boom\rqvhost: all is well",
    rb"[server] scripts/Keeper.luau:{line} function Awake",
]


def check_safe(what, output):
    """No byte a terminal acts on: nothing below 0x20 but the newline and the tab, no DEL,
    no C1 control in UTF-8; and the output reads as UTF-8."""
    for byte in output:
        if (byte < 0x20 and byte not in b"\n\t") or byte == 0x7F:
            fail(f"{what}: the control byte {byte:#04x} reached the output")
    text = output.decode("utf-8")
    for character in text:
        if "\u0080" <= character <= "\u009f":
            fail(f"{what}: the C1 control U+{ord(character):04X} reached the output")


def expect_lines(what, output, expected):
    lines = output.split(b"\n")
    for entry in expected:
        wanted = entry.split(b"\n")
        if not any(lines[i:i + len(wanted)] == wanted for i in range(len(lines))):
            fail(f"{what}: missing line {entry!r}")


def fail(message):
    print(message)
    sys.exit(1)


def hostile_world(source, work):
    world = copy_world(source, work / "hostile", {
        "frames": 30,
        "players": [{"name": "Ada"}],
        "chat": [{"frame": 5, "player": 1, "channel": "Square", "text": CHAT_TEXT}],
    })
    prints = "\n".join(f"    print({literal})" for literal, _ in PRINTS)
    source = SCRIPT.replace("{prints}", prints)
    (world / "scripts" / "Keeper.luau").write_text(source)
    line = next(n for n, text in enumerate(source.split("\n"), 1) if "error(" in text)
    return world, [entry.replace(b"{line}", str(line).encode()) for entry in ERROR_LINES]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qvhost", required=True)
    parser.add_argument("--world", required=True, type=Path)
    parser.add_argument("--work", required=True, type=Path)
    options = parser.parse_args()
    work = options.work
    work.mkdir(parents=True, exist_ok=True)

    # A world's script, its scenario's chat line and its back-end request.
    world, error_lines = hostile_world(options.world, work)
    status, out, err = run_qvhost(options.qvhost, "world", str(world))
    sys.stdout.write(out.decode("utf-8", "replace") + err.decode("utf-8", "replace"))
    if status != 1:
        fail(f"the hostile world exited with {status}, not 1 (its script raises)")
    check_safe("world run", out + err)
    expect_lines("world run", out, [line for _, line in PRINTS] + CHAT_LINES + error_lines)
    if any(line.startswith(b"qvhost:") for line in (out + err).split(b"\n")):
        fail("world run: a line poses as qvhost's own")

    # Names from the manifest, echoed in the packer's errors: each mistake stays one line.
    manifest = json.loads((world / "world.json").read_text())
    manifest["bad\nqvhost: key"] = 1
    manifest["assets"][1]["file"] = "scripts/no\nqvhost: \u001b[2Jfile.luau"
    (world / "world.json").write_text(json.dumps(manifest))
    status, out, err = run_qvhost(options.qvhost, "world", str(world))
    if status != 2:
        fail(f"the world with bad names exited with {status}, not 2")
    check_safe("bad names", out + err)
    expected = [
        b'qvhost: world.json: unknown key "bad\\nqvhost: key"',
        b"qvhost: scripts/no\\nqvhost: \\x1b[2Jfile.luau: cannot be read",
    ]
    if err.split(b"\n")[:-1] != expected:
        fail(f"bad names: the errors are {err!r}")

    # A path from the command line, in qvhost's own message and as a script's chunk name,
    # whose error and traceback name it.
    script = work / "evil\u001b[2J\nqvhost: x.luau"
    script.write_text('print("\\27[5mblink")\nlocal function raise() error("boom") end\nraise()\n')
    status, out, err = run_qvhost(options.qvhost, "run", str(script))
    if status != 1:
        fail(f"the script run exited with {status}, not 1")
    check_safe("script run", out + err)
    shown = str(script).replace("\u001b", "\\x1b").replace("\n", "\\n").encode()
    expect_lines("script run", out, [
        rb"[print] \x1b[5mblink",
        b"[error] " + shown + b":2: boom",
        b"[error] " + shown + b":2 function raise",
        b"[error] " + shown + b":3",
    ])
    status, out, err = run_qvhost(options.qvhost, "run", str(work / "no\rsuch.luau"))
    check_safe("missing script", out + err)
    if status != 2 or err != b"qvhost: cannot read " + str(work).encode() + b"/no\\rsuch.luau: No such file or directory\n":
        fail(f"missing script: exited with {status}, printed {err!r}")
    print("every line printed safely")


if __name__ == "__main__":
    main()
