// PrintableText: the control bytes of a text written out visibly, in a line or in JSON text,
// and names cut to a line's worth.
#include "tools/worldpack/PrintableText.h"

#include <cstdint>
#include <cstdio>

namespace Quorvale::Tools {
namespace {

// The length of the valid UTF-8 sequence that starts at text[at], when it encodes a
// character other than a C1 control; 0 otherwise. Overlong forms, surrogates and code
// points past U+10FFFF are not valid.
size_t PrintableSequence(std::string_view text, size_t at)
{
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    size_t length = 0;
    uint32_t lowest = 0;
    uint32_t codePoint = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, lowest = 0xA0, codePoint = lead & 0x1Fu;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, lowest = 0x800, codePoint = lead & 0x0Fu;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, lowest = 0x10000, codePoint = lead & 0x07u;
    else
        return 0;
    if (text.size() - at < length)
        return 0;
    for (size_t i = 1; i < length; ++i)
    {
        if ((byte(at + i) & 0xC0u) != 0x80u)
            return 0;
        codePoint = codePoint << 6 | (byte(at + i) & 0x3Fu);
    }
    bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    return codePoint < lowest || codePoint > 0x10FFFF || surrogate ? 0 : length;
}

void AppendEscape(std::string& out, unsigned char byte)
{
    switch (byte)
    {
    case '\n':
        out += "\\n";
        return;
    case '\r':
        out += "\\r";
        return;
    default:
        char escape[5];
        std::snprintf(escape, sizeof(escape), "\\x%02x", unsigned(byte));
        out += escape;
    }
}

} // namespace

std::string Printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();)
    {
        auto byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x80)
        {
            size_t length = PrintableSequence(text, at);
            if (length == 0)
                AppendEscape(out, byte), ++at;
            else
                out.append(text, at, length), at += length;
            continue;
        }
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F)
            AppendEscape(out, byte);
        else
            out += char(byte);
        ++at;
    }
    return out;
}

std::string PrintableJson(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    auto escape = [&out](unsigned codePoint) {
        char escaped[7];
        std::snprintf(escaped, sizeof(escaped), "\\u%04x", codePoint);
        out += escaped;
    };
    for (size_t at = 0; at < text.size();)
    {
        auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80)
        {
            if ((byte < 0x20 && byte != '\t') || byte == 0x7F)
                escape(byte);
            else
                out += char(byte);
            ++at;
            continue;
        }
        size_t length = PrintableSequence(text, at);
        if (length != 0)
        {
            out.append(text, at, length);
            at += length;
        }
        else if (byte == 0xC2 && text.size() - at >= 2 && (static_cast<unsigned char>(text[at + 1]) & 0xC0u) == 0x80u)
        {
            // A C1 control, U+0080 to U+009F.
            escape(static_cast<unsigned char>(text[at + 1]));
            at += 2;
        }
        else
        {
            out += "\\ufffd";
            ++at;
        }
    }
    return out;
}

std::string Echoed(std::string_view name)
{
    if (name.size() <= kMaxEchoedBytes)
        return std::string(name);
    // Cut before a whole character, not inside one.
    size_t cut = kMaxEchoedBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(name.substr(0, cut)) + "... (" + std::to_string(name.size() - cut) + " more bytes)";
}

} // namespace Quorvale::Tools
