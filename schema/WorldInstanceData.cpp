// Reading the world facts from a world-info table.
#include "schema/WorldInstanceData.h"

#include "schema/RecordRules.h"

namespace Quorvale {

using namespace RecordRules;

// The table is dereferenced without a check, so it must be non-null. For example, an update with
// no locale and no is_private keeps the earlier locale but resets isPrivate to the table's
// default.
void ReadWorldInstanceData(const Wire::WorldInfoTable* table, WorldInstanceData& out)
{
    out.maxPlayers = table->max_players();
    UnpackString(table->world_id(), out.worldId);
    UnpackString(table->room_id(), out.roomId);
    UnpackString(table->creator_id(), out.creatorId);
    UnpackString(table->owner_id(), out.ownerId);
    out.isOwnedRoom = table->is_owned_room();
    out.isPrivate = table->is_private();
    out.allowsSpectating = table->allows_spectating();
    UnpackString(table->locale(), out.locale);
}

} // namespace Quorvale
