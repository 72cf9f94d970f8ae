// Message: the bytes of one finished flatbuffer with the kind of its root, the unit of
// traffic between a game and the host; MessageBuffer: how bytes cross the host boundary.
// The bytes come finished from the schema's builders (FinishGameMessageBytes,
// FinishEnvelopeBytes); a message only carries them.
#pragma once

#include "quorvale/game.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Quorvale {

enum MessageKind : int32_t
{
    MessageKindGame = 0,     // a GameMessage
    MessageKindEnvelope = 1, // a ServerEnvelope between the host and a world server
};

// Shared with the host, which knows the kind from the export it called.
using MessageBuffer = QvMessageBuffer;

static_assert(sizeof(MessageBuffer) == 16 && offsetof(MessageBuffer, data) == 8);

struct Message
{
    Message(int32_t messageKind, std::vector<uint8_t> messageBytes);
    // Copies the host's bytes; a negative size or null data gives an empty message.
    Message(int32_t messageKind, const MessageBuffer& buffer);

    int32_t kind;
    std::vector<uint8_t> bytes;
};

// Finished GameMessage bytes as a message of the game kind, the form both sides send.
std::unique_ptr<Message> GameMessage(std::vector<uint8_t> bytes);

} // namespace Quorvale
