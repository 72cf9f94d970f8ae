// Message: the bytes of one finished flatbuffer with the kind of its root, the unit of
// traffic between a game and the host; MessageBuffer: how bytes cross the host boundary.
// The bytes come finished from the schema's builders (FinishGameMessageBytes,
// FinishEnvelopeBytes); a message only carries them.
#pragma once

#include "quorvale/game.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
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

// A connection as the world server addresses it: the id the host gave it and the
// generation of that id, which moves on at every join, so that a later connection under
// the same id is another handle. Generation 0 is no connection.
struct ConnectionHandle
{
    uint32_t id = 0;
    uint32_t generation = 0;
    bool operator==(const ConnectionHandle&) const = default;
};

struct Message
{
    Message(int32_t messageKind, std::vector<uint8_t> messageBytes);
    // Copies the host's bytes; a negative size or null data gives an empty message.
    Message(int32_t messageKind, const MessageBuffer& buffer);

    int32_t kind;
    std::vector<uint8_t> bytes;
    // Set while a game message waits in the world server's queue to be forwarded: the
    // connections it goes to (an empty list: every client). The host's envelope is built
    // as the message is handed out, from those still connected then.
    std::optional<std::vector<ConnectionHandle>> recipients;
};

// Finished GameMessage bytes as a message of the game kind, the form both sides send.
std::unique_ptr<Message> GameMessage(std::vector<uint8_t> bytes);

} // namespace Quorvale
