// StreamWriter: fixed-width little-endian values and length-prefixed texts.
#include "game/streams/StreamWriter.h"

#include <bit>
#include <cstring>

namespace Quorvale {

// Writes the low count bytes of value, least significant first: WriteUInt16(0x1234) writes 0x34
// then 0x12.
int32_t StreamWriter::WriteLittleEndian(uint64_t value, uint32_t count)
{
    uint8_t bytes[8];
    for (uint32_t i = 0; i < count; ++i)
        bytes[i] = uint8_t(value >> (8 * i));
    return stream->Write(bytes, 0, count);
}

int32_t StreamWriter::WriteByte(uint8_t value)
{
    return stream->Write(&value, 0, 1);
}

int32_t StreamWriter::WriteUInt16(uint16_t value)
{
    return WriteLittleEndian(value, 2);
}

int32_t StreamWriter::WriteInt32(int32_t value)
{
    // Casting to uint32_t keeps the two's-complement bits, so -1 writes FF FF FF FF.
    return WriteLittleEndian(uint32_t(value), 4);
}

int32_t StreamWriter::WriteUInt64(uint64_t value)
{
    return WriteLittleEndian(value, 8);
}

int32_t StreamWriter::WriteDouble(double value)
{
    return WriteLittleEndian(std::bit_cast<uint64_t>(value), 8);
}

int32_t StreamWriter::WriteText(const char* text, size_t length)
{
    // For example, a length of 70,000 gives 4,464, and a length of exactly 65,536 gives 0, which
    // writes only an empty prefix.
    auto n = uint16_t(length); // modulo 65536
    int32_t written = WriteUInt16(n);
    // An empty text writes just the two-byte prefix, and the prefix's result is returned.
    if (n == 0)
        return written;
    // The returned count covers the text bytes only, not the prefix.
    return stream->Write(text, 0, n);
}

int32_t StreamWriter::WriteString(const std::string& text)
{
    return WriteText(text.data(), text.size());
}

int32_t StreamWriter::WriteCString(const char* text)
{
    // text must be non-null and zero-terminated, since strlen measures it.
    return WriteText(text, std::strlen(text));
}

} // namespace Quorvale
