#!/usr/bin/env python3
"""Runs every example of the scripting reference as a world through the stand-in host and
compares the lines it prints with the text the reference shows after it.

    tools/reference_examples.py --qvhost PATH --reference docs/SCRIPTING.md --work DIR
                                [--only NAME ...] [--timeout SECONDS] [--gc-every-frame]

An example starts at a line `<!-- example: NAME -->` and ends with its first ```text
block, the lines it prints. Before that come its ```lua blocks, each naming its role on
its first line, and at most one ```json block, the world's scenario:

    -- server: Class                  a behaviour of the world scene's root
    -- server: Class in Scene         a behaviour of the root of the scene Scene
    -- server: Class in prefab Name   a behaviour of the root of the prefab Name
    -- server: Class in prefab Name with Character
                                      the same, and the prefab's root is a Character
    -- server: Class ... as module M  a behaviour that `require("M")` finds
    -- server: Class as scriptable object
                                      a scriptable-object class and its one asset
    -- client: Class [in Scene]       a client script of the world scene (or of Scene),
                                      the counterpart of the server behaviour of that
                                      class on that scene's root, if there is one

Every server behaviour gets the example's prefabs as its serialized fields, in order
(`__export0`, ...), then its scriptable objects' assets.

Each example becomes a world folder DIR/NAME (world.json, Example.world.luau, one
Scene.scene.luau per other scene, prefabs/, assets/, scripts/, client/) run by
`qvhost world`. The
lines compared are those starting "[server] " or "[client N] ". The run must exit 0
unless the expected text holds an error line of the log. With --gc-every-frame each world
runs with a full collection in every VM after each frame, and must print the same lines:
an example keeps what its scripts make.

Exits 1 when an example fails or is malformed, or --only names none, 0 otherwise.
"""

import argparse
import difflib
import json
import re
import shutil
import subprocess
import sys
from dataclasses import dataclass, field
from pathlib import Path

WORLD_SCENE = "Example"

EXAMPLE_START = re.compile(r"^<!--\s*example:\s*(\S*)\s*-->\s*$")
EXAMPLE_NAME = re.compile(r"^[a-z0-9]+(?:-[a-z0-9]+)*$")
FENCE = re.compile(r"^```(\S*)\s*$")
IDENTIFIER = r"[A-Za-z_][A-Za-z0-9_]*"
ROLE = re.compile(rf"^--\s*(server|client):\s*({IDENTIFIER})"
                  rf"(?:\s+in\s+(prefab\s+)?({IDENTIFIER})(\s+with\s+Character)?)?"
                  rf"(?:\s+as\s+(?:module\s+({IDENTIFIER})|(scriptable\s+object)))?\s*$")
PRINTED_LINE = re.compile(r"^\[(?:server|client \d+)\] ")
ERROR_LINE = re.compile(r"^\[(?:server|client \d+)\] error: ")

# Bundle ids by kind of asset: a fixed prefix, the kind's digit, the entry's number.
ID_PREFIX = "e7a0000000000000000"
KIND_DIGIT = {"World": "a", "Scene": "a", "Script": "b", "ScriptableObject": "c", "Prefab": "d"}


class Malformed(Exception):
    """An example the runner cannot turn into a world; the text says why."""


@dataclass
class Script:
    side: str  # "server" or "client"
    cls: str
    scene: str | None = None  # None: the world scene
    prefab: str | None = None
    character: bool = False  # the prefab's root is a Character
    module: str | None = None
    scriptable: bool = False
    source: str = ""
    line: int = 0


@dataclass
class Example:
    name: str
    line: int
    scripts: list[Script] = field(default_factory=list)
    scenario: dict | None = None
    expected: list[str] = field(default_factory=list)


def read_role(first_line, line):
    """The script a lua block's first line names."""
    match = ROLE.match(first_line.strip())
    if not match:
        raise Malformed(f"line {line}: unknown role {first_line.strip()!r}: a lua block starts with "
                        "'-- server: Class', '-- server: Class in Scene', "
                        "'-- server: Class in prefab Name [with Character]', "
                        "'-- server: Class [in Scene] as module NAME', "
                        "'-- server: Class as scriptable object' or '-- client: Class [in Scene]'")
    side, cls, prefab, place, character, module, scriptable = match.groups()
    role = first_line.strip()
    if prefab and side == "client":
        raise Malformed(f"line {line}: unknown role {role!r}: a client script belongs to a scene, "
                        "not to a prefab")
    if character and not prefab:
        raise Malformed(f"line {line}: unknown role {role!r}: only a prefab's root is made 'with Character'")
    if (module or scriptable) and side == "client":
        raise Malformed(f"line {line}: unknown role {role!r}: a client script is no module or scriptable object")
    if scriptable and place:
        raise Malformed(f"line {line}: unknown role {role!r}: a scriptable object belongs to no scene or prefab")
    if place == WORLD_SCENE and not prefab:
        raise Malformed(f"line {line}: {WORLD_SCENE} is the world scene: leave out 'in {WORLD_SCENE}'")
    script = Script(side, cls, module=module, scriptable=bool(scriptable), line=line)
    if prefab:
        script.prefab, script.character = place, bool(character)
    else:
        script.scene = place
    return script


def check_names(example):
    """A class is written once per place; a name stands for one kind of thing."""
    seen = {}
    for script in example.scripts:
        if script.side == "server":
            key = ("server", script.cls)
            where = "the server"
        else:
            key = ("client", script.cls, script.scene)
            where = f"the client scripts of {script.scene or WORLD_SCENE}"
        if key in seen:
            raise Malformed(f"line {script.line}: the name {script.cls} is used twice in {where} "
                            f"(first at line {seen[key]})")
        seen[key] = script.line
    scenes = {s.scene for s in example.scripts if s.scene}
    prefabs = {s.prefab for s in example.scripts if s.prefab}
    clashes = sorted(scenes & prefabs)
    if clashes:
        raise Malformed(f"the name {clashes[0]} is used twice: as a scene and as a prefab")


def parse_example(name, start, lines, index):
    """The example whose marker stands at lines[index - 1]; its end index with it."""
    example = Example(name, start)
    while index < len(lines):
        text = lines[index]
        if EXAMPLE_START.match(text):
            break
        fence = FENCE.match(text)
        if not fence:
            index += 1
            continue
        kind = fence.group(1)
        block_line = index + 1
        body = []
        index += 1
        while index < len(lines) and lines[index].rstrip() != "```":
            body.append(lines[index])
            index += 1
        if index == len(lines):
            raise Malformed(f"line {block_line}: a ```{kind} block that is never closed")
        index += 1
        if kind == "text":
            while body and not body[-1].strip():
                body.pop()
            example.expected = body
            if not example.scripts:
                raise Malformed("no lua block before its text block")
            check_names(example)
            return example, index
        if kind == "lua":
            if not body:
                raise Malformed(f"line {block_line}: an empty lua block")
            script = read_role(body[0], block_line + 1)
            script.source = "\n".join(body) + "\n"
            example.scripts.append(script)
        elif kind == "json":
            if example.scenario is not None:
                raise Malformed(f"line {block_line}: a second json block (an example has one scenario)")
            try:
                example.scenario = json.loads("\n".join(body))
            except json.JSONDecodeError as error:
                raise Malformed(f"line {block_line}: the json block is not valid JSON: {error}") from None
            if not isinstance(example.scenario, dict):
                raise Malformed(f"line {block_line}: the json block must be an object, the scenario")
        else:
            raise Malformed(f"line {block_line}: a ```{kind} block: an example holds only lua, json and text blocks")
    raise Malformed("missing text block: an example ends with the ```text block of the lines it prints")


def parse_reference(text):
    """The examples of a reference, and the reasons of those that are malformed, as
    (examples, [(name, line, reason)])."""
    lines = text.split("\n")
    examples, problems, names = [], [], {}
    index = 0
    while index < len(lines):
        match = EXAMPLE_START.match(lines[index])
        index += 1
        if not match:
            continue
        name, line = match.group(1), index
        if not EXAMPLE_NAME.match(name):
            problems.append((name, line, "the name must be lowercase words joined by dashes"))
            continue
        if name in names:
            problems.append((name, line, f"the name {name} is used twice (first at line {names[name]})"))
            continue
        names[name] = line
        try:
            example, index = parse_example(name, line, lines, index)
            examples.append(example)
        except Malformed as error:
            problems.append((name, line, str(error)))
    return examples, problems


def ordered(values):
    """Values without repeats, in the order first seen."""
    return list(dict.fromkeys(values))


def asset_id(kind, number):
    return f"{ID_PREFIX}{KIND_DIGIT[kind]}{number:04x}"


def lua_text(text):
    return json.dumps(text)  # a JSON string of these names is a valid Luau string


def scene_chunk(root, behaviours, fields, character=False):
    """A scene or prefab chunk: the root, then each behaviour on it in order, (script id,
    module name or None), the behaviours' serialized fields the example's assets, then
    the root's Character."""
    out = [f"-- {root}: its root and the behaviours of the example on it.",
           f"local root = OP_G({lua_text(root)}, \"Untagged\", 0, OP_P, OP_NID(), 1, OP_NID())",
           "local behaviours = {}"]
    for script_id, module in behaviours:
        module = lua_text(module) if module else "nil"
        out.append(f"table.insert(behaviours, OP_B(root, OP_NID(), {lua_text(script_id)}, {fields}, {module}, 1))")
    if character:
        out.append("OP_C(root, OP_NID())")
    out.append("return root, behaviours")
    return "\n".join(out) + "\n"


def world_files(example):
    """The files of the example's world folder, {relative path: text}."""
    servers = [s for s in example.scripts if s.side == "server"]
    behaviours = [s for s in servers if not s.scriptable]
    clients = [s for s in example.scripts if s.side == "client"]
    scenes = ordered(s.scene for s in example.scripts if s.scene)
    prefabs = ordered(s.prefab for s in behaviours if s.prefab)
    characters = {s.prefab for s in behaviours if s.character}

    files, assets = {}, []
    world_file = f"{WORLD_SCENE}.world.luau"
    scene_files = {None: world_file}
    assets.append({"file": world_file, "kind": "World", "id": asset_id("World", 1),
                   "path": f"Worlds/{WORLD_SCENE}.world"})
    for number, scene in enumerate(scenes, start=2):
        scene_files[scene] = f"{scene}.scene.luau"
        assets.append({"file": scene_files[scene], "kind": "Scene", "id": asset_id("Scene", number),
                       "path": f"Scenes/{scene}.scene"})
    script_ids = {}
    for number, script in enumerate(servers, start=1):
        script_ids[script.cls] = asset_id("Script", number)
        files[f"scripts/{script.cls}.luau"] = script.source
        assets.append({"file": f"scripts/{script.cls}.luau", "kind": "Script", "id": script_ids[script.cls],
                       "path": f"Scripts/{script.cls}.script"})
    field_ids = []
    for number, script in enumerate((s for s in servers if s.scriptable), start=1):
        field_ids.append(asset_id("ScriptableObject", number))
        files[f"assets/{script.cls}.asset.luau"] = (f"-- The one {script.cls} asset, without serialized fields.\n"
                                                   f"return OP_LSO({lua_text(script_ids[script.cls])}, nil)\n")
        assets.append({"file": f"assets/{script.cls}.asset.luau", "kind": "ScriptableObject", "id": field_ids[-1],
                       "path": f"Assets/{script.cls}.asset"})
    prefab_ids = {}
    for number, prefab in enumerate(prefabs, start=1):
        prefab_ids[prefab] = asset_id("Prefab", number)
        assets.append({"file": f"prefabs/{prefab}.prefab.luau", "kind": "Prefab", "id": prefab_ids[prefab],
                       "path": f"Prefabs/{prefab}.prefab"})
    field_ids = [prefab_ids[p] for p in prefabs] + field_ids

    fields = "{ " + ", ".join(f"OP_AS({lua_text(i)})" for i in field_ids) + " }" if field_ids else "nil"
    on_scene = {scene: [s for s in behaviours if s.scene == scene and not s.prefab] for scene in [None] + scenes}
    for scene in [None] + scenes:
        root = scene or WORLD_SCENE
        files[scene_files[scene]] = scene_chunk(root, [(script_ids[s.cls], s.module) for s in on_scene[scene]],
                                                fields)
    for prefab in prefabs:
        on_prefab = [(script_ids[s.cls], s.module) for s in behaviours if s.prefab == prefab]
        files[f"prefabs/{prefab}.prefab.luau"] = scene_chunk(prefab, on_prefab, fields, prefab in characters)

    client_entries = []
    for script in clients:
        file = f"client/{script.cls}.luau" if script.scene is None else f"client/{script.scene}/{script.cls}.luau"
        files[file] = script.source
        entry = {"file": file, "scene": scene_files[script.scene]}
        # The root and its transform take places 0 and 1; its behaviours follow in order.
        for place, server in enumerate(on_scene[script.scene], start=2):
            if server.cls == script.cls:
                entry["networkIdInScene"] = place
        client_entries.append(entry)

    manifest = {"assets": assets,
                "classes": [{"name": s.cls, "scriptable": True} if s.scriptable else {"name": s.cls} for s in servers]}
    if client_entries:
        manifest["clientScripts"] = client_entries
    if example.scenario is not None:
        manifest["scenario"] = example.scenario
    files["world.json"] = json.dumps(manifest, indent=2) + "\n"
    return files


def write_world(example, folder):
    for relative, text in world_files(example).items():
        path = folder / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


def printed_lines(output):
    return [line for line in output.splitlines() if PRINTED_LINE.match(line)]


def run_example(example, qvhost, work, reference, timeout, options=()):
    """Runs one example with qvhost's options; prints its line and, on a failure, what
    went wrong. True if it passed."""
    folder = work / example.name
    # A file left by an earlier version of the example would be no part of this one.
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    write_world(example, folder)
    where = f"{reference}:{example.line}"
    try:
        run = subprocess.run([str(qvhost), "world", str(folder), *options], capture_output=True, text=True,
                             errors="replace", timeout=timeout)
    except subprocess.TimeoutExpired as expired:
        output = expired.stdout or ""
        output = output.decode(errors="replace") if isinstance(output, bytes) else output
        print(f"FAIL {example.name} ({where}): no end within {timeout} s\n{output}")
        return False
    output = run.stdout + (("\n" + run.stderr) if run.stderr else "")
    actual = printed_lines(run.stdout)
    expected = [line.rstrip() for line in example.expected]
    actual = [line.rstrip() for line in actual]
    reasons = []
    if actual != expected:
        diff = difflib.unified_diff(expected, actual, "expected", "actual", lineterm="")
        reasons.append("the printed lines differ:\n" + "\n".join(diff))
    may_fail = any(ERROR_LINE.match(line) for line in expected)
    if run.returncode != 0 and not may_fail:
        reasons.append(f"qvhost exited {run.returncode}")
    if not reasons:
        print(f"ok   {example.name} ({where})")
        return True
    print(f"FAIL {example.name} ({where}): " + "; ".join(r.split("\n")[0] for r in reasons))
    for reason in reasons:
        if "\n" in reason:
            print(reason.split("\n", 1)[1])
    print(f"--- the run's full output ({folder}):\n{output}--- end of {example.name}")
    return False


def main(argv=None):
    parser = argparse.ArgumentParser(description="Runs every example of the scripting reference as a world "
                                                 "through the stand-in host and compares the lines it prints.")
    parser.add_argument("--qvhost", required=True, type=Path, help="the stand-in host to run the worlds with")
    parser.add_argument("--reference", required=True, type=Path, help="the reference, docs/SCRIPTING.md")
    parser.add_argument("--work", required=True, type=Path, help="where the world folders are written")
    parser.add_argument("--only", nargs="+", action="extend", metavar="NAME", help="run only these examples")
    parser.add_argument("--timeout", type=float, default=120, help="seconds one run may take (default 120)")
    parser.add_argument("--gc-every-frame", action="store_true",
                        help="run each world with a full collection in every VM after each frame")
    args = parser.parse_args(argv)

    examples, problems = parse_reference(args.reference.read_text())
    for name, line, reason in problems:
        print(f"MALFORMED {name} ({args.reference}:{line}): {reason}")
    unknown = []
    if args.only:
        known = {example.name for example in examples} | {name for name, _, _ in problems}
        unknown = [name for name in args.only if name not in known]
        for name in unknown:
            print(f"UNKNOWN {name}: no example of that name in {args.reference}")
        examples = [example for example in examples if example.name in args.only]

    options = ["--gc-every-frame"] if args.gc_every_frame else []
    failed = [example.name for example in examples
              if not run_example(example, args.qvhost, args.work, args.reference, args.timeout, options)]
    print(f"{len(examples)} examples run, {len(failed)} failed, {len(problems)} malformed")
    return 1 if failed or problems or unknown else 0


if __name__ == "__main__":
    sys.exit(main())
