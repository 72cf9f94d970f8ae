// ServerPlayer: the world server's player. Beside what every Player holds it keeps the
// two user-id lists the host sent with its join, which decide the listed flags of the
// PlayerJoined messages that pair it with other players, and its link to the scene it
// is in or is moving to.
#pragma once

#include "game/network/Player.h"
#include "schema/Wire.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

namespace Quorvale::Server {

using UserIdList = flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>;

class ServerPlayer : public Player
{
public:
    // Either list may be absent (an empty set).
    ServerPlayer(std::shared_ptr<Lua::Environment> environment, uint32_t id, const Wire::UserTable* user,
                 const PlayerRoleTables* roles, uint8_t dataFlag, const UserIdList* firstList,
                 const UserIdList* secondList);

    // Merges the server's members into the script type Player: activeChannel.
    static void Register(lua_State* L);

    uint32_t GetMemoryUsage() override;

    // Whether the other player's user id is on this player's lists; exact text equality.
    bool FirstListContains(const Player& other) const;
    bool SecondListContains(const Player& other) const;

    // The scene the player is in or moving to; weak, since the scene holds its players.
    std::weak_ptr<Object> scene;
    // Set while the client has not reported the scene it was told to load.
    uint8_t waitingForScene = 0;

private:
    std::unordered_set<std::string> firstList;
    std::unordered_set<std::string> secondList;
};

} // namespace Quorvale::Server
