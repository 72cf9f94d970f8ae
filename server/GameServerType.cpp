// The script class GameServer: the type of the server's own object (the globals server
// and game). Its methods take no self, so scripts call them with a dot on the server
// object; every member raises "not supported on client" outside a world server.
#include "server/GameServer.h"

#include "game/core/Behaviour.h"
#include "game/core/Game.h"
#include "game/core/Object.h"
#include "game/core/ObjectChecks.h"
#include "game/core/SideGame.h"
#include "game/network/Event.h"
#include "game/network/Player.h"
#include "script/Type.h"
#include "script/VM.h"
#include "server/players/ServerPlayer.h"
#include "server/rpc/WorldEvent.h"
#include "server/scenes/Scene.h"

#include <lualib.h>

namespace Quorvale::Server {
namespace {

// Shared tail of the four event getters: PushObjectOrNil pushes the event object, or nil when the
// server holds none, and the getter reports that one value to Lua.
int PushEvent(lua_State* L, const std::shared_ptr<Event>& event)
{
    PushObjectOrNil(L, event);
    return 1;
}

int SetMatchMakingPriority(lua_State* L)
{
    // luaL_checknumber raises for an argument that is neither a number nor a numeric string. Slot
    // 1 is the first argument because these methods are called with a dot and take no self.
    double priority = luaL_checknumber(L, 1);
    SideGame<GameServer>(L).SetMatchMakingPriority(priority);
    return 0;
}

int GetMatchMakingPriority(lua_State* L)
{
    lua_pushnumber(L, SideGame<GameServer>(L).GetMatchMakingPriority());
    return 1;
}

int GetPlayerConnected(lua_State* L)
{
    return PushEvent(L, SideGame<GameServer>(L).PlayerConnected());
}

int GetPlayerDisconnected(lua_State* L)
{
    return PushEvent(L, SideGame<GameServer>(L).PlayerDisconnected());
}

int GetSpectatorConnected(lua_State* L)
{
    return PushEvent(L, SideGame<GameServer>(L).SpectatorConnected());
}

int GetSpectatorDisconnected(lua_State* L)
{
    return PushEvent(L, SideGame<GameServer>(L).SpectatorDisconnected());
}

int GetIsLoading(lua_State* L)
{
    lua_pushboolean(L, SideGame<GameServer>(L).IsLoading());
    return 1;
}

int GetSpectatorCount(lua_State* L)
{
    // The count is the size of the stored id list as it stands, while SetSpectatorScene skips
    // repeats of an id in that same list.
    lua_pushinteger(L, lua_Integer(SideGame<GameServer>(L).GetSpectatorIds().size()));
    return 1;
}

// The scenes scripts loaded, in load order; never the world scene.
int GetScenes(lua_State* L)
{
    GameServer& server = SideGame<GameServer>(L);
    // Two slots are needed: one for the new table, and one for each scene while it waits for
    // lua_rawseti to pop it.
    luaL_checkstack(L, 2, "GameServer::Getter_scenes");
    const std::vector<std::shared_ptr<Scene>>& scenes = server.GetScenes();
    // The array part is sized up front to the scene count, so three scenes fill keys 1, 2 and 3
    // without the table growing.
    lua_createtable(L, int(scenes.size()), 0);
    // Lua arrays start at 1, so the first scene in load order lands at key 1.
    int index = 1;
    for (const std::shared_ptr<Scene>& scene : scenes)
    {
        scene->Push(L, false);
        lua_rawseti(L, -2, index++);
    }
    return 1;
}

int GetSceneCount(lua_State* L)
{
    // This always equals the length of the table the scenes getter builds, since both read the
    // same list.
    lua_pushinteger(L, lua_Integer(SideGame<GameServer>(L).GetScenes().size()));
    return 1;
}

// The scene at index, or none (no error) for anything else.
std::shared_ptr<Scene> ToScene(lua_State* L, int index)
{
    return ObjectAs<Scene>(GetObjectArg(L, index));
}

int GetSpectatorScene(lua_State* L)
{
    PushObjectOrNil(L, SideGame<GameServer>(L).GetSpectatorScene());
    return 1;
}

int SetSpectatorScene(lua_State* L)
{
    // Slot 1 is the server object and slot 2 the assigned value. A value that is not a scene
    // becomes null, which clears the spectator scene instead of raising.
    std::shared_ptr<Scene> scene = ToScene(L, 2);
    SideGame<GameServer>(L).SetSpectatorScene(L, scene);
    return 0;
}

// A number, or a string that reads as one, is an index among the bundle's scenes;
// anything else is a name.
int LoadSceneFromScript(lua_State* L, GameServer& server, bool additive)
{
    std::shared_ptr<Scene> scene;
    // lua_isnumber is true for numeric strings as well, so "2" loads the bundle's scene at index 2
    // rather than a scene named "2".
    if (lua_isnumber(L, 1))
    {
        int32_t index = int32_t(lua_tointeger(L, 1));
        scene = server.LoadSceneByIndex(L, index, additive);
        // CreateScene returns null only when the bundle has no entry for the index. A scene whose
        // load fails has already raised inside CreateScene.
        if (!scene)
            luaL_error(L, kFailedToLoadSceneIndex, int(index));
    }
    else
    {
        // luaL_checklstring raises for nil, tables and any other value that is neither a string
        // nor a number.
        const char* name = luaL_checklstring(L, 1, nullptr);
        // LoadSceneByName appends ".scene", so the name "Arena" looks up the entry "Arena.scene".
        scene = server.LoadSceneByName(L, name, additive);
        if (!scene)
            luaL_error(L, kFailedToLoadSceneName, name);
    }
    scene->Push(L, false);
    return 1;
}

// Replacing the loaded scenes is the world's decision: only a script of the world scene
// may do it.
int LoadScene(lua_State* L)
{
    GameServer& server = SideGame<GameServer>(L);
    // This check applies only to replacing loads. LoadSceneAdditive may be called by a script of
    // any scene.
    std::shared_ptr<Behaviour> behaviour = GetCurrentBehaviour(L);
    std::shared_ptr<Scene> scene = GetBehaviourScene(*behaviour);
    if (!scene || scene != server.GetWorldScene())
        luaL_error(L, "%s", kLoadSceneOutsideWorld);
    // A replacing load disposes every script-loaded scene before it builds the new one. The world
    // scene is kept.
    return LoadSceneFromScript(L, server, false);
}

int LoadSceneAdditive(lua_State* L)
{
    return LoadSceneFromScript(L, SideGame<GameServer>(L), true);
}

int MovePlayerToScene(lua_State* L)
{
    // CheckObjectOf raises unless argument 1 is a Player object.
    std::shared_ptr<Player> player = CheckObjectOf<Player>(L, 1);
    // A null scene takes the player out of its current scene and puts it in none.
    std::shared_ptr<Scene> scene = ToScene(L, 2);
    GameServer& server = SideGame<GameServer>(L);
    auto serverPlayer = std::dynamic_pointer_cast<ServerPlayer>(player);
    if (!serverPlayer)
        RaiseNotOfClass(L, Player::typeName, *player);
    // The server's MovePlayerToScene returns true on every path, including a disconnected player,
    // so scripts always receive true.
    lua_pushboolean(L, server.MovePlayerToScene(L, serverPlayer, scene));
    return 1;
}

// Each table ends with a null pair that marks where its entries stop.
const TypeMember gameServerMethods[] = {
    {"LoadScene", LoadScene},
    {"LoadSceneAdditive", LoadSceneAdditive},
    {"MovePlayerToScene", MovePlayerToScene},
    {"SetMatchMakingPriority", SetMatchMakingPriority},
    {"GetMatchMakingPriority", GetMatchMakingPriority},
    {"SendWorldEvent", RPC::WorldEvent::SendWorldEvent},
    {"OnWorldEvent", RPC::WorldEvent::OnWorldEvent},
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
    {"spectatorScene", GetSpectatorScene},
    {nullptr, nullptr},
};

// spectatorScene is the only setter; every other getter is read-only to scripts.
const TypeMember gameServerSetters[] = {
    {"spectatorScene", SetSpectatorScene},
    {nullptr, nullptr},
};

} // namespace

void RegisterGameServerType(lua_State* L)
{
    RPC::WorldEvent::RegisterErrors(L);
    // Game is registered first, so the type named by baseCode exists before GameServer is
    // registered on top of it.
    Game::Register(L);
    TypeDescriptor descriptor{};
    descriptor.name = GameServer::typeName.name.c_str();
    descriptor.baseCode = Game::typeName.code;
    descriptor.methods = gameServerMethods;
    descriptor.getters = gameServerGetters;
    descriptor.setters = gameServerSetters;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

} // namespace Quorvale::Server
