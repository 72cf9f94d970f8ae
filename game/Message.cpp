// Message construction from builders and from host buffers.
#include "game/Message.h"

namespace Quorvale {

namespace {

std::unique_ptr<Message> Finish(int32_t kind, flatbuffers::FlatBufferBuilder& builder, flatbuffers::Offset<void> root)
{
    // No file identifier and no size prefix: the root offset comes first.
    builder.Finish(root);
    const uint8_t* data = builder.GetBufferPointer();
    return std::make_unique<Message>(kind, std::vector<uint8_t>(data, data + builder.GetSize()));
}

} // namespace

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

std::unique_ptr<Message> Message::FinishGameMessage(flatbuffers::FlatBufferBuilder& builder,
                                                    flatbuffers::Offset<void> root)
{
    return Finish(MessageKindGame, builder, root);
}

std::unique_ptr<Message> Message::FinishEnvelope(flatbuffers::FlatBufferBuilder& builder, flatbuffers::Offset<void> root)
{
    return Finish(MessageKindEnvelope, builder, root);
}

} // namespace Quorvale
