// The players fixture: the game fixture, and players made as the host makes them: from a
// real PlayerJoined game message, verified and read back. Scripts print any value with
// the global show.
#pragma once

#include "game/network/Player.h"
#include "schema/PlayerRole.h"
#include "schema/UserRecord.h"
#include "tests/support/GameHost.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Quorvale::Test {

UserRecord MakeUser(const std::string& id, const std::string& name, bool subscriber = false,
                    bool ageVerified = false);
PlayerRole MakeRole(int32_t rank, std::vector<int32_t> permissions = {});

class PlayerHost : public GameHost
{
public:
    PlayerHost();

    // A player built from the user and role tables of a PlayerJoined message.
    std::shared_ptr<Player> NewPlayer(uint32_t id, const UserRecord& user, const std::vector<PlayerRole>& roles = {},
                                      uint8_t dataFlag = 0);
    // The same with an absent role vector.
    std::shared_ptr<Player> NewPlayerWithoutRoles(uint32_t id, const UserRecord& user);
    // Prints of one script run, the log cleared first.
    std::vector<std::string> RunPrints(const std::string& source);
};

} // namespace Quorvale::Test
