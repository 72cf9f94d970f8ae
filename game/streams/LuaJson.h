// LuaJson: conversion between JSON text and script values, for native callers (the HTTP
// client's bodies, world events). One process-wide configuration governs both directions.
#pragma once

#include <lua.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Quorvale {

// The texts of the codec's script errors.
inline constexpr const char* kJsonExpectedData = "expected data";
inline constexpr const char* kJsonCannotSerialise = "Cannot serialise %s: %s";
inline constexpr const char* kJsonExcessiveNesting = "Cannot serialise, excessive nesting (%d)";
inline constexpr const char* kJsonTypeNotSupported = "type not supported";
inline constexpr const char* kJsonSparseArray = "excessively sparse array";
inline constexpr const char* kJsonInvalidNumber = "must not be NaN or Infinity";
inline constexpr const char* kJsonBadKey = "table key must be a number or string";
inline constexpr const char* kJsonUnsupportedEncoding = "JSON parser does not support UTF-16 or UTF-32";
inline constexpr const char* kJsonTooDeep = "Found too many nested data structures (%d) at character %d";
inline constexpr const char* kJsonSyntaxError = "Expected %s but found %s at character %d";
inline constexpr const char* kJsonOutOfMemory = "Out of memory";
// What a syntax error says it found where the decoder could not read a token.
inline constexpr const char* kJsonInvalidToken = "invalid token";
inline constexpr const char* kJsonInvalidNumberToken = "invalid number";
inline constexpr const char* kJsonUnterminatedString = "unexpected end of string";
inline constexpr const char* kJsonInvalidUnicodeEscape = "invalid unicode escape code";
inline constexpr const char* kJsonInvalidEscape = "invalid escape code";

class LuaJson
{
public:
    enum Token : uint8_t
    {
        TokenObjectBegin,
        TokenObjectEnd,
        TokenArrayBegin,
        TokenArrayEnd,
        TokenString,
        TokenNumber,
        TokenBoolean,
        TokenNull,
        TokenColon,
        TokenComma,
        TokenEnd,
        TokenWhitespace,
        TokenError,
        TokenUnknown,
    };

    // A growable byte buffer; growth that cannot be had raises "Out of memory" on L.
    class TextBuffer
    {
    public:
        TextBuffer() = default;
        ~TextBuffer();
        TextBuffer(const TextBuffer&) = delete;
        TextBuffer& operator=(const TextBuffer&) = delete;

        // A first allocation asked for n > 0 bytes gets n + 1, otherwise 1023.
        void Reserve(lua_State* L, size_t n);
        void Append(lua_State* L, const char* bytes, size_t count);
        void Append(lua_State* L, char c) { Append(L, &c, 1); }
        void Clear() { length = 0; }

        const char* Data() const { return data; }
        size_t Length() const { return length; }
        size_t Capacity() const { return capacity; }

    private:
        char* data = nullptr;
        size_t length = 0;
        size_t capacity = 0;
    };

    struct Config
    {
        int encodeSparseConvert = 0;
        int encodeSparseRatio = 2;
        int encodeSparseSafe = 10;
        int encodeMaxDepth = 1000;
        int encodeInvalidNumbers = 0;
        int encodeNumberPrecision = 14;
        int encodeKeepBuffer = 1;
        int decodeInvalidNumbers = 1;
        int decodeMaxDepth = 1000;

        Token characterTokens[256]; // the decoder's character classes
        char escapes[256];          // what follows a backslash -> the byte it stands for; 0: invalid
        TextBuffer encodeBuffer;    // kept and reused by every encode

        Config();
    };

    // The value at index, which must be the top of the stack; the value stays there.
    static void Encode(std::string& out, lua_State* L, int index);
    // Pushes the one value of the text and returns 1. JSON null becomes a null light
    // userdata when nullAsLightUserdata is set, otherwise nil.
    static int Decode(lua_State* L, const std::string& text, bool nullAsLightUserdata);
    static Config& GetConfig();

    static const char* TokenName(Token token);
};

} // namespace Quorvale
