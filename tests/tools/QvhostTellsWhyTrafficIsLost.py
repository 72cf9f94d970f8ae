#!/usr/bin/env python3
"""qvhost tells each stream of traffic that reaches no object by its cause, as the stream
starts and in its summary line: a name spelt otherwise on one side (an event, a remote
function, a value), the right name made by another behaviour, a client script with no
place on the server (one line as it starts, none per object), a scene the server unloaded
while its client script still fires, a scene the client never loaded, an object of another
kind under the same id (an event, a remote function, a value of another type), an object
its scripts made and no longer hold, a
value made for a player on one side only (with the argument that takes the player), a
value where the other side made an event of that name, and names read as Luau reads them
(without parentheses, built from two literals, only in a comment or a string).
Each world of the table is the greeting world with a change or two, run with and without
--gc-every-frame: a cause is the same either way, but for the collected one, which only
the collections make.

    QvhostTellsWhyTrafficIsLost.py --qvhost PATH --world GREETING_WORLD --work SCRATCH
"""

import json
import re
import resource
import shutil
import sys

from qvhost_support import parse_options, run_qvhost

NEVER_MADE = "no script there made {} of that name ({})"
ON_SERVER = "reach no object on the server: "
ON_CLIENT = "reach no object on client 1: "
# A value one side made for the client's player and the other for no player: the
# receiver's id, then for whom the receiver and the sender made theirs.
OTHER_ID = ("client/Greeter.luau made a value of that name there under another network id ({{id}}), {}, and the "
            "server made this one {} (a value made for a player, with a Player as its {} argument, has an id of "
            "its own; both sides must make it alike)")
# A script at the object's place that makes names of its kind its source does not spell out.
MAY_HAVE_MADE = "no script holds it there ({} may have made it under a name its source builds)"
# What holds the id on the receiver, of another kind than the message's.
STANDS = "{} of that name stands there"
NO_PLACE = ('client/Greeter.luau has no place on the server (neither "counterpart" nor "networkIdInScene" in '
            'world.json), so the events, remote functions and values it makes are not networked')

# The director that opens the arena at the third update, moves the player into it, and
# unloads it at the twelfth: the gate's client counterpart beats at every fixed step, the
# one before its client hears of the unloading too.
DIRECTOR = """
arena = nil
updates = 0
function self:Update()
    updates += 1
    if updates == 3 then
        arena = server.LoadSceneAdditive("Arena")
        server.MovePlayerToScene(server.players[1], arena)
    elseif updates == 12 then
        Object.Destroy(arena)
        arena = nil
    end
end
"""

# The director that opens the arena at the third update and leaves the player in the hall,
# and the gate that beats to every client at every update: the client never loads the
# arena, whose client script would make the event.
ARENA_UNSEEN = """
arena = nil
updates = 0
function self:Update()
    updates += 1
    if updates == 3 then
        arena = server.LoadSceneAdditive("Arena")
    end
end
"""

# Each world: its name, the changes to the greeting world's files (file: [(old, new)]),
# the client scripts' entries replaced (or None), whether it needs the collections, and
# the sender's prefix with the line of each stream that reaches nothing, as it starts
# (without "reach"/"reached": the summary's has its count before).
CASES = [
    ("an event's name spelt otherwise on the client",
     {"client/Greeter.luau": [('Event.new("Wave")', 'Event.new("Waves")')]}, None, False,
     [("client 1", 'firings of event "Waves"', ON_SERVER + NEVER_MADE.format("an event", 'the server\'s Greeter made "Wave"'))]),
    ("a remote function's name spelt otherwise on the client",
     {"client/Greeter.luau": [('RemoteFunction.new("Ask")', 'RemoteFunction.new("Aks")')]}, None, False,
     [("client 1", 'calls of remote function "Aks"',
       ON_SERVER + NEVER_MADE.format("a remote function", 'the server\'s Greeter made "Ask"'))]),
    ("a value's name spelt otherwise on the client",
     {"client/Greeter.luau": [('IntValue.new("Score", 0)', 'IntValue.new("Scores", 0)')]}, None, False,
     [("server", 'changes of value "Score"', ON_CLIENT + NEVER_MADE.format("a value", 'client/Greeter.luau made "Scores"'))]),
    ("the right name made by another behaviour",
     {"client/Greeter.luau": [('wave = Event.new("Wave")', 'wave = Event.new("Shout")')]}, None, False,
     [("client 1", 'firings of event "Shout"',
       ON_SERVER + NEVER_MADE.format("an event", 'the server\'s Greeter made "Wave"; the server\'s Announcer made "Shout"'))]),
    ("a client script with no place",
     {"client/Greeter.luau": [("    if frames % 10 == 0 then", "    if false then")]},
     [{"file": "client/Greeter.luau", "scene": "Hall.world.luau"}], False, []),
    ("a scene the server unloaded while its client script still fires",
     {"scripts/Announcer.luau": [("shout:Connect", DIRECTOR + "shout:Connect")]}, None, False,
     [("client 1", 'firings of event "Beat"', ON_SERVER + "the scene it belongs to (scene 133) is not loaded there")]),
    ("a scene the client never loaded, whose client script makes the name",
     {"scripts/Announcer.luau": [("shout:Connect", ARENA_UNSEEN + "shout:Connect")],
      "scripts/Gate.luau": [("beat:Connect", "function self:Update() beat:FireAllClients() end\nbeat:Connect")]},
     None, False,
     [("server", 'firings of event "Beat"', ON_CLIENT + "the scene it belongs to (scene {id}) is not loaded there")]),
    ("a firing at a remote function of that name",
     {"scripts/Greeter.luau": [('wave = Event.new("Wave")', 'wave = RemoteFunction.new("Wave")'),
                               ("wave:Connect(function(player)", "wave.OnInvokeServer = (function(player)")]},
     None, False,
     [("client 1", 'firings of event "Wave"', ON_SERVER + STANDS.format("a remote function"))]),
    ("a call at an event of that name",
     {"scripts/Greeter.luau": [('ask = RemoteFunction.new("Ask")', 'ask = Event.new("Ask")'),
                               ("ask.OnInvokeServer = function(player)", "ask:Connect(function(player)"),
                               ('    return "welcome"\nend', '    return "welcome"\nend)')]},
     None, False,
     [("client 1", 'calls of remote function "Ask"', ON_SERVER + STANDS.format("an event"))]),
    ("a value's change at an event of that name",
     {"client/Greeter.luau": [('score = IntValue.new("Score", 0)', 'score = Event.new("Score")'),
                              ("score.Changed:Connect", "score:Connect")]},
     None, False,
     [("server", 'changes of value "Score"', ON_CLIENT + STANDS.format("an event"))]),
    ("an IntValue's change at a StringValue of that name",
     {"client/Greeter.luau": [('IntValue.new("Score", 0)', 'StringValue.new("Score", "")')]}, None, False,
     [("server", 'changes of value "Score"',
       ON_CLIENT + STANDS.format("a value of type StringValue") + " (the server's is of type IntValue)")]),
    ("a BoolValue's change at an IntValue of that name, which reads its data",
     {"scripts/Greeter.luau": [('IntValue.new("Score", 0)', 'BoolValue.new("Score", false)'),
                               ("score.value += 1", "score.value = not score.value")]}, None, False, []),
    ("an object no script holds",
     {"scripts/Greeter.luau": [("wave = Event", "local wave = Event")]}, None, True,
     [("client 1", 'firings of event "Wave"', ON_SERVER + "no script holds it there")]),
    ("a name one letter longer than one made there, beside another",
     {"scripts/Greeter.luau": [('wave = Event.new("Wave")', 'wave = Event.new("Wav")\nping = Event.new("Ping")')]},
     None, False,
     [("client 1", 'firings of event "Wave"', ON_SERVER + NEVER_MADE.format("an event", 'the server\'s Greeter made "Wav"'))]),
    ("a value the client makes for its player and the server for none",
     {"client/Greeter.luau": [('IntValue.new("Score", 0)', 'IntValue.new("Score", 0, game.localPlayer)')]}, None, False,
     [("server", 'changes of value "Score"', ON_CLIENT + OTHER_ID.format("for player 1", "for no player", "third"))]),
    ("a value the server makes for a player and the client for none",
     {"scripts/Greeter.luau": [('score = IntValue.new("Score", 0)', "score = nil"),
                               ("    updates += 1", '    updates += 1\n    score = score or IntValue.new("Score", 0, server.players[1])')]},
     None, False,
     [("server", 'changes of value "Score"', ON_CLIENT + OTHER_ID.format("for no player", "for player 1", "third"))]),
    ("a value of an object's made for a player on the client, whose player is its second argument",
     {"client/Greeter.luau": [('IntValue.new("Score", 0)', 'NetworkObjectValue.new("Score", game.localPlayer)')],
      "scripts/Greeter.luau": [('IntValue.new("Score", 0)', 'NetworkObjectValue.new("Score")'),
                               ("score.value += 1", "score.value = if score.value then nil else wave")]},
     None, False,
     [("server", 'changes of value "Score"', ON_CLIENT + OTHER_ID.format("for player 1", "for no player", "second"))]),
    ("a value the server makes for a player where the client made an event of that name",
     {"client/Greeter.luau": [('score = IntValue.new("Score", 0)', 'score = Event.new("Score")'),
                              ("score.Changed:Connect", "score:Connect")],
      "scripts/Greeter.luau": [('score = IntValue.new("Score", 0)', "score = nil"),
                               ("    updates += 1", '    updates += 1\n    score = score or IntValue.new("Score", 0, server.players[1])')]},
     None, False,
     [("server", 'changes of value "Score"',
       ON_CLIENT + NEVER_MADE.format("a value", 'client/Greeter.luau made an event "Score"'))]),
    ("a value of a behaviour with no client script, whose name another client script made",
     {"scripts/Announcer.luau": [("shout = Event", 'level = IntValue.new("Level", 0)\n'
                                  "function self:Update() level.value += 1 end\nshout = Event")],
      "client/Greeter.luau": [('score = IntValue.new("Score", 0)', 'score = IntValue.new("Score", 0)\n'
                               'level = IntValue.new("Level", 0)')]},
     None, False,
     [("server", 'changes of value "Level"', ON_CLIENT + NEVER_MADE.format("a value", 'client/Greeter.luau made "Level"'))]),
    ("a name made without parentheses, collected",
     {"scripts/Greeter.luau": [('wave = Event.new("Wave")', 'local wave = Event.new "Wave"')]}, None, True,
     [("client 1", 'firings of event "Wave"', ON_SERVER + "no script holds it there")]),
    ("a name built from two literals, collected",
     {"scripts/Greeter.luau": [('wave = Event.new("Wave")', 'local wave = Event.new("Wav" .. "e")')]}, None, True,
     [("client 1", 'firings of event "Wave"', ON_SERVER + MAY_HAVE_MADE.format("the server's Greeter"))]),
    ("a name only in a comment and a string",
     {"scripts/Greeter.luau": [('wave = Event.new("Wave")',
                                'wave = Event.new("Hail") -- was Event.new("Wave")\nlocal note = \'Event.new("Wave")\'\n'
                                '--[[ Event.new("Wave") ]]')]}, None, False,
     [("client 1", 'firings of event "Wave"', ON_SERVER + NEVER_MADE.format("an event", 'the server\'s Greeter made "Hail"'))]),
]

# The lost-traffic line of a world whose scripts name many events, timed: an explanation
# costs in proportion to the names the scripts make, whatever their number.
NAMES_FEW = 10000
NAMES_MANY = 100000


def fail(message):
    print(message)
    sys.exit(1)


def make_world(source, target, changes, client_scripts):
    shutil.rmtree(target, ignore_errors=True)
    shutil.copytree(source, target)
    for file, edits in changes.items():
        text = (target / file).read_text()
        for old, new in edits:
            if old not in text:
                fail(f"{file} has no {old!r} to change")
            text = text.replace(old, new)
        (target / file).write_text(text)
    if client_scripts is not None:
        manifest = json.loads((target / "world.json").read_text())
        manifest["clientScripts"] = client_scripts
        (target / "world.json").write_text(json.dumps(manifest))
    return target


def check(what, text, streams, no_place):
    lines = text.split("\n")
    lost = [line for line in lines if " no object on " in line]
    expected = 0
    for sender, stream, reason in streams:
        prefix = re.escape(f"[{sender} host] warning: ")
        # "{id}" in a reason stands for a network id the run gives.
        def pattern_of(text):
            return re.escape(text).replace(re.escape("{id}"), r"\d+")
        started = prefix + re.escape(stream) + r" \(network id \d+\) " + pattern_of(reason)
        summary = (prefix + r"\d+ " + re.escape(stream.split(" ", 1)[0][:-1]) + r"s? " +
                   re.escape(stream.split(" ", 1)[1]) + r" \(network id \d+\) " +
                   pattern_of(reason.replace("reach ", "reached ", 1)))
        for pattern in (started, summary):
            if sum(1 for line in lines if re.fullmatch(pattern, line)) != 1:
                fail(f"{what}: not once in the output: {pattern}")
        expected += 2
    if no_place:
        start = f"[client 1 host] warning: {NO_PLACE}"
        summary = r"\[server host\] warning: \d+ messages reached no object on client 1: " + re.escape(NO_PLACE)
        if lines.count(start) != 1 or sum(1 for line in lines if re.fullmatch(summary, line)) != 1:
            fail(f"{what}: the script with no place is not told of once as it starts and once in the summary")
        expected += 1
    if len(lost) != expected:
        fail(f"{what}: {len(lost)} lines of lost traffic, not {expected}: {lost}")


def main():
    options = parse_options()

    for index, (what, changes, client_scripts, collected, streams) in enumerate(CASES):
        world = make_world(options.world, options.work / f"world-{index}", changes, client_scripts)
        for collect in ([True] if collected else [False, True]):
            arguments = ["world", str(world)] + (["--gc-every-frame"] if collect else [])
            status, out, err = run_qvhost(options.qvhost, *arguments)
            text = (out + err).decode("utf-8")
            run = f"{what}{' (collecting every frame)' if collect else ''}"
            print(f"--- {run}\n{text}")
            if status != 0:
                fail(f"{run}: exited with {status}, not 0")
            check(run, text, streams, client_scripts is not None)
    print("every cause told")
    check_time_in_proportion(options)


def check_time_in_proportion(options):
    """A world whose Announcer names many events in a function it never calls, its client
    firing a misspelt one: the line of the lost stream reads every name the server's
    scripts make, and ten times the names take about ten times the CPU time (a quadratic
    explanation took 75 times)."""
    def run_time(count, index):
        names = "\n".join(f'    Event.new("Unheard{i}")' for i in range(count))
        changes = {"scripts/Announcer.luau": [("shout:Connect", f"local function unused()\n{names}\nend\nshout:Connect")],
                   "client/Greeter.luau": [('Event.new("Wave")', 'Event.new("Wavy")')]}
        world = make_world(options.world, options.work / f"names-{count}-{index}", changes, None)
        # qvhost's own CPU time, which other work on a busy machine does not lengthen.
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        status, out, err = run_qvhost(options.qvhost, "world", str(world), "--frames", "12", timeout=600)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        spent = (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)
        text = (out + err).decode("utf-8")
        check(f"{count} names", text, [("client 1", 'firings of event "Wavy"',
                                        ON_SERVER + NEVER_MADE.format("an event", 'the server\'s Greeter made "Wave"'))],
              False)
        if status != 0:
            fail(f"{count} names: exited with {status}, not 0")
        return spent

    # Each run's best of three, taken in turn, so that a busy machine does not make either
    # look cheap or dear.
    times = {NAMES_FEW: [], NAMES_MANY: []}
    for index in range(3):
        for count in times:
            times[count].append(run_time(count, index))
    few, many = min(times[NAMES_FEW]), min(times[NAMES_MANY])
    print(f"{NAMES_FEW} names: {few:.2f} s, {NAMES_MANY}: {many:.2f} s, ratio {many / few:.1f}")
    if many > 20 * few:
        fail(f"ten times the names took {many / few:.1f} times as long, over 20")


if __name__ == "__main__":
    main()
