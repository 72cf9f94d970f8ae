// StreamReader: fixed-width little-endian values and length-prefixed texts.
#include "game/streams/StreamReader.h"

#include <bit>
#include <cstring>

namespace Quorvale {

// Assembles the bytes lowest first, so bytes 0x34 0x12 give 0x1234; count may be at most 8, the
// size of the local buffer, and a short read yields 0 whatever bytes did arrive.
uint64_t StreamReader::ReadLittleEndian(uint32_t count)
{
    uint8_t bytes[8];
    if (stream->Read(bytes, 0, count) != int32_t(count))
        return 0;
    uint64_t value = 0;
    for (uint32_t i = 0; i < count; ++i)
        value |= uint64_t(bytes[i]) << (8 * i);
    return value;
}

uint8_t StreamReader::ReadByte()
{
    return uint8_t(ReadLittleEndian(1));
}

uint16_t StreamReader::ReadUInt16()
{
    return uint16_t(ReadLittleEndian(2));
}

int32_t StreamReader::ReadInt32()
{
    // Going through uint32_t first keeps the bit pattern when narrowing, so bytes FF FF FF FF give
    // -1.
    return int32_t(uint32_t(ReadLittleEndian(4)));
}

uint64_t StreamReader::ReadUInt64()
{
    return ReadLittleEndian(8);
}

double StreamReader::ReadDouble()
{
    // The 64 bits are reinterpreted as a double, not converted numerically.
    return std::bit_cast<double>(ReadLittleEndian(8));
}

std::string StreamReader::ReadString()
{
    uint16_t length = ReadUInt16();
    if (length == 0)
        return {};
    std::string text(length, '\0');
    int32_t got = stream->Read(text.data(), 0, length);
    // A negative result from Read leaves an empty text; a short one keeps only the bytes that
    // arrived.
    text.resize(got > 0 ? size_t(got) : 0);
    text.resize(std::strlen(text.c_str()));
    return text;
}

} // namespace Quorvale
