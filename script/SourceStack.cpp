// Compiling within the stack below the call: the compile's own check of the stack does the rest.
#include "script/SourceStack.h"

#include <luacode.h>

namespace Quorvale::Lua {

char* CompileWithinStack(const char* source, size_t size, size_t* outSize)
{
    SourceStackScope scope;
    return luau_compile(source, size, nullptr, outSize);
}

} // namespace Quorvale::Lua
