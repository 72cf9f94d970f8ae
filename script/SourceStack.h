// Luau's parser, its compiler and the tree's visit functions check the native stack where
// they recurse, against a limit for the calling thread, and past it give their own error,
// "C stack overflow", at the node they are at (our patch to Luau). Every call of ours into
// them sets the limit first, as deep as the stack below allows (SourceStackLimitAt).
#pragma once

#include "script/NativeStack.h"

#include <Luau/NativeStack.h>

#include <cstddef>
#include <string>

namespace Quorvale::Lua {

// Sets Luau's limit for the calling thread from where it stands, for its lifetime.
class SourceStackScope
{
public:
    SourceStackScope()
        : scope(SourceStackLimitAt(NativeStackPosition()))
    {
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

} // namespace Quorvale::Lua
