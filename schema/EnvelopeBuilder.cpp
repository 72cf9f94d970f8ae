// The host envelopes the world server writes.
#include "schema/EnvelopeBuilder.h"

namespace Quorvale {

// Builds the ForwardToPlayers member and wraps it in a finished ServerEnvelope.
std::vector<uint8_t> BuildForwardToPlayers(const std::vector<uint8_t>& gameMessage,
                                           const std::vector<uint32_t>& playerIds)
{
    // The message copy and the id vector must be finished before CreateForwardToPlayers opens its
    // table, since a builder cannot nest them inside it.
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    auto message = CreateMessageBytes(builder, gameMessage);
    auto ids = builder.CreateVector(playerIds);
    auto forward = Wire::CreateForwardToPlayers(builder, ids, message);
    return FinishEnvelopeBytes(builder, forward);
}

std::vector<uint8_t> BuildMatchmakingPriority(float priority)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    // The priority is a scalar inside the member table, so there is no child to build first.
    auto envelope = Wire::CreateMatchmakingPriorityEnvelope(builder, priority);
    return FinishEnvelopeBytes(builder, envelope);
}

} // namespace Quorvale
