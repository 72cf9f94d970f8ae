// Building the services' enum globals.
#include "server/rpc/EnumTable.h"

#include "script/Type.h"

#include <lualib.h>

namespace Quorvale::Server::RPC {
namespace {

// Builds the table on the stack, then pops it into the global. For names {"A", "B"} a two-way
// table holds A = 0, B = 1, [0] = "A" and [1] = "B". A name given twice keeps its later number.
void RegisterEnum(lua_State* L, const char* name, std::span<const char* const> names, bool twoWay)
{
    int count = int(names.size());
    // Two slots: the table, plus the one value each lua_setfield or lua_rawseti pops.
    luaL_checkstack(L, 2, name);
    lua_createtable(L, twoWay ? count : 0, count);
    for (int i = 0; i < count; ++i)
    {
        lua_pushinteger(L, i);
        lua_setfield(L, -2, names[i]);
        if (!twoWay)
            continue;
        lua_pushstring(L, names[i]);
        lua_rawseti(L, -2, i);
    }
    // Made read-only before it becomes a global, so no script can change the enum.
    lua_setreadonly(L, -1, true);
    Lua::NativeSetGlobal(L, name);
}

} // namespace

void RegisterTwoWayEnum(lua_State* L, const char* name, std::span<const char* const> names)
{
    RegisterEnum(L, name, names, true);
}

void RegisterOneWayEnum(lua_State* L, const char* name, std::span<const char* const> names)
{
    RegisterEnum(L, name, names, false);
}

} // namespace Quorvale::Server::RPC
