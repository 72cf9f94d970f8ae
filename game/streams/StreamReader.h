// StreamReader: little-endian fixed-width values and uint16-length texts read from any
// Stream. A read that runs short yields 0 (or the empty text) instead of failing.
#pragma once

#include "game/streams/Stream.h"

#include <cstdint>
#include <string>

namespace Quorvale {

class StreamReader
{
public:
    explicit StreamReader(Stream* stream)
        : stream(stream)
    {
    }

    int32_t Read(void* buffer, int32_t offset, uint32_t count) { return stream->Read(buffer, offset, count); }
    uint8_t ReadByte();
    uint16_t ReadUInt16();
    int32_t ReadInt32();
    uint64_t ReadUInt64();
    double ReadDouble();
    // A uint16 length, then that many bytes; the text ends at its first zero byte, and a
    // text cut short by the end of the stream keeps only the bytes that were there.
    std::string ReadString();

    Stream* GetStream() const { return stream; }

private:
    // The value of count little-endian bytes; 0 unless all of them were read.
    uint64_t ReadLittleEndian(uint32_t count);

    Stream* stream; // not owned: the stream outlives its reader
};

} // namespace Quorvale
