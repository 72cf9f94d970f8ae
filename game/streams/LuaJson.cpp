// LuaJson: the JSON encoder and decoder over the script stack. Numbers are written and
// read in the C locale whatever locale the host process has set.
#include "game/streams/LuaJson.h"

#include "script/VM.h"

#include <lualib.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace Quorvale {

namespace {

// One name per LuaJson::Token value, in the enum's order, since TokenName indexes this array by
// the token.
const char* const kTokenNames[] = {
    "T_OBJ_BEGIN", "T_OBJ_END", "T_ARR_BEGIN", "T_ARR_END", "T_STRING", "T_NUMBER", "T_BOOLEAN",
    "T_NULL", "T_COLON", "T_COMMA", "T_END", "T_WHITESPACE", "T_ERROR", "T_UNKNOWN",
};

// The escape the encoder writes for a byte; null: the byte is copied as it is.
const char* EncodeEscape(unsigned char c)
{
    static const char* const controls[32] = {
        "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
        "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
        "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
        "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f",
    };
    if (c < 32)
        return controls[c];
    // Above 31 only the quote, slash, backslash and DEL are escaped; bytes from 0x80 up are copied
    // raw, so UTF-8 passes through unchanged.
    switch (c)
    {
    case '"': return "\\\"";
    case '/': return "\\/";
    case '\\': return "\\\\";
    case 0x7f: return "\\u007f";
    default: return nullptr;
    }
}

// Offsets are size_t but the error texts format them with %d, so anything past INT_MAX is reported
// as INT_MAX.
int ClampToInt(size_t value)
{
    return value > size_t(INT_MAX) ? INT_MAX : int(value);
}

locale_t CLocale()
{
    // Created on the first call and kept for the process; with it strtod_l reads '.' as the
    // decimal point whatever locale is set.
    static locale_t locale = newlocale(LC_NUMERIC_MASK, "C", locale_t(nullptr));
    return locale;
}

class Encoder
{
public:
    // out refers to the buffer inside config, so the encoded text accumulates there and the
    // allocation is reused by later encodes.
    Encoder(lua_State* L, LuaJson::Config& config)
        : L(L)
        , vm(Lua::VM::FromState(L))
        , config(config)
        , out(config.encodeBuffer)
    {
    }

    // Encodes the value on top of the stack.
    void Value(int depth)
    {
        // Each case leaves the stack as it found it; the caller pops the value itself.
        switch (lua_type(L, -1))
        {
        case LUA_TSTRING:
            String(-1);
            break;
        case LUA_TNUMBER:
            Number(-1);
            break;
        case LUA_TBOOLEAN:
            if (lua_toboolean(L, -1))
                out.Append(L, "true", 4);
            else
                out.Append(L, "false", 5);
            break;
        case LUA_TTABLE:
            Table(depth + 1);
            break;
        case LUA_TNIL:
            out.Append(L, "null", 4);
            break;
        // A null light userdata is what Decode pushes for JSON null when nullAsLightUserdata is
        // set, so it encodes back as null; any other light userdata fails.
        case LUA_TLIGHTUSERDATA:
            if (lua_tolightuserdata(L, -1) == nullptr)
            {
                out.Append(L, "null", 4);
                break;
            }
            Fail(-1, kJsonTypeNotSupported);
        // Functions, full userdata, threads and the like fail, e.g. "Cannot serialise function:
        // type not supported".
        default:
            Fail(-1, kJsonTypeNotSupported);
        }
    }

private:
    [[noreturn]] void Fail(int index, const char* reason)
    {
        luaL_error(L, kJsonCannotSerialise, lua_typename(L, lua_type(L, index)), reason);
    }

    void Number(int index)
    {
        double value = lua_tonumber(L, index);
        // With encodeInvalidNumbers at its default 0, NaN and either infinity raise an error
        // instead of producing text.
        if (!config.encodeInvalidNumbers && (std::isnan(value) || std::isinf(value)))
            Fail(index, kJsonInvalidNumber);
        // General format with 14 significant digits stays far below 64 bytes; e.g. 0.1 gives "0.1"
        // and 1e20 gives "1e+20", and std::to_chars ignores the locale.
        char buffer[64];
        auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general,
                                    config.encodeNumberPrecision);
        out.Append(L, buffer, size_t(result.ptr - buffer));
    }

    void String(int index)
    {
        size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        // Reserves room for the unescaped text and both quotes; escapes can still grow the buffer
        // through Append.
        out.Reserve(L, out.Length() + length + 2);
        out.Append(L, '"');
        size_t plain = 0; // bytes copied in runs between escapes
        for (size_t i = 0; i < length; ++i)
        {
            // For a"b the run "a" is copied, then \", and plain moves past the quote so the final
            // copy adds "b".
            const char* escape = EncodeEscape(static_cast<unsigned char>(text[i]));
            if (escape == nullptr)
                continue;
            out.Append(L, text + plain, i - plain);
            out.Append(L, escape, std::strlen(escape));
            plain = i + 1;
        }
        // Copies the tail after the last escape, or the whole string when there was none.
        out.Append(L, text + plain, length - plain);
        out.Append(L, '"');
    }

    void Table(int depth)
    {
        // depth is 1 for the outermost table, so with encodeMaxDepth 1000 the 1001st nested table
        // fails; the three slots cover what the iteration below pushes.
        if (depth > config.encodeMaxDepth || !lua_checkstack(L, 3))
            luaL_error(L, kJsonExcessiveNesting, depth);
        // A thousand levels outrun the margin below the VM's last check on a small stack.
        vm.CheckNativeStack(L);
        // An empty table gives 0 and therefore encodes as {}, not [].
        double length = ArrayLength();
        if (length > 0)
            Array(size_t(length), depth);
        else
            Object(depth);
    }

    // The largest key of a table whose keys are all whole numbers of at least 1; -1 for
    // any other table. A double, so that huge keys cannot overflow before the sparse check.
    double ArrayLength()
    {
        // Trace {1, nil, 3}: keys 1 and 3 give max 3 and items 2; 3 is not above 2 * 2, so it
        // encodes as [1,null,3].
        double max = 0;
        double items = 0;
        lua_pushnil(L);
        while (lua_next(L, -2) != 0)
        {
            double key;
            // key is assigned only when the type test passes, by short-circuit; keys such as 1.5,
            // 0, -2 or strings send the table to Object.
            if (lua_type(L, -2) == LUA_TNUMBER && (key = lua_tonumber(L, -2)) >= 1 && std::floor(key) == key)
            {
                max = std::max(max, key);
                items += 1;
                lua_pop(L, 1);
                continue;
            }
            // Pops the key and value so the table is back on top before returning.
            lua_pop(L, 2);
            return -1;
        }
        // Sparse only when the ratio is on, max exceeds items * ratio and max exceeds
        // encodeSparseSafe; {[20]=1} fails with "excessively sparse array", or with
        // encodeSparseConvert set encodes as {"20":1}. A ratio of 0 turns the check off.
        if (config.encodeSparseRatio > 0 && max > items * config.encodeSparseRatio && max > config.encodeSparseSafe)
        {
            if (!config.encodeSparseConvert)
                Fail(-1, kJsonSparseArray);
            return -1;
        }
        // E.g. keys 1 and 4: 4 is not above 2 * 2, so the length is 4.
        return max;
    }

    void Array(size_t length, int depth)
    {
        out.Append(L, '[');
        for (size_t i = 1; i <= length; ++i)
        {
            if (i > 1)
                out.Append(L, ',');
            // Indices absent from the table come back as nil and encode as null.
            lua_rawgeti(L, -1, int(i));
            Value(depth);
            lua_pop(L, 1);
        }
        out.Append(L, ']');
    }

    void Object(int depth)
    {
        out.Append(L, '{');
        bool comma = false;
        lua_pushnil(L);
        while (lua_next(L, -2) != 0)
        {
            if (comma)
                out.Append(L, ',');
            comma = true;
            int keyType = lua_type(L, -2);
            // JSON keys are strings, so number keys are written inside quotes, e.g. {[1.5]=true}
            // gives {"1.5":true}.
            if (keyType == LUA_TNUMBER)
            {
                out.Append(L, '"');
                Number(-2);
                out.Append(L, "\":", 2);
            }
            else if (keyType == LUA_TSTRING)
            {
                String(-2);
                out.Append(L, ':');
            }
            else
            {
                // Boolean, table and other key types fail, naming the key's type.
                Fail(-2, kJsonBadKey);
            }
            Value(depth);
            lua_pop(L, 1);
        }
        out.Append(L, '}');
    }

    lua_State* L;
    const Lua::VM& vm;
    LuaJson::Config& config;
    LuaJson::TextBuffer& out;
};

struct Token
{
    LuaJson::Token type = LuaJson::TokenEnd;
    size_t index = 0; // offset of the token's first byte
    double number = 0;
    bool boolean = false;
    const char* error = nullptr; // for TokenError: what went wrong
    size_t stringLength = 0;     // for TokenString: its bytes are the scratch buffer's
};

// ORing 0x20 lowercases an ASCII letter, so 'F' and 'f' both give 15; anything else gives -1.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = char(c | 0x20);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Four hexadecimal digits; -1 for a bad digit. Stops at the first bad one, so it never
// reads past the text's terminating zero.
int Hex4(const char* p)
{
    int value = 0;
    for (int i = 0; i < 4; ++i)
    {
        int digit = HexDigit(p[i]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

// The largest code point passed in is 0x10FFFF, so four bytes always suffice; e.g. U+00E9 becomes
// C3 A9.
size_t AppendUtf8(char* out, uint32_t codepoint)
{
    if (codepoint <= 0x7F)
    {
        out[0] = char(codepoint);
        return 1;
    }
    if (codepoint <= 0x7FF)
    {
        out[0] = char(0xC0 | (codepoint >> 6));
        out[1] = char(0x80 | (codepoint & 0x3F));
        return 2;
    }
    if (codepoint <= 0xFFFF)
    {
        out[0] = char(0xE0 | (codepoint >> 12));
        out[1] = char(0x80 | ((codepoint >> 6) & 0x3F));
        out[2] = char(0x80 | (codepoint & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (codepoint >> 18));
    out[1] = char(0x80 | ((codepoint >> 12) & 0x3F));
    out[2] = char(0x80 | ((codepoint >> 6) & 0x3F));
    out[3] = char(0x80 | (codepoint & 0x3F));
    return 4;
}

// A number that JSON forbids but strtod reads: a leading "+", a hexadecimal form, a
// leading zero, or inf and nan in any case.
bool IsInvalidNumber(const char* p)
{
    if (*p == '+')
        return true;
    if (*p == '-')
        ++p;
    // "0.5" passes because '.' is not a digit, while "012" and "0x1A" are caught.
    if (*p == '0')
    {
        char next = p[1];
        return (next | 0x20) == 'x' || (next >= '0' && next <= '9');
    }
    // A digit here, as in "1e5" or "-7", is a plain number; letters go on to the inf and nan test.
    if (*p <= '9')
        return false;
    return strncasecmp(p, "inf", 3) == 0 || strncasecmp(p, "nan", 3) == 0;
}

class Decoder
{
public:
    // text must end in a zero byte, because the tokenizer stops on that byte rather than on size.
    Decoder(lua_State* L, const LuaJson::Config& config, const char* text, size_t size, bool nullAsLightUserdata)
        : L(L)
        , config(config)
        , data(text)
        , ptr(text)
        , nullAsLightUserdata(nullAsLightUserdata)
    {
        // A decoded string is never longer than its text.
        scratch.Reserve(L, size);
    }

    // Exactly one value followed by the end; "1 2" fails with "Expected the end but found T_NUMBER
    // at character 3".
    void Document()
    {
        Token token;
        Next(token);
        Value(token);
        Next(token);
        if (token.type != LuaJson::TokenEnd)
            SyntaxError("the end", token);
    }

private:
    [[noreturn]] void SyntaxError(const char* expected, const Token& token)
    {
        const char* found = token.type == LuaJson::TokenError ? token.error : LuaJson::TokenName(token.type);
        // token.index counts from 0, so adding 1 reports a 1-based character position.
        luaL_error(L, kJsonSyntaxError, expected, found, ClampToInt(token.index + 1));
    }

    void SetError(Token& token, const char* error)
    {
        token.type = LuaJson::TokenError;
        token.error = error;
    }

    // Classifies by the first byte through characterTokens: whitespace is skipped, punctuation is
    // consumed as one byte, the zero byte ends the text, and TokenUnknown bytes go on to strings,
    // numbers or literals below.
    void Next(Token& token)
    {
        unsigned char c;
        while (true)
        {
            c = static_cast<unsigned char>(*ptr);
            token.type = config.characterTokens[c];
            if (token.type != LuaJson::TokenWhitespace)
                break;
            ++ptr;
        }
        token.index = size_t(ptr - data);
        if (token.type == LuaJson::TokenError)
        {
            SetError(token, kJsonInvalidToken);
            return;
        }
        // ptr stays on the zero byte, so further calls keep returning TokenEnd.
        if (token.type == LuaJson::TokenEnd)
            return;
        if (token.type != LuaJson::TokenUnknown)
        {
            ++ptr;
            return;
        }
        if (c == '"')
        {
            StringToken(token);
            return;
        }
        if (c == '-' || (c >= '0' && c <= '9'))
        {
            // With decodeInvalidNumbers off, forms such as "012" or "-inf" are rejected before
            // strtod could accept them.
            if (!config.decodeInvalidNumbers && IsInvalidNumber(ptr))
            {
                SetError(token, kJsonInvalidNumberToken);
                return;
            }
            NumberToken(token);
            return;
        }
        // strncmp stops at the first mismatch, so a short tail such as "tr" ends at its zero byte
        // and compares unequal.
        if (std::strncmp(ptr, "true", 4) == 0)
        {
            token.type = LuaJson::TokenBoolean;
            token.boolean = true;
            ptr += 4;
            return;
        }
        if (std::strncmp(ptr, "false", 5) == 0)
        {
            token.type = LuaJson::TokenBoolean;
            token.boolean = false;
            ptr += 5;
            return;
        }
        if (std::strncmp(ptr, "null", 4) == 0)
        {
            token.type = LuaJson::TokenNull;
            ptr += 4;
            return;
        }
        // Reached only for text starting with '+', 'i', 'I', 'n' or 'N' when decodeInvalidNumbers
        // is set, e.g. "+1" or "NaN", which strtod then reads.
        if (config.decodeInvalidNumbers && IsInvalidNumber(ptr))
        {
            NumberToken(token);
            return;
        }
        SetError(token, kJsonInvalidToken);
    }

    void NumberToken(Token& token)
    {
        char* end = nullptr;
        token.type = LuaJson::TokenNumber;
        // Reads "1.5" as 1.5 whatever the process locale; end equal to ptr means nothing was read,
        // e.g. a lone "-".
        token.number = strtod_l(ptr, &end, CLocale());
        if (end == ptr)
            SetError(token, kJsonInvalidNumberToken);
        else
            ptr = end;
    }

    void StringToken(Token& token)
    {
        ++ptr; // the opening quote
        // Every string token is pushed before the next one is read, so the scratch
        // buffer holds one string at a time.
        scratch.Clear();
        char c;
        // The zero byte is checked before ptr advances, so an unterminated string stops there
        // instead of running past the text.
        while ((c = *ptr) != '"')
        {
            if (c == '\0')
            {
                SetError(token, kJsonUnterminatedString);
                return;
            }
            if (c == '\\')
            {
                char escaped = config.escapes[static_cast<unsigned char>(ptr[1])];
                if (escaped == 'u')
                {
                    if (!UnicodeEscape())
                    {
                        SetError(token, kJsonInvalidUnicodeEscape);
                        return;
                    }
                    continue;
                }
                if (escaped == 0)
                {
                    SetError(token, kJsonInvalidEscape);
                    return;
                }
                c = escaped;
                // Skips the backslash; the ++ptr below then skips the escape letter, two bytes in
                // all.
                ++ptr; // the backslash
            }
            // Bytes other than escapes, control bytes included, are copied unchanged.
            scratch.Append(L, c);
            ++ptr;
        }
        ++ptr; // the closing quote
        token.type = LuaJson::TokenString;
        token.stringLength = scratch.Length();
    }

    // ptr is at the backslash of \uXXXX; on success the code point is appended as UTF-8
    // and ptr moves past the escape (or the pair of escapes).
    bool UnicodeEscape()
    {
        // Reads ptr[2] to ptr[5], the digits after the backslash and 'u'.
        int codepoint = Hex4(ptr + 2);
        if (codepoint < 0)
            return false;
        size_t escapeLength = 6;
        // D800 to DFFF are surrogates; the 0x400 bit tells a low one (DC00 and up) from a high
        // one.
        if ((codepoint & 0xF800) == 0xD800)
        {
            if (codepoint & 0x400)
                return false; // a low surrogate first
            if (ptr[6] != '\\' || ptr[7] != 'u')
                return false;
            int low = Hex4(ptr + 8);
            if (low < 0 || (low & 0xFC00) != 0xDC00)
                return false;
            codepoint = (((codepoint & 0x3FF) << 10) | (low & 0x3FF)) + 0x10000;
            escapeLength = 12;
        }
        char utf8[4];
        size_t length = AppendUtf8(utf8, uint32_t(codepoint));
        scratch.Append(L, utf8, length);
        ptr += escapeLength;
        return true;
    }

    void Descend(int slots)
    {
        // depth counts open containers, 1 for the outermost, and each closing return decrements
        // it; the error offset is that of the byte just past the opening bracket.
        ++depth;
        if (depth <= config.decodeMaxDepth && lua_checkstack(L, slots))
            return;
        luaL_error(L, kJsonTooDeep, depth, ClampToInt(size_t(ptr - data)));
    }

    void PushNull()
    {
        if (nullAsLightUserdata)
            lua_pushlightuserdata(L, nullptr);
        else
            lua_pushnil(L);
    }

    void Value(Token& token)
    {
        switch (token.type)
        {
        case LuaJson::TokenString:
            lua_pushlstring(L, scratch.Data(), token.stringLength);
            break;
        case LuaJson::TokenNumber:
            lua_pushnumber(L, token.number);
            break;
        case LuaJson::TokenBoolean:
            lua_pushboolean(L, token.boolean);
            break;
        case LuaJson::TokenObjectBegin:
            Object();
            break;
        case LuaJson::TokenArrayBegin:
            Array();
            break;
        case LuaJson::TokenNull:
            PushNull();
            break;
        default:
            // Reached by closing brackets, colons, commas and the end, e.g. "[1,]" fails with
            // "Expected value but found T_ARR_END at character 4".
            SyntaxError("value", token);
        }
    }

    void Object()
    {
        // Three slots: the table, a key and a value.
        Descend(3);
        lua_newtable(L);
        Token token;
        Next(token);
        if (token.type == LuaJson::TokenObjectEnd)
        {
            --depth;
            return;
        }
        while (true)
        {
            // Also catches a trailing comma, since {"a":1,} arrives here with T_OBJ_END.
            if (token.type != LuaJson::TokenString)
                SyntaxError("object key string", token);
            Value(token);
            Next(token);
            if (token.type != LuaJson::TokenColon)
                SyntaxError("colon", token);
            Next(token);
            Value(token);
            // Bypasses metamethods; a repeated key overwrites the earlier one, so the last
            // occurrence wins.
            lua_rawset(L, -3);
            Next(token);
            if (token.type == LuaJson::TokenObjectEnd)
            {
                --depth;
                return;
            }
            if (token.type != LuaJson::TokenComma)
                SyntaxError("comma or object end", token);
            Next(token);
        }
    }

    void Array()
    {
        // Two slots: the table and one element.
        Descend(2);
        lua_newtable(L);
        Token token;
        Next(token);
        if (token.type == LuaJson::TokenArrayEnd)
        {
            --depth;
            return;
        }
        for (int i = 1;; ++i)
        {
            Value(token);
            // Indices count from 1; a null pushed as nil stores nothing, leaving a gap at that
            // index.
            lua_rawseti(L, -2, i);
            Next(token);
            if (token.type == LuaJson::TokenArrayEnd)
            {
                --depth;
                return;
            }
            if (token.type != LuaJson::TokenComma)
                SyntaxError("comma or array end", token);
            Next(token);
        }
    }

    lua_State* L;
    const LuaJson::Config& config;
    const char* data;
    const char* ptr;
    bool nullAsLightUserdata;
    int depth = 0;
    // Freed by its destructor when an error unwinds the decoder.
    LuaJson::TextBuffer scratch;
};

} // namespace

LuaJson::TextBuffer::~TextBuffer()
{
    // free on null does nothing, which covers a buffer that was never allocated.
    std::free(data);
}

void LuaJson::TextBuffer::Reserve(lua_State* L, size_t n)
{
    if (data == nullptr)
    {
        // For n equal to SIZE_MAX, n + 1 wraps to 0, which the check below reports as out of
        // memory.
        size_t first = n > 0 ? n + 1 : 1023;
        if (first == 0 || (data = static_cast<char*>(std::malloc(first))) == nullptr)
            luaL_error(L, "%s", kJsonOutOfMemory);
        capacity = first;
        return;
    }
    if (n <= capacity)
        return;
    // E.g. capacity 1023 and n 1500 doubles once to 2046.
    size_t grown = capacity;
    while (grown < n)
    {
        // Stops before a doubling could wrap around.
        if (grown > SIZE_MAX / 2)
            luaL_error(L, "%s", kJsonOutOfMemory);
        grown *= 2;
    }
    auto* moved = static_cast<char*>(std::realloc(data, grown));
    // On failure realloc leaves the old block in place, still held by data, so the destructor
    // frees it.
    if (moved == nullptr)
        luaL_error(L, "%s", kJsonOutOfMemory);
    data = moved;
    capacity = grown;
}

void LuaJson::TextBuffer::Append(lua_State* L, const char* bytes, size_t count)
{
    // Keeps length + count from wrapping.
    if (count > SIZE_MAX - length)
        luaL_error(L, "%s", kJsonOutOfMemory);
    Reserve(L, length + count);
    // bytes may be null when count is 0, so the copy is skipped.
    if (count != 0)
        std::memcpy(data + length, bytes, count);
    length += count;
}

LuaJson::Config::Config()
{
    // Every byte not set below is an invalid token, e.g. the 'T' of "True".
    for (Token& token : characterTokens)
        token = TokenError;
    characterTokens[uint8_t('{')] = TokenObjectBegin;
    characterTokens[uint8_t('}')] = TokenObjectEnd;
    characterTokens[uint8_t('[')] = TokenArrayBegin;
    characterTokens[uint8_t(']')] = TokenArrayEnd;
    characterTokens[uint8_t(',')] = TokenComma;
    characterTokens[uint8_t(':')] = TokenColon;
    // The text's terminating zero marks the end of the document.
    characterTokens[uint8_t('\0')] = TokenEnd;
    for (char c : {' ', '\t', '\r', '\n'})
        characterTokens[uint8_t(c)] = TokenWhitespace;
    // Bytes that may begin a string, a number, true, false, null, inf or nan.
    for (char c : {'"', '+', '-', 'f', 'i', 'I', 'n', 'N', 't'})
        characterTokens[uint8_t(c)] = TokenUnknown;
    for (char c = '0'; c <= '9'; ++c)
        characterTokens[uint8_t(c)] = TokenUnknown;

    // Zero marks every escape letter not listed below as invalid.
    std::memset(escapes, 0, sizeof(escapes));
    escapes[uint8_t('"')] = '"';
    escapes[uint8_t('\\')] = '\\';
    escapes[uint8_t('/')] = '/';
    escapes[uint8_t('b')] = '\b';
    escapes[uint8_t('t')] = '\t';
    escapes[uint8_t('n')] = '\n';
    escapes[uint8_t('f')] = '\f';
    escapes[uint8_t('r')] = '\r';
    escapes[uint8_t('u')] = 'u'; // handled by the unicode escape reader
}

LuaJson::Config& LuaJson::GetConfig()
{
    // One instance for the process, built on first use; Encode and Decode both read it, and
    // Encode's buffer lives in it.
    static Config config;
    return config;
}

const char* LuaJson::TokenName(Token token)
{
    // Values past TokenUnknown, which the uint8_t enum can hold, would index beyond kTokenNames.
    return token <= TokenUnknown ? kTokenNames[token] : "T_UNKNOWN";
}

void LuaJson::Encode(std::string& out, lua_State* L, int index)
{
    // Encoder works on stack index -1, so only the top value can be encoded.
    if (index != lua_gettop(L))
        luaL_argerror(L, index, kJsonExpectedData);
    Config& config = GetConfig();
    // On the first call this allocates; later it does nothing, and Clear drops the previous result
    // while keeping the memory.
    config.encodeBuffer.Reserve(L, 0); // the kept buffer starts at 1023 bytes
    config.encodeBuffer.Clear();
    // Starts at depth 0, so the outermost table counts as depth 1.
    Encoder(L, config).Value(0);
    // Copies exactly Length() bytes, so zero bytes inside strings survive into out.
    out.assign(config.encodeBuffer.Data() != nullptr ? config.encodeBuffer.Data() : "",
               config.encodeBuffer.Length());
}

int LuaJson::Decode(lua_State* L, const std::string& text, bool nullAsLightUserdata)
{
    // UTF-16 or UTF-32 text starting with an ASCII character has a zero in its first or second
    // byte; texts shorter than two bytes skip the check.
    if (text.size() >= 2 && (text[0] == '\0' || text[1] == '\0'))
        luaL_error(L, "%s", kJsonUnsupportedEncoding);
    // c_str supplies the terminating zero that the tokenizer stops on.
    Decoder(L, GetConfig(), text.c_str(), text.size(), nullAsLightUserdata).Document();
    return 1;
}

} // namespace Quorvale
