// Id96: the 96-bit identifier of bundle entries, prefabs, assets and objects not yet
// created, with its big-endian byte form and hexadecimal text form.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace Quorvale {

struct Id96
{
    int32_t w0 = 0;
    int32_t w1 = 0;
    int32_t w2 = 0;

    static constexpr int32_t kByteSize = 12;
    // The length of the text form, which an asset reference must have exactly.
    static constexpr size_t kHexLength = 24;

    static Id96 FromWords(int32_t w0, int32_t w1, int32_t w2) { return Id96{w0, w1, w2}; }
    // Bytes 0-11 as three big-endian words; fewer than 12 bytes give the zero id.
    static Id96 FromBytes(const uint8_t* bytes, int32_t length);
    // 24 hexadecimal digits; anything that does not give at least 12 bytes is the zero id.
    static Id96 FromHex(const char* text);

    void Clear() { w0 = w1 = w2 = 0; }
    Id96& Assign(const Id96& other) { return *this = other; }
    bool IsZero() const { return (w0 | w1 | w2) == 0; }

    void ToBytes(uint8_t out[kByteSize]) const;
    std::string ToHex() const;

    friend bool operator==(const Id96&, const Id96&) = default;
};

// The reading of ids from text is inline, so that the tools which tell what a server will
// read (the packer) read it with the server's own code whatever form of the library they link.
namespace Id96Text {

inline int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

inline int32_t ReadBigEndian(const uint8_t* bytes)
{
    uint32_t word = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
    return int32_t(word);
}

} // namespace Id96Text

// Hexadecimal text to bytes. An odd-length text has its first digit alone in byte 0;
// any character that is not a hex digit makes the whole result empty.
inline std::vector<uint8_t> HexToBytes(const char* text)
{
    if (text == nullptr)
        return {};
    size_t length = std::strlen(text);
    std::vector<uint8_t> bytes((length + 1) / 2);
    size_t position = 0;
    size_t out = 0;
    if (length % 2 == 1)
    {
        int digit = Id96Text::HexDigit(text[0]);
        if (digit < 0)
            return {};
        bytes[out++] = uint8_t(digit);
        position = 1;
    }
    for (; position < length; position += 2)
    {
        int high = Id96Text::HexDigit(text[position]);
        int low = Id96Text::HexDigit(text[position + 1]);
        if (high < 0 || low < 0)
            return {};
        bytes[out++] = uint8_t(high << 4 | low);
    }
    return bytes;
}

inline Id96 Id96::FromBytes(const uint8_t* bytes, int32_t length)
{
    if (bytes == nullptr || length < kByteSize)
        return Id96{};
    return Id96{Id96Text::ReadBigEndian(bytes), Id96Text::ReadBigEndian(bytes + 4), Id96Text::ReadBigEndian(bytes + 8)};
}

inline Id96 Id96::FromHex(const char* text)
{
    if (text == nullptr || *text == '\0')
        return Id96{};
    std::vector<uint8_t> bytes = HexToBytes(text);
    return FromBytes(bytes.data(), int32_t(std::min<size_t>(bytes.size(), kByteSize)));
}

} // namespace Quorvale
