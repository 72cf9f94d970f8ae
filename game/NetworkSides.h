// What the game core's networked objects (events, remote functions, values) ask of the
// side they run on. The world server implements ServerSide and the client game
// ClientSide; Game::IsServer says which one a game is, and these lookups find the part.
#pragma once

#include "game/Message.h"

#include <lua.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace Quorvale {

class Behaviour;
class Game;
class Object;

class ServerSide
{
public:
    // Wraps the game message for the listed players and queues it for the host. An
    // empty list addresses every player, so callers that mean "nobody" check first.
    virtual void SendToPlayers(std::unique_ptr<Message> message, const std::vector<uint32_t>& playerIds) = 0;
    // The connected players' ids, then the spectators', without any occurrence of
    // exceptId (0: none).
    virtual std::vector<uint32_t> GetPlayerIds(uint32_t exceptId) = 0;
    virtual const std::vector<uint32_t>& GetSpectatorIds() = 0;
    // scene is an object of the script type Scene.
    virtual bool IsWorldScene(const Object& scene) = 0;
    // The scene's players without exceptId (0: none), then all its spectators.
    virtual std::vector<uint32_t> GetScenePlayerIds(Object& scene, uint32_t exceptId) = 0;
    // The scene of the behaviour's game object; null when it has none.
    virtual Object* GetSceneOf(Behaviour& behaviour) = 0;

    void SendToPlayer(std::unique_ptr<Message> message, uint32_t playerId)
    {
        SendToPlayers(std::move(message), {playerId});
    }
    void SendToAll(std::unique_ptr<Message> message) { SendToPlayers(std::move(message), {}); }

protected:
    ~ServerSide() = default;
};

class ClientSide
{
public:
    // Hands the message's bytes to the host at once; L is the caller's state.
    virtual void SendToHost(lua_State* L, const Message& message) = 0;

protected:
    ~ClientSide() = default;
};

// The side of a game, or null when the game is not of that side.
ServerSide* GetServerSide(Game* game);
ClientSide* GetClientSide(Game* game);

// The game of L's VM; raises "missing environment" when the VM has none.
Game& GetGameOf(lua_State* L);
// The server side of L's game; raises "not supported on client" when it is none.
ServerSide& CheckServerSide(lua_State* L);
// The client side of L's game; raises "not supported on server" when it is none.
ClientSide& CheckClientSide(lua_State* L);

inline constexpr const char* kNotSupportedOnClient = "not supported on client";
inline constexpr const char* kNotSupportedOnServer = "not supported on server";

} // namespace Quorvale
