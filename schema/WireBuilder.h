// The shared pieces of every message the system builds: the two-field union root, the
// finished bytes, a game message nested as MessageBytes, and the 96-bit id table.
#pragma once

#include <cstdint>
#include <vector>

#include "schema/Id96.h"
#include "schema/Wire.h"

namespace Quorvale {

// A table {voffset 4: uint8 type, voffset 6: offset value}; each field is added only
// when it is not 0. The root of every GameMessage and ServerEnvelope, and DebugReply.
flatbuffers::Offset<void> CreateUnionTable(flatbuffers::FlatBufferBuilder& builder, uint8_t type,
                                           flatbuffers::Offset<void> value);

// Finishes the builder with the root (no file identifier, no size prefix) and copies
// the finished buffer out.
std::vector<uint8_t> FinishBytes(flatbuffers::FlatBufferBuilder& builder, flatbuffers::Offset<void> root);

// A complete game message: its member table must already be in the builder.
template <class Member>
std::vector<uint8_t> FinishGameMessageBytes(flatbuffers::FlatBufferBuilder& builder,
                                            flatbuffers::Offset<Member> member)
{
    auto type = static_cast<uint8_t>(Wire::GameMessageTypeTraits<Member>::enum_value);
    return FinishBytes(builder, CreateUnionTable(builder, type, member.Union()));
}

// Copies a finished game message into the outer builder as a MessageBytes table.
// The bytes are placed 8-byte aligned so the nested buffer can be read where it lies.
flatbuffers::Offset<Wire::MessageBytes> CreateMessageBytes(flatbuffers::FlatBufferBuilder& outer,
                                                           const uint8_t* data, size_t size);
inline flatbuffers::Offset<Wire::MessageBytes> CreateMessageBytes(flatbuffers::FlatBufferBuilder& outer,
                                                                  const std::vector<uint8_t>& bytes)
{
    return CreateMessageBytes(outer, bytes.data(), bytes.size());
}

flatbuffers::Offset<Wire::Id96Table> PackId96(flatbuffers::FlatBufferBuilder& builder, const Id96& id);
// An absent table reads as the zero id.
Id96 ReadId96(const Wire::Id96Table* table);

} // namespace Quorvale
