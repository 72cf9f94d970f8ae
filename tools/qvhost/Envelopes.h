// Envelopes: the bytes the stand-in host hands a world server (host envelopes, and the
// game messages a client's host sends of its own) and the verified reading of what the
// server queues. Only the generated wire tables are used, as any host that speaks the format.
#pragma once

#include "schema/GameMessage_generated.h"
#include "schema/ServerEnvelope_generated.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvale::Tools {

namespace Wire = ::fbs::realm;
using Bytes = std::vector<uint8_t>;

// What a user wears as the host reports it: the ids of its clothing items, and its pet
// when petSkeletonId is not empty.
struct Appearance
{
    std::vector<std::string> clothing;
    std::string petSkeletonId;
    std::string petId;
    std::string petName;
};

// Host envelopes.
Bytes PlayerJoinedEnvelope(uint32_t playerId, const std::string& userId, const std::string& name,
                           const Appearance& appearance);
Bytes PlayerLeftEnvelope(uint32_t playerId);
// A game message a client sent, as the host passes it on.
Bytes ClientMessageEnvelope(uint32_t senderId, const Bytes& gameMessage);

// Game messages a client's host sends itself.
Bytes SceneLoadedMessage(const Wire::Id96Table* sceneId);
// A text for a channel, or for a whisper when channelId is a paired id.
Bytes ChatTextMessage(const std::string& text, uint64_t channelId);

// The root of bytes that verify as the format; null otherwise. The bytes must outlive
// the result.
const Wire::ServerEnvelope* ReadEnvelope(const Bytes& bytes);
const Wire::GameMessage* ReadGameMessage(const Bytes& bytes);
// The bytes of a nested message, copied out for the same reason.
Bytes NestedBytes(const Wire::MessageBytes* nested);

// The game message a forwarding envelope carries, copied out so that it can be verified
// and read on its own.
Bytes ForwardedBytes(const Wire::ForwardToPlayers& forward);

} // namespace Quorvale::Tools
