// Id96 byte and text forms.
#include "schema/Id96.h"

#include <cstring>

namespace Quorvale {

namespace {

void WriteBigEndian(int32_t value, uint8_t* out)
{
    // Converting to unsigned first keeps the shifts well defined for negative words; -1 gives
    // bytes ff ff ff ff.
    uint32_t word = uint32_t(value);
    out[0] = uint8_t(word >> 24);
    out[1] = uint8_t(word >> 16);
    out[2] = uint8_t(word >> 8);
    out[3] = uint8_t(word);
}

} // namespace

void Id96::ToBytes(uint8_t out[kByteSize]) const
{
    // w0 fills bytes 0-3, w1 bytes 4-7 and w2 bytes 8-11, the layout FromBytes reads back.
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
        // High nibble first, so byte 0x1f gives "1f"; the result is always 24 lowercase digits,
        // zero id included.
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text;
}

} // namespace Quorvale
