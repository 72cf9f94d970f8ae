// How much native stack Luau's parser and compiler will take for a text, found before
// either runs: both recurse for each level the text nests (a bracket, a block, each link
// of a chain of operators or suffixes, which Luau builds as a tree as deep as the chain
// is long), with no look at the stack, so a text that needs more stack than lies below the
// call is refused before it is read.
#pragma once

#include "script/NativeStack.h"

#include <cstddef>
#include <cstdint>

namespace Quorvale::Lua {

// The compile and parse error of a text nested too deep for the stack: the levels the
// stack allows, counted in the heaviest level there is (a function in a function).
inline constexpr const char* kSourceNestsTooDeep =
    "C stack overflow: the code nests deeper than the %d levels the stack below the call allows";

// What each kind of level takes of the stack, in bytes.
struct NestingCosts
{
    // A function in a function.
    uint64_t function = 0;
    // A for loop.
    uint64_t loop = 0;
    // Any other block statement (do, while, repeat, if); an if expression takes a loop's.
    uint64_t block = 0;
    // A bracket: parentheses, a table, an argument list, an interpolation.
    uint64_t bracket = 0;
    // One link of a chain of operators, binary or unary.
    uint64_t link = 0;
    // One suffix of a chain: a call, index, field, method, type instantiation.
    uint64_t suffix = 0;
    // An index's or a key's brackets; type parameters' brackets.
    uint64_t index = 0;
    uint64_t angle = 0;
    // An elseif branch of an if statement.
    uint64_t branch = 0;
    // The first levels of any text.
    uint64_t base = 0;
};

// What Luau's parser and compiler, and a walk of the tree, take for each level of code
// (a function in a function: kCompileLevelCost, NativeStack.h), measured in each build as
// a text's depth rises, with a tenth or more to spare, and for the first levels of any
// text (8 and 14 KiB in the release and sanitizer builds). An unoptimised build's are
// taken at about twice the release build's.
#if defined(__SANITIZE_ADDRESS__)
#define QV_SOURCE_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_SOURCE_SANITIZER 1
#endif
#endif
#if (defined(__GNUC__) && !defined(__OPTIMIZE__)) || (defined(_MSC_VER) && defined(_DEBUG))
inline constexpr NestingCosts kCompileCosts{kCompileLevelCost, 1536, 1024, 1792, 768, 768, 384, 768, 512, 16 * kCompileLevelCost};
inline constexpr NestingCosts kParseCosts{kCompileLevelCost, 1536, 960, 1792, 768, 256, 1024, 1280, 512, 16 * kCompileLevelCost};
#elif defined(QV_SOURCE_SANITIZER)
inline constexpr NestingCosts kCompileCosts{kCompileLevelCost, 3328, 2176, 3584, 2304, 2304, 1152, 2304, 1024, 24 << 10};
inline constexpr NestingCosts kParseCosts{kCompileLevelCost, 3328, 2048, 3584, 2304, 640, 2304, 2560, 1024, 24 << 10};
#else
inline constexpr NestingCosts kCompileCosts{kCompileLevelCost, 768, 480, 896, 384, 384, 192, 384, 256, 12 << 10};
inline constexpr NestingCosts kParseCosts{kCompileLevelCost, 768, 448, 896, 384, 160, 384, 640, 256, 12 << 10};
#endif
#undef QV_SOURCE_SANITIZER
// kParseCosts are the parse export's: the parser and a walk of the tree, without the
// compiler, which alone recurses once for each suffix of a chain.
// The same for a literal, whose parse runs nothing below it.
inline constexpr NestingCosts kLiteralCosts{kParserLevelCost,      kParserLevelCost,       kParserLevelCost,
                                            kParserLevelCost,      kCompileCosts.link,     kCompileCosts.suffix,
                                            kCompileCosts.index,   kCompileCosts.angle,    kCompileCosts.branch,
                                            16 * kParserLevelCost};

struct SourceNesting
{
    // An upper bound on the stack Luau takes for the text, counted up to the limit asked
    // for and past it.
    uint64_t cost = 0;
    // Where cost was reached (or passed the limit): the line and column, both from 0.
    int line = 0;
    int column = 0;
    // Whether a reserved word other than nil, true and false was met; the scan stops there
    // when asked to.
    bool reservedWord = false;
};

// Reads source with Luau's lexer, so that brackets and words inside strings and comments
// do not count, following how Luau's parser nests what it reads (operator precedence,
// chains of suffixes, blocks), and stops once the cost passes limit (or, with
// stopAtReservedWord, at the first reserved word other than nil, true and false).
SourceNesting ScanNesting(const char* source, size_t size, const NestingCosts& costs, uint64_t limit,
                          bool stopAtReservedWord = false);

// Whether Luau may parse and compile source below the calling frame, nothing else running
// below it; where it may not, message receives the error's text and nesting where the scan
// stopped.
bool SourceFitsStack(const char* source, size_t size, const NestingCosts& costs, SourceNesting& nesting, char* message,
                     size_t messageSize);

// luau_compile with default options, malloc'ed as luau_compile gives it, or where source
// nests deeper than the stack below the call leaves room to compile, bytecode encoding
// that as a compile error the way the compiler encodes its own (a zero byte, then
// ":LINE: message"), so that it surfaces where the code is loaded. Null when memory runs
// out.
char* CompileWithinStack(const char* source, size_t size, size_t* outSize);

} // namespace Quorvale::Lua
