#!/usr/bin/env python3
"""The layering check run over small source trees of its own: the includes the table
allows pass, each crossing one fails with its file and line."""

import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))

import check_layers  # noqa: E402


class CheckLayersTest(unittest.TestCase):
    def check(self, files):
        """Runs the check over a tree holding files ({path: text})."""
        with tempfile.TemporaryDirectory() as directory:
            root = Path(directory)
            for path, text in files.items():
                (root / path).parent.mkdir(parents=True, exist_ok=True)
                (root / path).write_text(text)
            return check_layers.check(root)

    def test_includes_along_the_direction_pass(self):
        files = {
            "schema/Wire.h": '#include "schema/Id96.h"\n#include "flatbuffers/flatbuffers.h"\n',
            "script/VM.cpp": '#include "script/VM.h"\n#include "schema/Profiler_generated.h"\n#include "lstate.h"\n',
            "game/Game.cpp": '#include "script/VM.h"\n#include "schema/Wire.h"\n#include <Luau/Ast.h>\n',
            "server/rpc/Call.cpp": '#include "game/core/Game.h"\n#include "script/VM.h"\n',
            "server/Server.cpp": '#include "server/rpc/Call.h"\n#include "game/core/Game.h"\n',
            "tests/server/rpc/CallTest.cpp": '#include "server/rpc/Call.h"\n#include "tests/server/ServerHost.h"\n',
            "client/Client.cpp": '#include "game/core/Game.h"\n#include "quorvale/quorvale.h"\n',
            "kernels/standin/Jobs.cpp": '#include "kernels/JobRecords.h"\n',
            "tools/qvhost/main.cpp": '#include "quorvale/quorvale.h"\n#include "tools/qvhost/WorldHost.h"\n',
            "tools/qvhost/Envelopes.h": '#include "schema/ServerEnvelope_generated.h"\n',
            "tools/qvhost/WorldHost.cpp": '#include "tools/worldpack/WorldFolder.h"\n',
        }
        self.assertEqual(self.check(files), [])

    def test_each_crossing_include_is_named_by_file_and_line(self):
        cases = [
            ("schema/WireBuilder.h", '#include "script/Id96.h"'),
            ("script/HeapSnapshot.cpp", '#include "game/core/Game.h"'),
            ("script/Type.cpp", "#include <game/Object.h>"),
            ("game/Game.cpp", '  #  include "server/GameServer.h"'),
            ("game/math/Mathf.cpp", '#include "game/core/Game.h"'),
            ("game/core/Game.h", '#include "game/network/Player.h"'),
            ("game/Event.cpp", '#include "client/Client.h"'),
            ("server/rpc/Call.cpp", '#include "server/GameServer.h"'),
            ("tests/server/rpc/TestService.cpp", '#include "server/GameServer.h"'),
            ("tests/server/rpc/TestService.cpp", '#include "tests/server/TreeWorld.h"'),
            ("client/Client.cpp", '#include "server/GameServer.h"'),
            ("kernels/Dispatch.cpp", '#include "script/VM.h"'),
            ("launcher/Launcher.cpp", '#include "tests/launcher/RecordingPlatform.h"'),
            ("tools/qvhost/main.cpp", '#include "script/VM.h"'),
            ("tools/qvhost/Envelopes.cpp", '#include "schema/WireBuilder.h"'),
        ]
        for path, line in cases:
            with self.subTest(path=path, line=line):
                failures = self.check({path: "// What the file holds.\n" + line + "\n"})
                self.assertEqual(len(failures), 1, failures)
                self.assertTrue(failures[0].startswith(path + ":2: "), failures[0])

    def test_the_command_fails_on_a_tree_with_one_crossing_include(self):
        with tempfile.TemporaryDirectory() as directory:
            root = Path(directory)
            (root / "game").mkdir()
            (root / "game" / "Game.cpp").write_text('#include "script/VM.h"\n')
            self.assertEqual(check_layers.main(["check_layers.py", str(root)]), 0)
            (root / "script").mkdir()
            (root / "script" / "VM.cpp").write_text('#include "game/core/Game.h"\n')
            self.assertEqual(check_layers.main(["check_layers.py", str(root)]), 1)


if __name__ == "__main__":
    unittest.main()
