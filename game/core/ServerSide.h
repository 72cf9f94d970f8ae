// ServerSide: what the world server adds to a game for the networked objects of the game
// core (events, remote functions, values). Game::SetServerSide names it; the contract of
// a side as a whole is written at that seam in game/core/Game.h.
#pragma once

#include "game/core/Message.h"

#include <lua.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace Quorvale {

class Behaviour;
class Object;

class ServerSide
{
public:
    // Queues the game message for the connections that hold the listed ids now, to be
    // wrapped in the host's forwarding envelope as it is handed out (a connection that
    // has left by then gets nothing). An empty list addresses every player, so callers
    // that mean "nobody" check first; a list of ids no connection holds sends nothing.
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

// The server side of L's game; raises "not supported on client" when it plays none.
ServerSide& CheckServerSide(lua_State* L);

inline constexpr const char* kNotSupportedOnClient = "not supported on client";

} // namespace Quorvale
