// Lua::CheckByteCode: the check every chunk passes before Luau's loader sees it.
#pragma once

#include <cstddef>
#include <string>

namespace Quorvale::Lua {

// Why the loader must not be given these bytes, or an empty text when it may. A chunk whose
// first byte is 0 (a compile error the compiler encodes) passes: the loader reports it.
//
// Luau's loader and interpreter trust their input, so bytes no compiler wrote can make either
// read or write outside its bounds. The check walks the chunk exactly as the loader reads it
// and each instruction as the interpreter decodes it, and refuses whatever either would take
// past a bound, and the orders of instructions the interpreter counts on that compiled code
// always keeps: results on the stack top taken by the next reader of the top (inside that
// hand-off, a fast call only when its own CALL takes them), a fast call's skip landing on the
// first CALL after it with no RETURN or SETLIST between, no jump back to a vararg function's
// PREPVARARGS (which moves the frame each time it runs), and definite assignment: no
// register read before every path to it has written it, a call leaving written only its
// results below its frame (Luau never clears a frame's registers, so an unwritten one holds
// what a callee or the host left there). What the interpreter keeps itself
// at run time it leaves to the run: upvalue kinds, a list's table, a numeric loop's numbers
// and a generic loop's state, open upvalues at a return, and no frame made (by a call, a
// metamethod, an iterator or the host) with its function in a captured register. With
// both, a chunk that passes can do what a world's scripts can, and no more: beyond that the
// check says nothing of what well-formed code does, which is trusted as code.
std::string CheckByteCode(const char* data, size_t size);

// Whether Lua::VM::Run checks each chunk it loads. Always on for a host, which has no way to
// reach it; only the tests that show what the check prevents and the benchmarks that price
// it turn it off.
extern bool byteCodeCheckOn;

} // namespace Quorvale::Lua
