// GameMessageReader: verified reading of game messages and the messages nested in them.
#include "schema/GameMessageReader.h"

namespace Quorvale {

GameMessageReader::GameMessageReader(const uint8_t* data, size_t size)
    : GameMessageReader(VerifiedBuffer::Verify<Wire::GameMessage>(data, size), 0)
{
}

GameMessageReader::GameMessageReader(VerifiedBuffer buffer, int depth)
    : buffer_(std::move(buffer)), root_(buffer_.GetRoot<Wire::GameMessage>()), depth_(depth)
{
}

const uint8_t* GameMessageReader::EmptyTable()
{
    // Built once: a root table whose vtable lists no field.
    static const std::vector<uint8_t> bytes = [] {
        flatbuffers::FlatBufferBuilder builder(64);
        builder.Finish(flatbuffers::Offset<flatbuffers::Table>(builder.EndTable(builder.StartTable())));
        return std::vector<uint8_t>(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
    }();
    return bytes.data();
}

GameMessageReader GameMessageReader::Nested(const Wire::MessageBytes* nested) const
{
    if (!root_ || !nested || !nested->bytes() || depth_ + 1 > kMaxMessageNesting)
        return GameMessageReader{};
    const auto* bytes = nested->bytes();
    return GameMessageReader(buffer_.VerifyNested<Wire::GameMessage>(bytes->data(), bytes->size()), depth_ + 1);
}

} // namespace Quorvale
