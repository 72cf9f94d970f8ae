// The script type Time: four static getters over the running game's time block.
#include "game/core/Time.h"

#include "game/core/Game.h"
#include "script/Type.h"
#include "script/VM.h"

#include <lualib.h>

namespace Quorvale {

namespace {

// Each getter goes through here to the time block of the game bound to L, so a script reads the
// values as they stand at the moment of the call.
ServerTimeEstimator& TimeOf(lua_State* L)
{
    return Game::Of(L).Time();
}

int GetDeltaTime(lua_State* L)
{
    lua_pushnumber(L, TimeOf(L).deltaTime);
    return 1;
}

int GetFixedDeltaTime(lua_State* L)
{
    lua_pushnumber(L, TimeOf(L).fixedDeltaTime);
    return 1;
}

int GetTime(lua_State* L)
{
    lua_pushnumber(L, TimeOf(L).time);
    return 1;
}

int GetServerTime(lua_State* L)
{
    lua_pushnumber(L, TimeOf(L).serverTime);
    return 1;
}

// Only static getters are registered, with no setters, so scripts can read the time block but not
// change it; like every member table here, it ends with a null pair.
const TypeMember timeStaticGetters[] = {
    {"deltaTime", GetDeltaTime},
    {"fixedDeltaTime", GetFixedDeltaTime},
    {"time", GetTime},
    {"serverTime", GetServerTime},
    {nullptr, nullptr},
};

} // namespace

void RegisterTimeType(lua_State* L)
{
    TypeDescriptor descriptor{};
    descriptor.name = "Time";
    descriptor.staticGetters = timeStaticGetters;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

} // namespace Quorvale
