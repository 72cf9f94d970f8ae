#!/usr/bin/env python3
"""The layering check: every include of ours in a subsystem's sources must point the way
dependencies go. Prints file:line for each include that crosses, and fails if there is one.

    tools/check_layers.py [SOURCE_ROOT]

The build enforces the same direction through each subsystem's include root; this check
also covers the folders the build does not layer (kernels, launcher, the stand-in host)
and names the offending line instead of a missing header.
"""

import re
import sys
from pathlib import Path

# What each folder may include besides itself: folders (and, where only one header is
# allowed, single files), by their path from the source root. A file belongs to the
# longest folder that holds it, so server/rpc is not part of server here.
ALLOWED = {
    "schema": [],
    "script": ["schema"],
    "game": ["script", "schema"],
    # The game core's groups, each on the ones below it; game/ itself (the exports and the
    # registration of every type) sits on all four.
    "game/math": ["script", "schema"],
    "game/streams": ["game/math", "script", "schema"],
    "game/core": ["game/streams", "game/math", "script", "schema"],
    "game/network": ["game/core", "game/streams", "game/math", "script", "schema"],
    "server/rpc": ["game", "schema", "script"],
    # The request core's tests and the test service stand where a service stands: below the
    # world server, which they drive only through the host fixtures and the exports.
    "tests/server/rpc": ["server/rpc", "game", "schema", "script", "tests/support", "tests/schema",
                         "tests/server/ServerHost.h", "tests/server/BackEndLink.h", "tools/backend"],
    "server": ["server/rpc", "game", "schema", "script"],
    # The world server's groups, each on the ones below it; server/ itself (the
    # GameServer and its exports) sits on all of them and on server/rpc.
    "server/bundle": ["game", "schema", "script"],
    "server/objects": ["server/bundle", "game", "schema", "script"],
    "server/scenes": ["server/objects", "server/bundle", "game", "schema", "script"],
    "server/chat": ["server/scenes", "server/objects", "server/bundle", "game", "schema", "script"],
    "server/players": ["server/chat", "server/scenes", "server/objects", "server/bundle", "game", "schema", "script"],
    "client": ["game", "schema", "script"],
    "kernels": [],
    "launcher": [],
    # The stand-in back end speaks only the wire tables, as a back end does, and names the
    # errors it answers as scripts read them, from the services' plain error tables; a name
    # it echoes is cut as every tool cuts one.
    "tools/backend": ["tools/worldpack/PrintableText.h", "schema/ServerEnvelope_generated.h", "schema/rpc",
                      "server/rpc/ErrorByte.h",
                      "server/rpc/HTTPErrors.h", "server/rpc/InternalTicketsErrors.h",
                      "server/rpc/InventoryErrors.h", "server/rpc/LeaderboardErrors.h",
                      "server/rpc/ModerationErrors.h", "server/rpc/PaymentsErrors.h",
                      "server/rpc/StorageErrors.h", "server/rpc/WalletErrors.h"],
    # The stand-in host uses the library as a host does: through its public C header and
    # the generated wire tables; the world packer turns world folders into bundles for it,
    # the stand-in back end answers its world's requests and the stand-in engine declares
    # the engine's types to its clients.
    "tools/qvhost": ["tools/worldpack", "tools/backend", "tools/engine", "schema/GameMessage_generated.h",
                     "schema/ServerEnvelope_generated.h"],
}

# The public C header, which anyone may include.
PUBLIC = ["include/quorvale", "quorvale"]

# Include paths starting with one of these are ours; any other (flatbuffers/..., a
# Luau header) is left to the build.
OURS = {"schema", "script", "game", "server", "client", "kernels", "launcher", "tools", "tests", "bench",
        "include", "quorvale"}

SOURCE_SUFFIXES = {".h", ".hpp", ".inl", ".c", ".cc", ".cpp", ".S"}
INCLUDE = re.compile(r'^\s*#\s*include\s*["<]([^">]+)[">]')


def covers(entry, path):
    """Whether an entry of the table (a folder or one file) covers an include path."""
    return path == entry or path.startswith(entry + "/")


def owner_of(relative):
    owners = [folder for folder in ALLOWED if covers(folder, relative)]
    return max(owners, key=len) if owners else None


def is_allowed(owner, included):
    if included.split("/", 1)[0] not in OURS:
        return True
    return any(covers(entry, included) for entry in [owner, *ALLOWED[owner], *PUBLIC])


def check(root):
    """Returns one message per crossing include under root, in file order."""
    failures = []
    for folder in sorted(ALLOWED):
        base = root / folder
        if not base.is_dir():
            continue
        for file in sorted(base.rglob("*")):
            if file.suffix not in SOURCE_SUFFIXES or not file.is_file():
                continue
            relative = file.relative_to(root).as_posix()
            owner = owner_of(relative)
            if owner != folder:
                continue  # a nested folder of its own is checked under its own rules
            lines = file.read_text(encoding="utf-8", errors="replace").splitlines()
            for number, line in enumerate(lines, start=1):
                match = INCLUDE.match(line)
                if match and not is_allowed(owner, match.group(1)):
                    allowed = ", ".join(ALLOWED[owner]) or "nothing of ours"
                    failures.append(f'{relative}:{number}: {owner} may not include "{match.group(1)}" '
                                    f"(it may use {allowed})")
    return failures


def main(arguments):
    root = Path(arguments[1]) if len(arguments) > 1 else Path(__file__).resolve().parent.parent
    if not root.is_dir():
        print(f"{root}: not a folder", file=sys.stderr)
        return 2
    failures = check(root)
    for failure in failures:
        print(failure)
    if failures:
        print(f"{len(failures)} include(s) against the layering", file=sys.stderr)
        return 1
    print("the includes keep the layering")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
