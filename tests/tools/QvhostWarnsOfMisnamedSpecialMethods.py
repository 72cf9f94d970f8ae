#!/usr/bin/env python3
"""qvhost pack, and so qvhost world, warns of a behaviour's special method that can never
run: a function set on self under a name near a special method of its side (and none
itself), and a global function named as one. Exact names, a special method's name with a
suffix, names far from any, a scriptable object's script and what only looks like a
function on self (a string, a comment, another table's self) say nothing; nothing is
refused.

    QvhostWarnsOfMisnamedSpecialMethods.py --qvhost PATH --world PLAIN_WORLD --work SCRATCH
"""

import json
import shutil
import sys

from qvhost_support import parse_options, run_qvhost

NEAR = "{name} is no special method (did you mean {meant}?)"
GLOBAL = "{name} is a global function: a special method is set on self"

# Each case is one line of a behaviour's script and the warning it gives, if any.
SERVER = [
    ("function self:Upate() end", NEAR.format(name="Upate", meant="Update")),
    ("function self:update() end", NEAR.format(name="update", meant="Update")),
    ("function self:LateUpate() end", NEAR.format(name="LateUpate", meant="LateUpdate")),
    ("function self:FixdUpdat() end", NEAR.format(name="FixdUpdat", meant="FixedUpdate")),
    ("function self.Strat() end", NEAR.format(name="Strat", meant="Start")),
    ("self.OnDisabel = function() end", NEAR.format(name="OnDisabel", meant="OnDisable")),
    ("function self:ServerUpdte() end", NEAR.format(name="ServerUpdte", meant="ServerUpdate")),
    ("function self:ClientAwak() end", NEAR.format(name="ClientAwak", meant="ClientAwake")),
    ("function Start() end", GLOBAL.format(name="Start")),
    ("LateUpdate = function() end", GLOBAL.format(name="LateUpdate")),
    ("function self:Awake() function self:Strt() end end", NEAR.format(name="Strt", meant="Start")),
    # Exact names, of either side's prefix.
    ("function self:Update() end", None),
    ("self.OnEnable = function() end", None),
    ("function self:ClientStart() end", None),
    ("function self:ServerOnDestroy() end", None),
    # A special method's name with a suffix is a name of its own.
    ("function self:Updated() end", None),
    ("function self:Started() end", None),
    ("function self:AwakeDone() end", None),
    ("self.OnEnabled = function() end", None),
    # Far from any, or no special method of the server's.
    ("function self:Greet() end", None),
    ("function self:Wave() end", None),
    ("function self:OnTrigerEnter() end", None),
    ("function OnTriggerEnter() end", None),
    # Not a function set on the behaviour, nor a global function.
    ("self.Strat = 5", None),
    ("local function Start() end", None),
    ("local t = {} function t:Strat() end function t:Go() self.Upate = function() end end", None),
    ("local s = 'function self:Upate() end' -- function Update() end", None),
    ("self.parts = {} function self.parts.Upate() end", None),
]

CLIENT = [
    ("function self:LateUpate() end", NEAR.format(name="LateUpate", meant="LateUpdate")),
    ("function self:OnTrigerEnter() end", NEAR.format(name="OnTrigerEnter", meant="OnTriggerEnter")),
    ("function self:onCollisionExit() end", NEAR.format(name="onCollisionExit", meant="OnCollisionExit")),
    ("function OnTriggerStay() end", GLOBAL.format(name="OnTriggerStay")),
    ("function Update() end", GLOBAL.format(name="Update")),
    ("function self:OnCollisionStay() end", None),
    ("function self:OnTriggerEntered() end", None),
    ("function self:Bid() end", None),
]

# A scriptable object's script is no behaviour: it has no special methods.
SETTINGS = "function Start() end\nfunction self:Upate() end\n"


def write_world(source, target):
    shutil.rmtree(target, ignore_errors=True)
    shutil.copytree(source, target)
    (target / "scripts" / "Greeter.luau").write_text("\n".join(line for line, _ in SERVER) + "\n")
    (target / "client").mkdir()
    (target / "client" / "Greeter.luau").write_text("\n".join(line for line, _ in CLIENT) + "\n")
    (target / "scripts" / "Settings.luau").write_text(SETTINGS)
    (target / "Settings.asset.luau").write_text('return OP_LSO("6a0000000000000000000b02", nil)\n')
    manifest = json.loads((target / "world.json").read_text())
    manifest["assets"] += [
        {"file": "scripts/Settings.luau", "kind": "Script", "id": "6a0000000000000000000b02",
         "path": "Scripts/Settings.script"},
        {"file": "Settings.asset.luau", "kind": "ScriptableObject", "id": "6a0000000000000000000c01",
         "path": "Assets/Settings.asset"},
    ]
    manifest["classes"].append({"name": "Settings", "scriptable": True})
    manifest["clientScripts"] = [{"file": "client/Greeter.luau", "scene": "Garden.world.luau", "networkIdInScene": 2}]
    manifest["scenario"] = {"frames": 2, "players": [{}]}
    (target / "world.json").write_text(json.dumps(manifest))
    return target


def expected_warnings():
    warnings = []
    for file, cases in (("scripts/Greeter.luau", SERVER), ("client/Greeter.luau", CLIENT)):
        for number, (_, warning) in enumerate(cases, start=1):
            if warning is not None:
                warnings.append(f"qvhost: warning: {file}:{number}: {warning}")
    return warnings


def main():
    options = parse_options()
    world = write_world(options.world, options.work / "misnamed")
    expected = expected_warnings()
    failed = False
    for arguments in (["pack", str(world), str(options.work / "misnamed.bundle")], ["world", str(world)]):
        status, out, err = run_qvhost(options.qvhost, *arguments)
        lines = err.decode("utf-8", "replace").splitlines()
        warnings = [line for line in lines if line.startswith("qvhost: warning: ")]
        if status != 0 or warnings != expected:
            failed = True
            print(f"qvhost {arguments[0]} exited with {status}; its warnings:")
            print("\n".join(warnings))
            print("expected:")
            print("\n".join(expected))
            print(out.decode("utf-8", "replace") + err.decode("utf-8", "replace"))
    shutil.rmtree(options.work, ignore_errors=True)
    if failed:
        sys.exit(1)


if __name__ == "__main__":
    main()
