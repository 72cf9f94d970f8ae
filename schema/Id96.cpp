// Id96 byte and text forms.
#include "schema/Id96.h"

#include <cstring>

namespace Quorvale {

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int32_t ReadBigEndian(const uint8_t* bytes)
{
    uint32_t word = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
    return int32_t(word);
}

void WriteBigEndian(int32_t value, uint8_t* out)
{
    uint32_t word = uint32_t(value);
    out[0] = uint8_t(word >> 24);
    out[1] = uint8_t(word >> 16);
    out[2] = uint8_t(word >> 8);
    out[3] = uint8_t(word);
}

} // namespace

std::vector<uint8_t> HexToBytes(const char* text)
{
    if (text == nullptr)
        return {};
    size_t length = std::strlen(text);
    std::vector<uint8_t> bytes((length + 1) / 2);
    size_t position = 0;
    size_t out = 0;
    if (length % 2 == 1)
    {
        int digit = HexDigit(text[0]);
        if (digit < 0)
            return {};
        bytes[out++] = uint8_t(digit);
        position = 1;
    }
    for (; position < length; position += 2)
    {
        int high = HexDigit(text[position]);
        int low = HexDigit(text[position + 1]);
        if (high < 0 || low < 0)
            return {};
        bytes[out++] = uint8_t(high << 4 | low);
    }
    return bytes;
}

Id96 Id96::FromBytes(const uint8_t* bytes, int32_t length)
{
    if (bytes == nullptr || length < kByteSize)
        return Id96{};
    return Id96{ReadBigEndian(bytes), ReadBigEndian(bytes + 4), ReadBigEndian(bytes + 8)};
}

Id96 Id96::FromHex(const char* text)
{
    if (text == nullptr || *text == '\0')
        return Id96{};
    std::vector<uint8_t> bytes = HexToBytes(text);
    return FromBytes(bytes.data(), int32_t(std::min<size_t>(bytes.size(), kByteSize)));
}

void Id96::ToBytes(uint8_t out[kByteSize]) const
{
    WriteBigEndian(w0, out);
    WriteBigEndian(w1, out + 4);
    WriteBigEndian(w2, out + 8);
}

std::string Id96::ToHex() const
{
    static const char digits[] = "0123456789abcdef";
    uint8_t bytes[kByteSize];
    ToBytes(bytes);
    std::string text;
    text.reserve(2 * kByteSize);
    for (uint8_t byte : bytes)
    {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text;
}

} // namespace Quorvale
