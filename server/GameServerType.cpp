// The script class GameServer: the type of the server's own object (the globals server
// and game). Its methods take no self, so scripts call them with a dot on the server
// object; every member raises "not supported on client" outside a world server.
#include "server/GameServer.h"

#include "game/core/Game.h"
#include "game/core/Object.h"
#include "game/network/Event.h"
#include "script/Type.h"
#include "script/VM.h"

#include <lualib.h>

namespace Quorvale::Server {
namespace {

GameServer& ServerOf(lua_State* L)
{
    auto* server = dynamic_cast<GameServer*>(&Game::Of(L));
    if (server == nullptr)
        luaL_error(L, "%s", kNotSupportedOnClient);
    return *server;
}

int PushEvent(lua_State* L, const std::shared_ptr<Event>& event)
{
    PushObjectOrNil(L, event);
    return 1;
}

int SetMatchMakingPriority(lua_State* L)
{
    double priority = luaL_checknumber(L, 1);
    ServerOf(L).SetMatchMakingPriority(priority);
    return 0;
}

int GetMatchMakingPriority(lua_State* L)
{
    lua_pushnumber(L, ServerOf(L).GetMatchMakingPriority());
    return 1;
}

int GetPlayerConnected(lua_State* L)
{
    return PushEvent(L, ServerOf(L).PlayerConnected());
}

int GetPlayerDisconnected(lua_State* L)
{
    return PushEvent(L, ServerOf(L).PlayerDisconnected());
}

int GetSpectatorConnected(lua_State* L)
{
    return PushEvent(L, ServerOf(L).SpectatorConnected());
}

int GetSpectatorDisconnected(lua_State* L)
{
    return PushEvent(L, ServerOf(L).SpectatorDisconnected());
}

int GetIsLoading(lua_State* L)
{
    lua_pushboolean(L, ServerOf(L).IsLoading());
    return 1;
}

int GetSpectatorCount(lua_State* L)
{
    lua_pushinteger(L, lua_Integer(ServerOf(L).GetSpectatorIds().size()));
    return 1;
}

// The loaded scenes; the list fills once scenes can be loaded.
int GetScenes(lua_State* L)
{
    ServerOf(L);
    luaL_checkstack(L, 2, "GameServer::Getter_scenes");
    lua_createtable(L, 0, 0);
    return 1;
}

int GetSceneCount(lua_State* L)
{
    ServerOf(L);
    lua_pushinteger(L, 0);
    return 1;
}

const TypeMember gameServerMethods[] = {
    {"SetMatchMakingPriority", SetMatchMakingPriority},
    {"GetMatchMakingPriority", GetMatchMakingPriority},
    {nullptr, nullptr},
};

const TypeMember gameServerGetters[] = {
    {"PlayerConnected", GetPlayerConnected},
    {"PlayerDisconnected", GetPlayerDisconnected},
    {"SpectatorConnected", GetSpectatorConnected},
    {"SpectatorDisconnected", GetSpectatorDisconnected},
    {"isLoading", GetIsLoading},
    {"spectatorCount", GetSpectatorCount},
    {"scenes", GetScenes},
    {"sceneCount", GetSceneCount},
    {nullptr, nullptr},
};

// The result codes of the world-event service, both ways: name to number, number to name.
void RegisterEmitWorldEventError(lua_State* L)
{
    static const char* const names[] = {"None", "InternalError", "RequestThrottled", "InvalidEventError",
                                        "InvalidPayloadError"};
    lua_createtable(L, 5, 5);
    for (int i = 0; i < 5; ++i)
    {
        lua_pushinteger(L, i);
        lua_setfield(L, -2, names[i]);
        lua_pushstring(L, names[i]);
        lua_rawseti(L, -2, i);
    }
    lua_setreadonly(L, -1, true);
    Lua::NativeSetGlobal(L, "EmitWorldEventError");
}

} // namespace

void RegisterGameServerType(lua_State* L)
{
    RegisterEmitWorldEventError(L);
    Game::Register(L);
    TypeDescriptor descriptor{};
    descriptor.name = GameServer::typeName.name.c_str();
    descriptor.baseCode = Game::typeName.code;
    descriptor.methods = gameServerMethods;
    descriptor.getters = gameServerGetters;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

} // namespace Quorvale::Server
