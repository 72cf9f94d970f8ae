#!/usr/bin/env python3
"""The shared library loads at run time into a host that has no static TLS to spare: its
dynamic section carries no STATIC_TLS flag, and dlopen succeeds with glibc's optional static
TLS set to none. Once loaded, a compile runs its stack checks through the thread-local limit
the library then reads dynamically: a text nested past any stack gives its compile error.

    LoadsInAnyHost.py --library PATH --readelf PATH
"""

import argparse
import os
import subprocess
import sys

# Run in a process of its own, with the tunable set before the loader starts.
HOST = r"""
import ctypes, sys, threading

class ByteCode(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("size", ctypes.c_int32), ("chunkName", ctypes.c_char_p)]

library = ctypes.CDLL(sys.argv[1])
library.qv_Lua_Compile.restype = ctypes.POINTER(ByteCode)
library.qv_Lua_Compile.argtypes = [ctypes.c_char_p]
library.qv_Lua_FreeByteCode.argtypes = [ctypes.POINTER(ByteCode)]

def compile(text):
    code = library.qv_Lua_Compile(text.encode())
    if not code:
        return None
    data = ctypes.string_at(code.contents.data, code.contents.size)
    library.qv_Lua_FreeByteCode(code)
    return data

failures = []

def run():
    plain = compile("return 1")
    if plain is None or plain[:1] == b"\0":
        failures.append("a plain text did not compile: " + repr(plain))
    deep = compile("local x = " + "f(" * 40 + "1" + (")" + "()" * 900) * 40)
    if deep is None or not (deep[:1] == b"\0" and b"C stack overflow" in deep):
        failures.append("a text nested past the stack gave " + repr(deep and deep[:80]))

# On a thread of 1 MiB, past which chains of calls in the first arguments of chains of calls
# nest (Luau alone would run off an 8 MiB stack).
threading.stack_size(1 << 20)
thread = threading.Thread(target=run)
thread.start()
thread.join()
sys.exit("; ".join(failures) if failures else 0)
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", required=True)
    parser.add_argument("--readelf", required=True)
    options = parser.parse_args()
    failed = False

    dynamic = subprocess.run([options.readelf, "-d", options.library], stdout=subprocess.PIPE, check=True,
                             universal_newlines=True).stdout
    flags = [line.strip() for line in dynamic.splitlines() if "(FLAGS)" in line]
    if any("STATIC_TLS" in line for line in flags):
        failed = True
        print(f"the library is flagged STATIC_TLS: {flags}")

    environment = dict(os.environ, GLIBC_TUNABLES="glibc.rtld.optional_static_tls=0")
    done = subprocess.run([sys.executable, "-c", HOST, options.library], env=environment, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, universal_newlines=True, timeout=120)
    if done.returncode != 0:
        failed = True
        print(f"loading the library with no static TLS to spare failed ({done.returncode}): {done.stdout}")
    if failed:
        sys.exit(1)


if __name__ == "__main__":
    main()
