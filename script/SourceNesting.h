// How deep Luau's parser and compiler will recurse for a text, found before either runs:
// both recurse once for each level the text nests (a bracket, a block, a chain of
// operators or suffixes), with no look at the stack, so a text nested deeper than the
// stack below the call can take is refused before it is read.
#pragma once

#include <cstddef>

namespace Quorvale::Lua {

// The compile error of a text nested too deep for the stack: the levels the stack allows.
inline constexpr const char* kSourceNestsTooDeep =
    "C stack overflow: the code nests deeper than the %d levels the stack below the call allows";

struct SourceNesting
{
    // An upper bound on the levels Luau recurses for the text, counted up to the limit
    // asked for and one past it.
    int depth = 0;
    // The line (from 1) where depth was reached.
    int line = 0;
    // Whether a reserved word other than nil, true and false was met; the scan stops there
    // when asked to.
    bool reservedWord = false;
};

// Reads source with Luau's lexer, so that brackets and words inside strings and comments
// do not count, and stops once the depth passes limit (or, with stopAtReservedWord, at the
// first reserved word other than nil, true and false).
SourceNesting ScanNesting(const char* source, size_t size, int limit, bool stopAtReservedWord = false);

// luau_compile with default options, malloc'ed as luau_compile gives it, or where source
// nests deeper than the stack below the call leaves room to compile, bytecode encoding
// that as a compile error the way the compiler encodes its own (a zero byte, then
// ":LINE: message"), so that it surfaces where the code is loaded. Null when memory runs
// out.
char* CompileWithinStack(const char* source, size_t size, size_t* outSize);

} // namespace Quorvale::Lua
