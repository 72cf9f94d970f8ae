// Message construction from finished bytes and from host buffers, and the game-message shorthand.
#include "game/core/Message.h"

namespace Quorvale {

Message::Message(int32_t messageKind, std::vector<uint8_t> messageBytes)
    : kind(messageKind)
    , bytes(std::move(messageBytes))
{
}

Message::Message(int32_t messageKind, const MessageBuffer& buffer)
    : kind(messageKind)
{
    if (buffer.data != nullptr && buffer.size > 0)
        bytes.assign(buffer.data, buffer.data + buffer.size);
}

std::unique_ptr<Message> GameMessage(std::vector<uint8_t> bytes)
{
    return std::make_unique<Message>(MessageKindGame, std::move(bytes));
}

} // namespace Quorvale
