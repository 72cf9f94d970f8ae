// Message construction from finished bytes and from host buffers.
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

} // namespace Quorvale
