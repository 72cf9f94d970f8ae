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
    // An if expression (its first if; an elseif in it takes a branch's or a suffix's).
    uint64_t ifExpression = 0;
    // A function type's arrow, through which the parser recurses into the return type.
    uint64_t arrow = 0;
    // A unary operator, which the parser recurses into as no left-associative binary
    // operator makes it.
    uint64_t unary = 0;
    // An elseif of an if expression: an if expression nested in the else branch.
    uint64_t elseIfExpression = 0;
    // What a field's table type takes beside its braces.
    uint64_t typeField = 0;
    // A call's argument list in parentheses, its brackets and its link of the chain.
    uint64_t arguments = 0;
};

// What Luau's parser and compiler, and a walk of the tree, take for each level of code
// (a function in a function: kCompileLevelCost, NativeStack.h), measured in each build
// (unoptimised, AddressSanitizer, release) as a text's depth rises, with a tenth or more
// to spare, and for the first levels of any text (8 and 14 KiB in the release and
// sanitizer builds).
#if defined(__SANITIZE_ADDRESS__)
#define QV_SOURCE_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_SOURCE_SANITIZER 1
#endif
#endif
#if (defined(__GNUC__) && !defined(__OPTIMIZE__)) || (defined(_MSC_VER) && defined(_DEBUG))
inline constexpr NestingCosts kCompileCosts{
    .function = kCompileLevelCost, .loop = 1792, .block = 1152, .bracket = 1536, .link = 1280, .suffix = 1280,
    .index = 384, .angle = 384, .branch = 768, .base = 6 * kCompileLevelCost, .ifExpression = 1536, .arrow = 1280,
    .unary = 1280, .elseIfExpression = 1280, .typeField = 1280, .arguments = 2176};
inline constexpr NestingCosts kParseCosts{
    .function = kCompileLevelCost, .loop = 1792, .block = 1152, .bracket = 1536, .link = 384, .suffix = 192,
    .index = 768, .angle = 1280, .branch = 448, .base = 6 * kCompileLevelCost, .ifExpression = 1024, .arrow = 1280,
    .unary = 384, .elseIfExpression = 384, .typeField = 1024, .arguments = 1728};
#elif defined(QV_SOURCE_SANITIZER)
inline constexpr NestingCosts kCompileCosts{
    .function = kCompileLevelCost, .loop = 3328, .block = 2176, .bracket = 3584, .link = 2304, .suffix = 2304,
    .index = 1152, .angle = 1280, .branch = 1024, .base = 16 << 10, .ifExpression = 2560, .arrow = 2560,
    .unary = 2304, .elseIfExpression = 2304,
    .typeField = 2304, .arguments = 5888};
inline constexpr NestingCosts kParseCosts{
    .function = kCompileLevelCost, .loop = 3328, .block = 2048, .bracket = 3584, .link = 384, .suffix = 192,
    .index = 2304, .angle = 2560, .branch = 768, .base = 16 << 10, .ifExpression = 2560, .arrow = 2560, .unary = 640,
    .elseIfExpression = 448, .typeField = 1536, .arguments = 3776};
#else
inline constexpr NestingCosts kCompileCosts{
    .function = kCompileLevelCost, .loop = 768, .block = 480, .bracket = 896, .link = 384, .suffix = 384,
    .index = 192, .angle = 384, .branch = 256, .base = 12 << 10, .ifExpression = 768, .arrow = 640, .unary = 384,
    .elseIfExpression = 384, .typeField = 384, .arguments = 1280};
inline constexpr NestingCosts kParseCosts{
    .function = kCompileLevelCost, .loop = 768, .block = 448, .bracket = 896, .link = 384, .suffix = 160,
    .index = 384, .angle = 640, .branch = 256, .base = 12 << 10, .ifExpression = 768, .arrow = 640, .unary = 384,
    .elseIfExpression = 256, .typeField = 160, .arguments = 1056};
#endif
#undef QV_SOURCE_SANITIZER
// kParseCosts are the parse export's: the parser and a walk of the tree, without the
// compiler, which alone recurses once for each suffix of a chain.
// The same for a literal, whose parse runs nothing below it.
inline constexpr NestingCosts kLiteralCosts{
    .function = kParserLevelCost, .loop = kParserLevelCost, .block = kParserLevelCost, .bracket = kParserLevelCost,
    .link = kCompileCosts.link, .suffix = kCompileCosts.suffix, .index = kCompileCosts.index,
    .angle = kCompileCosts.angle, .branch = kCompileCosts.branch, .base = 16 * kParserLevelCost,
    .ifExpression = kCompileCosts.ifExpression, .arrow = kCompileCosts.arrow, .unary = kCompileCosts.unary,
    .elseIfExpression = kCompileCosts.elseIfExpression, .typeField = kCompileCosts.typeField,
    .arguments = kParserLevelCost + kCompileCosts.suffix};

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
