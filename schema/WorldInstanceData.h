// WorldInstanceData: the facts of the running world instance, read from a world-info
// table and packed back into one for clients.
#pragma once

#include <cstdint>
#include <string>

#include "schema/Wire.h"

namespace Quorvale {

struct WorldInstanceData
{
    int32_t maxPlayers = 0;
    std::string worldId;
    std::string roomId;
    std::string creatorId;
    std::string ownerId;
    bool isOwnedRoom = false;
    bool isPrivate = false;
    bool allowsSpectating = false;
    std::string locale;
};

// Numbers and flags take the table's value or their default; each text only when
// present, so a later update may leave texts out and keep them.
void ReadWorldInstanceData(const Wire::WorldInfoTable* table, WorldInstanceData& out);

} // namespace Quorvale
