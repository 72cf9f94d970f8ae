// Foreign thunks. A script calls a host function through one C closure, named after the
// member, that runs the host function in its own frame. The closure is a framed C function
// (our addition to Luau): in the debug levels it stands above a Luau frame of its own, line
// 1 of the chunk "@<key>". So what a host function sees of the stack is what a one-line
// Luau thunk would give it, without that frame pushed on every call: its own frame is a C
// function named after the member, and its caller is line 1 of the key's chunk, which is
// the position an error it reports is prefixed with and the first line of its trace.
// The closure reads __foreign[key] on every call, checks the pending status and hands
// back the results, without a table, a global lookup or a second C call.
#include "script/ForeignThunk.h"

#include "script/VM.h"

#include <lualib.h>

#include "lapi.h"
#include "lobject.h"
#include "lstate.h"
#include "ltable.h"

#include <algorithm>

namespace Quorvale::Lua {

namespace {

// The count of results unpack({results}) gives back: all of them, unless one is nil, when
// the table's border decides, found the way the table constructor would leave it.
int UnpackedCount(lua_State* L, int count)
{
    bool hasNil = false;
    for (StkId result = L->top - count; result < L->top && !hasNil; ++result)
        hasNil = ttisnil(result);
    if (!hasNil)
        return count;
    int first = lua_gettop(L) - count + 1;
    lua_checkstack(L, 2);
    lua_createtable(L, std::max(count, 1), 0);
    for (int i = 0; i < count; ++i)
    {
        lua_pushvalue(L, first + i);
        lua_rawseti(L, -2, i + 1);
    }
    int length = lua_objlen(L, -1);
    lua_settop(L, first + length - 1);
    return length;
}

// A host function as __foreign holds it: a closure that calls it as a thunk would, for a
// script that reaches the table and calls the entry itself. Its error unwinds that call and
// is not left pending for the script's next host call.
int CallHostEntry(lua_State* L)
{
    auto host = reinterpret_cast<lua_CFunction>(lua_tolightuserdata(L, lua_upvalueindex(1)));
    int count = host(L);
    ThrowIfError(L);
    return count;
}

// Every host call runs through here, and its time moved by a sixth with where the linker
// happened to place it (the same instructions, at another offset in its cache line): it
// starts a line of its own, so code changed elsewhere does not move it.
__attribute__((aligned(64))) int CallForeign(lua_State* L)
{
    // The upvalues are the __foreign table, the key and the chunk name of its frame.
    const TValue* upvalues = clvalue(L->ci->func)->c.upvals;
    const TValue* function = luaH_get(hvalue(&upvalues[0]), &upvalues[1]);
    int count = 0;
    if (iscfunction(function))
    {
        // The host function itself runs in the thunk's frame, not the entry's.
        const Closure* entry = clvalue(function);
        lua_CFunction host =
            entry->c.f == CallHostEntry ? reinterpret_cast<lua_CFunction>(pvalue(&entry->c.upvals[0])) : entry->c.f;
        count = host(L);
    }
    else
    {
        // Only the binding writes __foreign; anything but a C function is called as is.
        int base = lua_gettop(L);
        luaA_pushobject(L, function);
        lua_insert(L, 1);
        lua_call(L, base, LUA_MULTRET);
        count = lua_gettop(L);
    }
    ThrowIfError(L);
    return count < 0 ? count : UnpackedCount(L, count);
}

} // namespace

void PushForeignEntry(lua_State* L, lua_CFunction function, const char* memberName)
{
    lua_checkstack(L, 1);
    lua_pushlightuserdata(L, reinterpret_cast<void*>(function));
    lua_pushcclosure(L, CallHostEntry, memberName, 1);
}

void PushForeignThunk(lua_State* L, int foreignTable, const std::string& key, const char* memberName)
{
    foreignTable = lua_absindex(L, foreignTable);
    lua_checkstack(L, 3);
    lua_callbacks(L)->framedcfunction = CallForeign;
    std::string chunkName = "@" + key;
    lua_pushvalue(L, foreignTable);
    lua_pushlstring(L, key.data(), key.size());
    lua_pushlstring(L, chunkName.data(), chunkName.size());
    lua_pushcclosure(L, CallForeign, memberName, 3);
}

} // namespace Quorvale::Lua
