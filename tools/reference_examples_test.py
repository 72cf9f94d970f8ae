#!/usr/bin/env python3
"""The reference's example runner on references of its own: malformed examples are refused
with their reason, an example's world folder has its scripts in the right places, and a
run is judged by its printed lines and its exit status (against a stand-in for qvhost)."""

import contextlib
import io
import json
import sys
import tempfile
import textwrap
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))

import reference_examples  # noqa: E402

FENCE = "```"


def block(kind, text):
    return f"{FENCE}{kind}\n{textwrap.dedent(text).strip()}\n{FENCE}\n"


def example(name, *blocks):
    return f"<!-- example: {name} -->\n" + "".join(blocks)


ROUND_TRIP = example(
    "round-trip",
    block("lua", """
        -- server: Pinger
        print("server")
    """),
    "Prose between the blocks.\n",
    block("lua", """
        -- client: Pinger
        print("client")
    """),
    "It prints:\n",
    block("text", """
        [server] server
        [client 1] client
    """),
)


class ParsingTest(unittest.TestCase):
    def test_malformed_examples_are_refused_with_their_reason(self):
        server = block("lua", "-- server: A\nprint(1)")
        text = block("text", "[server] 1")
        cases = [
            ("unknown role", example("a", block("lua", "-- host: A"), text), "unknown role"),
            ("no role line", example("a", block("lua", "print(1)"), text), "unknown role"),
            ("client in a prefab", example("a", block("lua", "-- client: A in prefab P"), text), "not to a prefab"),
            ("missing text block", example("a", server), "missing text block"),
            ("next example before text", example("a", server) + example("b", server, text), "missing text block"),
            ("class used twice", example("a", server, server, text), "name A is used twice"),
            ("scene and prefab share a name",
             example("a", block("lua", "-- server: A in S"), block("lua", "-- server: B in prefab S"), text),
             "name S is used twice"),
            ("a second scenario", example("a", server, block("json", "{}"), block("json", "{}"), text),
             "second json block"),
            ("scenario not JSON", example("a", server, block("json", "{ frames: 3 }"), text), "not valid JSON"),
            ("other block kind", example("a", server, block("sh", "ls"), text), "only lua, json and text"),
            ("no script", example("a", text), "no lua block"),
            ("name not lowercase words", example("Round_Trip", server, text), "lowercase words"),
            ("block never closed", example("a", server, "```text\n[server] 1\n"), "never closed"),
            ("the world scene named", example("a", block("lua", "-- server: A in Example"), text), "world scene"),
            ("a character outside a prefab", example("a", block("lua", "-- server: A in S with Character"), text),
             "only a prefab's root"),
            ("a client module", example("a", block("lua", "-- client: A as module a"), text), "client script is no"),
            ("a client scriptable object", example("a", block("lua", "-- client: A as scriptable object"), text),
             "client script is no"),
            ("a scriptable object in a prefab",
             example("a", block("lua", "-- server: A in prefab P as scriptable object"), text), "belongs to no scene"),
        ]
        for title, reference, reason in cases:
            with self.subTest(title):
                examples, problems = reference_examples.parse_reference(reference)
                self.assertNotIn("a", [e.name for e in examples])
                self.assertEqual(len(problems), 1, problems)
                self.assertIn(reason, problems[0][2])

    def test_an_example_name_used_twice_is_refused_at_its_second_place(self):
        examples, problems = reference_examples.parse_reference(ROUND_TRIP + "\nMore prose.\n" + ROUND_TRIP)
        self.assertEqual([e.name for e in examples], ["round-trip"])
        self.assertEqual(len(problems), 1)
        name, line, reason = problems[0]
        self.assertEqual((name, line), ("round-trip", ROUND_TRIP.count("\n") + 3))
        self.assertIn("used twice (first at line 1)", reason)

    def test_blocks_outside_examples_are_prose(self):
        reference = block("lua", "local x = 1") + ROUND_TRIP + block("lua", "-- not an example")
        examples, problems = reference_examples.parse_reference(reference)
        self.assertEqual(problems, [])
        self.assertEqual(len(examples), 1)
        self.assertEqual(examples[0].expected, ["[server] server", "[client 1] client"])


class WorldTest(unittest.TestCase):
    def world(self, reference):
        examples, problems = reference_examples.parse_reference(reference)
        self.assertEqual(problems, [])
        files = reference_examples.world_files(examples[0])
        return files, json.loads(files["world.json"])

    def test_a_server_script_and_its_client_counterpart(self):
        files, manifest = self.world(ROUND_TRIP)
        self.assertEqual(sorted(files), ["Example.world.luau", "client/Pinger.luau", "scripts/Pinger.luau", "world.json"])
        self.assertEqual([(a["file"], a["kind"], a["path"]) for a in manifest["assets"]],
                         [("Example.world.luau", "World", "Worlds/Example.world"),
                          ("scripts/Pinger.luau", "Script", "Scripts/Pinger.script")])
        self.assertEqual(manifest["classes"], [{"name": "Pinger"}])
        self.assertEqual(manifest["clientScripts"],
                         [{"file": "client/Pinger.luau", "scene": "Example.world.luau", "networkIdInScene": 2}])
        self.assertNotIn("scenario", manifest)
        script_id = manifest["assets"][1]["id"]
        self.assertIn('OP_G("Example", "Untagged", 0, OP_P, OP_NID(), 1, OP_NID())', files["Example.world.luau"])
        self.assertIn(f'OP_B(root, OP_NID(), "{script_id}", nil, nil, 1)', files["Example.world.luau"])
        self.assertTrue(files["client/Pinger.luau"].startswith("-- client: Pinger\n"))

    def test_scenes_prefabs_and_places(self):
        reference = example(
            "places",
            block("lua", "-- server: Director"),
            block("lua", "-- server: Gate in Arena"),
            block("lua", "-- server: Lid in prefab Crate"),
            block("lua", "-- server: Keeper"),
            block("lua", "-- client: Keeper"),
            block("lua", "-- client: Watcher in Arena"),
            block("lua", "-- client: Gate in Arena"),
            block("lua", "-- client: Lounge in Hall"),
            block("json", '{ "frames": 40, "players": [ { "name": "Ada" } ] }'),
            block("text", ""),
        )
        files, manifest = self.world(reference)
        assets = {a["path"]: a for a in manifest["assets"]}
        self.assertEqual([a["path"] for a in manifest["assets"]],
                         ["Worlds/Example.world", "Scenes/Arena.scene", "Scenes/Hall.scene",
                          "Scripts/Director.script", "Scripts/Gate.script", "Scripts/Lid.script",
                          "Scripts/Keeper.script", "Prefabs/Crate.prefab"])
        self.assertEqual(len({a["id"] for a in manifest["assets"]}), len(manifest["assets"]))
        self.assertEqual(assets["Scenes/Arena.scene"]["file"], "Arena.scene.luau")
        self.assertEqual([c["name"] for c in manifest["classes"]], ["Director", "Gate", "Lid", "Keeper"])
        self.assertEqual(manifest["clientScripts"], [
            {"file": "client/Keeper.luau", "scene": "Example.world.luau", "networkIdInScene": 3},
            {"file": "client/Arena/Watcher.luau", "scene": "Arena.scene.luau"},
            {"file": "client/Arena/Gate.luau", "scene": "Arena.scene.luau", "networkIdInScene": 2},
            {"file": "client/Hall/Lounge.luau", "scene": "Hall.scene.luau"},
        ])
        self.assertEqual(manifest["scenario"], {"frames": 40, "players": [{"name": "Ada"}]})

        crate = f'{{ OP_AS("{assets["Prefabs/Crate.prefab"]["id"]}") }}'
        world = files["Example.world.luau"]
        self.assertLess(world.index(assets["Scripts/Director.script"]["id"]), world.index(assets["Scripts/Keeper.script"]["id"]))
        self.assertEqual(world.count(crate), 2)
        self.assertNotIn(assets["Scripts/Gate.script"]["id"], world)
        self.assertIn('OP_G("Arena"', files["Arena.scene.luau"])
        self.assertIn(f'"{assets["Scripts/Gate.script"]["id"]}", {crate}', files["Arena.scene.luau"])
        self.assertIn('OP_G("Hall"', files["Hall.scene.luau"])
        self.assertIn('OP_G("Crate"', files["prefabs/Crate.prefab.luau"])
        self.assertIn(f'"{assets["Scripts/Lid.script"]["id"]}", {crate}', files["prefabs/Crate.prefab.luau"])

    def test_characters_modules_and_scriptable_objects(self):
        reference = example(
            "kinds",
            block("lua", "-- server: Spawner as module spawner"),
            block("lua", "-- server: Body in prefab Avatar with Character"),
            block("lua", "-- server: Lid in prefab Crate"),
            block("lua", "-- server: Settings as scriptable object"),
            block("lua", "-- client: Spawner"),
            block("text", ""),
        )
        files, manifest = self.world(reference)
        assets = {a["path"]: a for a in manifest["assets"]}
        self.assertEqual(assets["Assets/Settings.asset"]["kind"], "ScriptableObject")
        self.assertEqual(assets["Assets/Settings.asset"]["file"], "assets/Settings.asset.luau")
        self.assertEqual(manifest["classes"], [{"name": "Spawner"}, {"name": "Body"}, {"name": "Lid"},
                                               {"name": "Settings", "scriptable": True}])
        settings_script = assets["Scripts/Settings.script"]["id"]
        self.assertIn(f'return OP_LSO("{settings_script}", nil)', files["assets/Settings.asset.luau"])
        self.assertNotIn(settings_script, files["Example.world.luau"])
        # The prefabs first, then the scriptable objects, as every behaviour's fields.
        fields = ", ".join(f'OP_AS("{assets[path]["id"]}")'
                           for path in ["Prefabs/Avatar.prefab", "Prefabs/Crate.prefab", "Assets/Settings.asset"])
        world = files["Example.world.luau"]
        self.assertIn(f'"{assets["Scripts/Spawner.script"]["id"]}", {{ {fields} }}, "spawner", 1)', world)
        # Only the character prefab's root gets one, after its behaviours' ids.
        avatar = files["prefabs/Avatar.prefab.luau"]
        self.assertLess(avatar.index("OP_B("), avatar.index("OP_C(root, OP_NID())"))
        self.assertNotIn("OP_C(", files["prefabs/Crate.prefab.luau"])
        self.assertIn(f'"{assets["Scripts/Lid.script"]["id"]}", {{ {fields} }}, nil, 1)',
                      files["prefabs/Crate.prefab.luau"])
        self.assertEqual(manifest["clientScripts"],
                         [{"file": "client/Spawner.luau", "scene": "Example.world.luau", "networkIdInScene": 2}])


class RunTest(unittest.TestCase):
    """Runs against a stand-in for qvhost that prints the given output and exits with the
    given status."""

    def run_with(self, expected, output, status, options=(), body=None):
        """body, when given, is the stand-in's own Python in place of printing output."""
        with tempfile.TemporaryDirectory() as directory:
            root = Path(directory)
            host = root / "qvhost"
            body = body or f"sys.stdout.write({output!r})\nsys.exit({status})\n"
            host.write_text(f"#!{sys.executable}\nimport sys\n{body}")
            host.chmod(0o755)
            reference = root / "SCRIPTING.md"
            reference.write_text(example("one", block("lua", "-- server: A"), block("text", expected)))
            printed = io.StringIO()
            with contextlib.redirect_stdout(printed):
                code = reference_examples.main(["--qvhost", str(host), "--reference", str(reference),
                                                "--work", str(root / "work"), *options])
            self.assertTrue((root / "work" / "one" / "world.json").is_file())
            return code, printed.getvalue()

    def test_runs_are_judged_by_their_printed_lines_and_status(self):
        output = ("[server] hello\n[client 1 host] joins at frame 0\n[client 1] hi\n[back end] answer\n"
                  "[client 1] warning: careful\n300 frames of 0.0333 s\n")
        printed = "[server] hello\n[client 1] hi\n[client 1] warning: careful"
        failing = "[server] error: boom\n"
        cases = [
            ("the printed lines match", printed, output, 0, 0),
            ("a line differs", printed.replace("hi", "ho"), output, 0, 1),
            ("a line is missing", "[server] hello", output, 0, 1),
            ("a failing run", printed, output, 1, 1),
            ("a failing run that shows its error", "[server] error: boom", failing, 1, 0),
        ]
        for title, expected, out, status, code in cases:
            with self.subTest(title):
                result, printed_text = self.run_with(expected, out, status)
                self.assertEqual(result, code, printed_text)
                if code:
                    self.assertIn("FAIL one (", printed_text)
                    self.assertIn("the run's full output", printed_text)

    def test_the_collection_option_reaches_qvhost(self):
        echo = "print('[server] options:', *sys.argv[3:])\n"
        for options, code in [([], 0), (["--gc-every-frame"], 1)]:
            with self.subTest(options=options):
                result, printed = self.run_with("[server] options:", "", 0, options, echo)
                self.assertEqual(result, code, printed)
                if code:
                    self.assertIn("+[server] options: --gc-every-frame", printed)

    def test_a_mismatch_shows_the_difference(self):
        _, printed = self.run_with("[server] hello", "[server] goodbye\n", 0)
        self.assertIn("-[server] hello\n+[server] goodbye", printed)
        self.assertIn("SCRIPTING.md:1", printed)


if __name__ == "__main__":
    unittest.main()
