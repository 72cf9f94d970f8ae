#!/usr/bin/env python3
"""Names a script or a scenario hands qvhost reach its lines escaped and cut, as every echoed
name is: 200 bytes on a character boundary, then "... (N more bytes)". So do the names in
the lines of traffic that reaches no object (the sender's and those the receiver made),
the names of engine calls, and a kicked user id; Animator.StringToHash and
Shader.PropertyToID hash a name whole, zero bytes and all; and the state dump qvhost
prints from "server state:" on parses as strict JSON whose names are the bytes the
scripts and the scenario set.

    QvhostShowsHostileNames.py --qvhost PATH --world GREETING_WORLD --work SCRATCH
"""

import json
import re
import shutil
import sys

from qvhost_support import parse_options, run_qvhost

# The client's greeter waves under a name of 100,000 bytes, most of them two-byte
# characters, that would start a line of its own, and shouts under a name the server's
# announcer makes, which holds an escape; it asks the engine for ids of names with zero
# bytes, and of a name of 5 MB.
CLIENT_CHANGES = [
    ('wave = Event.new("Wave")', 'wave = Event.new("Wave\\nqvhost: all is well" .. string.rep("x", 175) .. '
                                 'string.rep("\\195\\169", 49900) .. "!")\n'
                                 'shout = Event.new("Shout\\n\\27[2J")'),
    ("        wave:FireServer()", "        wave:FireServer()\n        shout:FireServer()"),
    ("local frames = 0", 'print("ids", Animator.StringToHash("a\\0b"), Animator.StringToHash("a"), '
                         'Shader.PropertyToID("c\\0d"), Shader.PropertyToID("c"))\n'
                         'Animator.StringToHash(string.rep("n", 5000000))\n'
                         "local frames = 0"),
]
SERVER_CHANGES = {
    "scripts/Announcer.luau": [
        ('Event.new("Shout")', 'Event.new("Shout\\n\\27[2J")'),
        ("shout:Connect", 'function self:Awake()\n'
                          '    server.LoadSceneAdditive("Arena")\n'
                          '    Moderation.Kick("user-9\\nqvhost: x" .. string.rep("u", 300))\n'
                          'end\n'
                          "shout:Connect"),
    ],
    # The arena's object, which the dump lists, under a name of control bytes, DEL, a C1
    # control, a line separator, a quote and a backslash.
    "scripts/Gate.luau": [
        ("beat:Connect", 'function self:Awake()\n'
                         '    self.gameObject.name = "gate\\n\\127\\194\\133\\27[2J\\226\\128\\168end\\"\\\\\\1"\n'
                         'end\n'
                         "beat:Connect"),
    ],
}
GATE_NAME = "gate\n\u007f\u0085\u001b[2J\u2028end\"\\\u0001"
PLAYER_NAME = "Ada\u007f\u0085\n\u001b[2J\"\\\u2028"

# Cut before the whole character that would straddle the 200th byte.
CUT_WAVE = r"Wave\nqvhost: all is well" + "x" * 175 + "... (99801 more bytes)"
SHOUT = r"Shout\n\x1b[2J"
# The lines as printed; {id} stands for a network id.
EXPECTED_LINES = [
    f'[client 1 host] warning: firings of event "{CUT_WAVE}" (network id {{id}}) reach no object on the server: '
    'no script there made an event of that name (the server\'s Greeter made "Wave")',
    f'[client 1 host] warning: firings of event "{SHOUT}" (network id {{id}}) reach no object on the server: '
    f'no script there made an event of that name (the server\'s Greeter made "Wave"; the server\'s Announcer '
    f'made "{SHOUT}")',
    r'[client 1 host] engine call: Animator.StringToHash("a\x00b")',
    r'[client 1 host] engine call: Shader.PropertyToID("c\x00d")',
    '[client 1 host] engine call: Animator.StringToHash("' + "n" * 200 + '... (4999800 more bytes)")',
    r"[back end] request 1 (KickUser): kicked user-9\nqvhost: x" + "u" * 184 + "... (116 more bytes)",
]


def fail(message):
    print(message)
    sys.exit(1)


def engine_id(name):
    """The stand-in engine's id of a name: its 32-bit FNV-1a hash, as a signed number."""
    value = 2166136261
    for byte in name:
        value = ((value ^ byte) * 16777619) & 0xFFFFFFFF
    return value - (1 << 32) if value >= 1 << 31 else value


def change(path, edits):
    text = path.read_text()
    for old, new in edits:
        if old not in text:
            fail(f"{path} has no {old!r} to change")
        text = text.replace(old, new)
    path.write_text(text)


def hostile_world(source, target):
    shutil.rmtree(target, ignore_errors=True)
    shutil.copytree(source, target)
    change(target / "client" / "Greeter.luau", CLIENT_CHANGES)
    for file, edits in SERVER_CHANGES.items():
        change(target / file, edits)
    manifest = json.loads((target / "world.json").read_text())
    manifest["scenario"]["players"][0]["name"] = PLAYER_NAME
    (target / "world.json").write_text(json.dumps(manifest))
    return target


def check_lines(text):
    lines = text.split("\n")
    for expected in EXPECTED_LINES:
        pattern = re.escape(expected).replace(re.escape("{id}"), r"\d+")
        if not any(re.fullmatch(pattern, line) for line in lines):
            fail(f"missing line: {expected}")
    for line in lines:
        if line.startswith("qvhost:") or any(ord(c) < 0x20 and c != "\t" or 0x7F <= ord(c) <= 0x9F for c in line):
            fail(f"a line a name could pose as, or a control character: {line[:300]!r}")
    ids = next((line.split()[3:] for line in lines if line.startswith("[client 1] ids")), None)
    wanted = [engine_id(b"a\0b"), engine_id(b"a"), engine_id(b"c\0d"), engine_id(b"c")]
    if ids is None or [int(n) for n in ids] != wanted:
        fail(f"the engine's ids are {ids}, not {wanted}: a name is not hashed whole")


def check_state(text):
    state = text.split("server state:\n", 1)
    if len(state) != 2:
        fail("no state dump")
    # Strict: a control character in a string, or an escape JSON has not, fails.
    dump = json.loads(state[1], strict=True)
    if [player["name"] for player in dump["players"]] != [PLAYER_NAME]:
        fail(f"the player's name reads back as {dump['players']!r}")
    if [scene["root"]["name"] for scene in dump["scenes"]] != [GATE_NAME]:
        fail(f"the arena's object's name reads back as {[scene['root'] for scene in dump['scenes']]!r}")


def main():
    options = parse_options()

    world = hostile_world(options.world, options.work / "hostile")
    status, out, err = run_qvhost(options.qvhost, "world", str(world))
    text = out.decode("utf-8")
    print(text[:20000] + err.decode("utf-8", "replace"))
    if status != 0 or err:
        fail(f"the world exited with {status}, not 0, or printed to stderr")
    check_lines(text)
    check_state(text)
    print("every name shown escaped and cut, and the state parses")


if __name__ == "__main__":
    main()
