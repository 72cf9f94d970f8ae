// The parts of Game that reach the networked objects: the roster of players and the
// script type Game with its world facts. The core declares them and they are built here,
// above it, so that the core's objects never include the classes built on them.
#include "game/core/Game.h"

#include "game/core/ObjectChecks.h"
#include "game/core/ObjectRegistry.h"
#include "game/network/Player.h"
#include "game/network/WorldInstanceInfo.h"
#include "script/Type.h"
#include "script/VM.h"

#include <lualib.h>

#include <algorithm>
#include <string_view>

namespace Quorvale {

// Players

void Game::AddPlayer(lua_State*, std::shared_ptr<Player> player)
{
    if (!player || playersById.contains(player->GetId()))
        return;
    players.push_back(player);
    playersById.emplace(player->GetId(), std::move(player));
}

void Game::RemovePlayer(lua_State*, const std::shared_ptr<Player>& player)
{
    if (!player)
        return;
    playersById.erase(player->GetId());
    auto found = std::find(players.begin(), players.end(), player);
    if (found == players.end())
        return;
    player->SetDisconnected();
    players.erase(found);
    pending.DropRemoteCallsTo(vm, player->GetId());
}

std::shared_ptr<Player> Game::GetPlayer(uint32_t playerId) const
{
    auto found = playersById.find(playerId);
    return found != playersById.end() ? found->second : nullptr;
}

std::shared_ptr<Player> Game::FindPlayerByUserId(const char* userId) const
{
    return userId != nullptr ? FindPlayerByUserId(std::string_view(userId)) : nullptr;
}

std::shared_ptr<Player> Game::FindPlayerByUserId(std::string_view userId) const
{
    // A user id is a text without NUL: one from the wire with an embedded NUL names
    // nobody, not the user whose id is its prefix.
    if (userId.empty() || userId.find('\0') != std::string_view::npos)
        return nullptr;
    for (const std::shared_ptr<Player>& player : players)
        if (player->GetUser() && std::string_view(player->GetUser()->GetId()) == userId)
            return player;
    return nullptr;
}

void Game::PushPlayer(lua_State* L, uint32_t playerId) const
{
    PushObjectOrNil(L, GetPlayer(playerId));
}

// The script type Game

namespace {

int GetNetworkObject(lua_State* L)
{
    Game& game = Game::Of(L);
    game.GetRegistry()->PushNetworkObject(L, ReadNetworkId(L, 2));
    return 1;
}

int GetInfo(lua_State* L)
{
    // Missing facts read as nil, so scripts can tell them from empty ones.
    const std::shared_ptr<WorldInstanceInfo>& info = Game::Of(L).GetInfo();
    if (info && info->IsReceived())
        info->Push(L, false);
    else
        lua_pushnil(L);
    return 1;
}

int GetPlayers(lua_State* L)
{
    luaL_checkstack(L, 2, kPlayersStackMessage);
    Game& game = Game::Of(L);
    const std::vector<std::shared_ptr<Player>>& players = game.GetPlayers();
    game.GetRegistry()->PushObjectList(L, std::vector<std::shared_ptr<Object>>(players.begin(), players.end()));
    return 1;
}

int GetPlayerCount(lua_State* L)
{
    lua_pushnumber(L, double(Game::Of(L).GetPlayers().size()));
    return 1;
}

int GetIsEditor(lua_State* L)
{
    lua_pushboolean(L, Game::Of(L).IsEditor());
    return 1;
}

const TypeMember gameMethods[] = {
    {"GetNetworkObject", GetNetworkObject},
    {nullptr, nullptr},
};

const TypeMember gameGetters[] = {
    {"info", GetInfo},
    {"players", GetPlayers},
    {"playerCount", GetPlayerCount},
    {"isEditor", GetIsEditor},
    {nullptr, nullptr},
};

} // namespace

void Game::Register(lua_State* L)
{
    TypeDescriptor descriptor{};
    descriptor.name = Game::typeName.name.c_str();
    descriptor.baseCode = Object::typeName.code;
    descriptor.methods = gameMethods;
    descriptor.getters = gameGetters;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

} // namespace Quorvale
