// Id96: the 96-bit identifier of bundle entries, prefabs, assets and objects not yet
// created, with its big-endian byte form and hexadecimal text form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Quorvale {

struct Id96
{
    int32_t w0 = 0;
    int32_t w1 = 0;
    int32_t w2 = 0;

    static constexpr int32_t kByteSize = 12;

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

// Hexadecimal text to bytes. An odd-length text has its first digit alone in byte 0;
// any character that is not a hex digit makes the whole result empty.
std::vector<uint8_t> HexToBytes(const char* text);

} // namespace Quorvale
