// ClientPlayer: every player a client knows, its own included, made from the join data
// its server sends; it knows whether it is the client's own player (scripts read that as
// the Player getter isLocal, which the client merges into the core's Player type).
#pragma once

#include "game/network/Player.h"

#include <lua.h>

#include <cstdint>
#include <memory>

namespace Quorvale::Client {

class ClientPlayer final : public Player
{
public:
    // userTable and roleTables may be null (an empty user, no roles).
    ClientPlayer(std::shared_ptr<Lua::Environment> environment, uint32_t id, const Wire::UserTable* userTable,
                 bool isLocal, const PlayerRoleTables* roleTables, bool dataFlag);

    // A player made from a PlayerJoined table, in the environment given.
    static std::shared_ptr<ClientPlayer> FromJoin(std::shared_ptr<Lua::Environment> environment,
                                                  const Wire::PlayerJoined& joined, bool isLocal);

    uint32_t GetMemoryUsage() override;
    bool IsLocal() const { return isLocal; }

    // Adds the getter isLocal to the registered type Player.
    static void RegisterMembers(lua_State* L);

private:
    bool isLocal;
};

} // namespace Quorvale::Client
