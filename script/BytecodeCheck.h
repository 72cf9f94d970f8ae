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
// always keeps (results on the stack top taken by the next reader of the top). What the
// interpreter keeps itself at run time (upvalue kinds, a list's table, a loop's numbers, open
// upvalues at a return) it leaves to the run. Beyond that it says nothing of what
// well-formed code does: that is trusted as code.
std::string CheckByteCode(const char* data, size_t size);

// Whether Lua::VM::Run checks each chunk it loads. Always on for a host, which has no way to
// reach it; only the tests that show what the check prevents and the benchmarks that price
// it turn it off.
extern bool byteCodeCheckOn;

} // namespace Quorvale::Lua
