// The host envelopes the world server writes around a finished table: forwarding a
// game message to players, and the matchmaking priority.
#pragma once

#include <cstdint>
#include <vector>

#include "schema/Wire.h"
#include "schema/WireBuilder.h"

namespace Quorvale {

// A ServerEnvelope root over a member table already in the builder, finished.
template <class Member>
std::vector<uint8_t> FinishEnvelopeBytes(flatbuffers::FlatBufferBuilder& builder,
                                         flatbuffers::Offset<Member> member)
{
    auto type = static_cast<uint8_t>(Wire::ServerEnvelopeTypeTraits<Member>::enum_value);
    return FinishBytes(builder, CreateUnionTable(builder, type, member.Union()));
}

// ForwardToPlayers (type 3) with a copy of the game message's bytes; playerIds is always
// written, and an empty list addresses every client.
std::vector<uint8_t> BuildForwardToPlayers(const std::vector<uint8_t>& gameMessage,
                                           const std::vector<uint32_t>& playerIds);

// MatchmakingPriorityEnvelope (type 11); a priority of 0 is not stored.
std::vector<uint8_t> BuildMatchmakingPriority(float priority);

} // namespace Quorvale

