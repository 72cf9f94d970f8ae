// ValueStreamContext: the attachment of a game's context to its Luau state.
#include "game/streams/ValueStreamContext.h"

#include <lualib.h>

namespace Quorvale {

namespace {

// Kept in the registry, which every thread of the state shares and scripts cannot reach.
constexpr const char* kContextKey = "__valueStreamContext";

} // namespace

void ValueStreamContext::Attach(lua_State* L, ValueStreamContext* context)
{
    luaL_checkstack(L, 1, kContextKey);
    if (context != nullptr)
        lua_pushlightuserdata(L, context);
    else
        lua_pushnil(L);
    lua_setfield(L, LUA_REGISTRYINDEX, kContextKey);
}

ValueStreamContext& ValueStreamContext::FromState(lua_State* L)
{
    luaL_checkstack(L, 1, kContextKey);
    lua_rawgetfield(L, LUA_REGISTRYINDEX, kContextKey);
    void* context = lua_tolightuserdata(L, -1);
    lua_pop(L, 1);
    if (context == nullptr)
        luaL_error(L, "%s", kMissingValueStreamContext);
    return *static_cast<ValueStreamContext*>(context);
}

} // namespace Quorvale
