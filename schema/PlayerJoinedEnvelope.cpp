// Unpacking a join envelope.
#include "schema/PlayerJoinedEnvelope.h"

#include "schema/RecordRules.h"

namespace Quorvale {

using namespace RecordRules;

std::unique_ptr<PlayerJoinedEnvelope> PlayerJoinedEnvelope::UnPack(const Wire::PlayerJoinedEnvelope* table)
{
    return UnpackNew<PlayerJoinedEnvelope>(table);
}

void PlayerJoinedEnvelope::UnPackTo(const Wire::PlayerJoinedEnvelope* table, PlayerJoinedEnvelope& out)
{
    // Scalars are copied as the accessors return them, so an absent field gives its schema
    // default.
    out.playerId = table->player_id();
    UnpackOwned(table->user(), out.user);
    if (const auto* roles = table->roles())
    {
        // resize makes the list as long as the wire vector, and each slot is then overwritten in
        // place.
        out.roles.resize(roles->size());
        for (flatbuffers::uoffset_t i = 0; i < roles->size(); ++i)
            PlayerRole::UnPackTo(roles->Get(i), out.roles[i]);
    }
    else
    {
        // Clearing matters when out is reused: roles from an earlier unpack would otherwise
        // survive an absent vector.
        out.roles.clear();
    }
    out.dataFlag = table->data_flag();
    out.isSpectator = table->is_spectator();
    UnpackStrings(table->user_id_list_a(), out.userIdListA);
    UnpackStrings(table->user_id_list_b(), out.userIdListB);
}

} // namespace Quorvale
