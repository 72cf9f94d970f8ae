// The export toolkit every export family shares, below the game: running an export's
// native work protected on a VM. The guard around every body is script/Export.h; the
// game-aware helpers build on this in game/ExportSupport.h.
#pragma once

#include "script/Export.h"
#include "script/VM.h"

#include <lua.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace Quorvale::Lua {

// Host mistakes the exports refuse (logged, and recorded for the calling script).
inline constexpr const char* kIndexOutOfRange = "stack index %d is out of range";
inline constexpr const char* kCountOutOfRange = "count %d is out of range";
inline constexpr const char* kStackIsFull = "no room on the stack for %d more values";
inline constexpr const char* kNullArgument = "null %s";

} // namespace Quorvale::Lua

namespace Quorvale::Exports {

// A host mistake: the guard logs it and the export gives its failure value.
template <class Value> [[noreturn]] void Refuse(const char* format, Value value)
{
    char text[128];
    std::snprintf(text, sizeof(text), format, value);
    throw std::invalid_argument(text);
}

// The top count values are there to be taken.
inline void NeedValues(lua_State* L, int32_t count)
{
    if (count < 0 || count > lua_gettop(L))
        Refuse(Lua::kCountOutOfRange, count);
}

template <class Pointer> void NeedPointer(Pointer* pointer, const char* what)
{
    if (pointer == nullptr)
        Refuse(Lua::kNullArgument, what);
}

// Runs body(L) protected on L's VM; false when it raised (and the error was logged, and
// is pending for the calling script). The body finds its arguments from the top: a
// traceback handler may sit below them.
// Only the exports the interface names as protected calls store their status (pending);
// every other one records a failure and never clears one.
template <class Body>
bool RunProtected(lua_State* L, int32_t nargs, int32_t nresults, Body&& body,
                  Lua::PendingStatus pending = Lua::PendingStatus::RecordFailure)
{
    return Lua::VM::FromState(L).Protected(L, nargs, nresults, body, pending) == LUA_OK;
}

// The same for work that leaves no results.
template <class Body> bool RunProtected(lua_State* L, int32_t nargs, Body&& body)
{
    return RunProtected(L, nargs, 0, body);
}

} // namespace Quorvale::Exports
