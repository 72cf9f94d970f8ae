// Luau's parser, its compiler and the tree's visit functions check the native stack where
// they recurse, against a limit for the calling thread, and past it give their own error,
// "C stack overflow", at the node they are at (our patch to Luau). Every call of ours into
// them sets the limit first, as deep as the stack below allows (SourceStackLimitAt): a
// compile through CompileWithinStack, a parse and a walk of the tree through
// ParseAndWalkWithinStack.
#pragma once

#include "script/NativeStack.h"

#include <Luau/Allocator.h>
#include <Luau/Lexer.h>
#include <Luau/NativeStack.h>
#include <Luau/ParseResult.h>
#include <Luau/Parser.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Quorvale::Lua {

// Sets Luau's limit for the calling thread from where it stands, for its lifetime, and
// gives Luau the handler for the calls that begin where none is set.
class SourceStackScope
{
public:
    SourceStackScope()
        : scope(SourceStackLimitAt(NativeStackPosition()))
    {
        InstallSourceStackLimitHandler();
    }

private:
    Luau::NativeStackLimitScope scope;
};

// Whether message is the error Luau gives past the stack's limit.
inline bool IsSourceStackOverflow(const std::string& message)
{
    return message == Luau::kNativeStackOverflow;
}

// luau_compile with default options within the stack below the call: malloc'ed as
// luau_compile gives it, a text nested too deep for the stack encoded as the compiler's
// own error (a zero byte, then ":LINE: C stack overflow..."). Null when memory runs out.
char* CompileWithinStack(const char* source, size_t size, size_t* outSize);

// What a parse and walk within the stack came to: the parser's errors, or the one error of
// a walk that the stack's limit cut short; none when the text parsed and the walk ran whole.
struct SourceWalk
{
    std::vector<Luau::ParseError> errors;

    // Whether the stack's limit, rather than the text, ended the parse or the walk.
    bool TooDeepForTheStack() const
    {
        for (const Luau::ParseError& error : errors)
            if (IsSourceStackOverflow(error.getMessage()))
                return true;
        return false;
    }
};

// Parses source with Luau's parser and, when it parses, calls walk(const Luau::ParseResult&),
// both within the stack below the call. A walk of the tree (Luau's visit functions, or a
// recursion of ours that checks the stack as they do) raises Luau's error where it reaches
// the stack's limit; that error is the result's, never an exception thrown on. The tree
// lives only for the call: walk keeps what it needs of it.
template <typename Walk>
SourceWalk ParseAndWalkWithinStack(std::string_view source, Walk&& walk)
{
    SourceStackScope scope;
    Luau::Allocator allocator;
    Luau::AstNameTable names(allocator);
    Luau::ParseResult parsed = Luau::Parser::parse(source.data(), source.size(), names, allocator);
    if (!parsed.errors.empty())
        return {std::move(parsed.errors)};
    try
    {
        walk(std::as_const(parsed));
    }
    catch (const Luau::ParseError& error)
    {
        return {{error}};
    }
    return {};
}

} // namespace Quorvale::Lua
