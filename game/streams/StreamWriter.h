// StreamWriter: little-endian fixed-width values and uint16-length texts written to any
// Stream. Each operation returns what the stream's last Write returned.
#pragma once

#include "game/streams/Stream.h"

#include <cstdint>
#include <string>

namespace Quorvale {

class StreamWriter
{
public:
    explicit StreamWriter(Stream* stream)
        : stream(stream)
    {
    }

    int32_t Write(const void* buffer, int32_t offset, uint32_t count) { return stream->Write(buffer, offset, count); }
    int32_t WriteByte(uint8_t value);
    int32_t WriteUInt16(uint16_t value);
    int32_t WriteInt32(int32_t value);
    int32_t WriteUInt64(uint64_t value);
    int32_t WriteDouble(double value);
    // A text longer than 65,535 bytes keeps its first (length modulo 65536) bytes, with a
    // matching length, so the stream stays readable.
    int32_t WriteString(const std::string& text);
    int32_t WriteCString(const char* text);

    Stream* GetStream() const { return stream; }

private:
    int32_t WriteLittleEndian(uint64_t value, uint32_t count);
    int32_t WriteText(const char* text, size_t length);

    Stream* stream; // not owned: the stream outlives its writer
};

} // namespace Quorvale
