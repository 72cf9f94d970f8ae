// The builders of the shared request layouts. Strings are made before the table starts,
// as flatbuffers requires; fields are numbered from offset 4 in steps of 2.
#include "server/rpc/RequestLayouts.h"

namespace Quorvale::Server::RPC {
namespace {

constexpr flatbuffers::voffset_t kField0 = 4;
constexpr flatbuffers::voffset_t kField1 = 6;
constexpr flatbuffers::voffset_t kField2 = 8;

flatbuffers::Offset<flatbuffers::String> Text(flatbuffers::FlatBufferBuilder& builder, std::string_view text)
{
    return builder.CreateString(text.data(), text.size());
}

} // namespace

flatbuffers::Offset<void> BuildTextRequest(flatbuffers::FlatBufferBuilder& builder, std::string_view text)
{
    auto textOffset = Text(builder, text);
    flatbuffers::uoffset_t start = builder.StartTable();
    builder.AddOffset(kField0, textOffset);
    return flatbuffers::Offset<void>(builder.EndTable(start));
}

flatbuffers::Offset<void> BuildTwoTextRequest(flatbuffers::FlatBufferBuilder& builder, std::string_view first,
                                              std::string_view second)
{
    auto firstOffset = Text(builder, first);
    auto secondOffset = Text(builder, second);
    flatbuffers::uoffset_t start = builder.StartTable();
    builder.AddOffset(kField1, secondOffset);
    builder.AddOffset(kField0, firstOffset);
    return flatbuffers::Offset<void>(builder.EndTable(start));
}

flatbuffers::Offset<void> BuildPagedRequest(flatbuffers::FlatBufferBuilder& builder, std::string_view text,
                                            uint16_t limit, std::string_view cursor)
{
    auto textOffset = Text(builder, text);
    flatbuffers::Offset<flatbuffers::String> cursorOffset;
    if (!cursor.empty())
        cursorOffset = Text(builder, cursor);
    flatbuffers::uoffset_t start = builder.StartTable();
    // The generated builders add the offsets before the 16-bit limit, so the table packs
    // without padding between them.
    if (!cursor.empty())
        builder.AddOffset(kField2, cursorOffset);
    builder.AddOffset(kField0, textOffset);
    builder.AddElement<uint16_t>(kField1, limit, kDefaultPageLimit);
    return flatbuffers::Offset<void>(builder.EndTable(start));
}

} // namespace Quorvale::Server::RPC
