// The shared pieces of every message the system builds.
#include "schema/WireBuilder.h"

namespace Quorvale {

namespace {
constexpr flatbuffers::voffset_t kUnionTypeField = 4;
constexpr flatbuffers::voffset_t kUnionValueField = 6;
// The strictest alignment of any scalar in the game message tables (uint64, float64).
constexpr size_t kNestedBufferAlignment = 8;
} // namespace

flatbuffers::Offset<void> CreateUnionTable(flatbuffers::FlatBufferBuilder& builder, uint8_t type,
                                           flatbuffers::Offset<void> value)
{
    // The order of the generated create functions: the offset, then the type byte.
    auto start = builder.StartTable();
    builder.AddOffset(kUnionValueField, value);
    builder.AddElement<uint8_t>(kUnionTypeField, type, 0);
    return flatbuffers::Offset<void>(builder.EndTable(start));
}

std::vector<uint8_t> FinishBytes(flatbuffers::FlatBufferBuilder& builder, flatbuffers::Offset<void> root)
{
    builder.Finish(root);
    const uint8_t* data = builder.GetBufferPointer();
    return std::vector<uint8_t>(data, data + builder.GetSize());
}

flatbuffers::Offset<Wire::MessageBytes> CreateMessageBytes(flatbuffers::FlatBufferBuilder& outer,
                                                           const uint8_t* data, size_t size)
{
    outer.ForceVectorAlignment(size, 1, kNestedBufferAlignment);
    auto bytes = outer.CreateVector(data, size);
    return Wire::CreateMessageBytes(outer, bytes);
}

flatbuffers::Offset<Wire::Id96Table> PackId96(flatbuffers::FlatBufferBuilder& builder, const Id96& id)
{
    return Wire::CreateId96Table(builder, static_cast<uint32_t>(id.w0), static_cast<uint32_t>(id.w1),
                                 static_cast<uint32_t>(id.w2));
}

Id96 ReadId96(const Wire::Id96Table* table)
{
    if (!table)
        return Id96{};
    return Id96::FromWords(static_cast<int32_t>(table->word0()), static_cast<int32_t>(table->word1()),
                           static_cast<int32_t>(table->word2()));
}

} // namespace Quorvale
