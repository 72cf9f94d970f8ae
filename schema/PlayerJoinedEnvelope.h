// PlayerJoinedEnvelope in native form: a player or spectator joining, as the host
// sends it, unpacked with the record rules.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "schema/PlayerRole.h"
#include "schema/UserRecord.h"
#include "schema/Wire.h"

namespace Quorvale {

struct PlayerJoinedEnvelope
{
    uint32_t playerId = 0;
    std::unique_ptr<UserRecord> user;
    std::vector<PlayerRole> roles;
    uint8_t dataFlag = 0;
    bool isSpectator = false;
    std::vector<std::string> userIdListA;
    std::vector<std::string> userIdListB;

    static std::unique_ptr<PlayerJoinedEnvelope> UnPack(const Wire::PlayerJoinedEnvelope* table);
    static void UnPackTo(const Wire::PlayerJoinedEnvelope* table, PlayerJoinedEnvelope& out);
};

} // namespace Quorvale
