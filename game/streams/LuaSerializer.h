// LuaSerializer: script values to LuaValueStream bytes and back. The bytes come from
// other machines, so reading is safe on any input: every count is bounded by the bytes
// present, and nesting is limited well before the native stack is at risk.
#pragma once

#include "game/streams/StreamReader.h"
#include "game/streams/StreamWriter.h"

#include <lua.h>

#include <cstdint>
#include <vector>

namespace Quorvale {

inline constexpr const char* kTooManyTableEntries =
    "You cannot send tables with more than %d entries through events or remote functions.";
inline constexpr const char* kSerializeContext = "LuaSerializer::Serialize";
inline constexpr const char* kDeserializeContext = "LuaSerializer::Deserialize";
// Logged once per read stream that had literals the game could not read.
inline constexpr const char* kLiteralsNotRead = "%s: %d literals not read";

class ValueStreamContext;

class LuaSerializer
{
public:
    enum Tag : uint8_t
    {
        Nil = 0,
        True = 1,
        False = 2,
        Number = 3,
        String = 4,
        SmallTable = 5,
        NetworkObject = 6,
        NumberOne = 7,
        NumberZero = 8,
        Struct = 9,
        Table = 10,
        Array = 11,
        Literal = 12,
    };

    static constexpr int kMaxTableEntries = 4096;
    static constexpr int kMaxSmallTableEntries = 255;
    // Tables nested deeper than this raise "stack overflow (...)" in either direction:
    // far below what the script stack allows, and safe for the native stack.
    static constexpr int kMaxDepth = 200;

    // The count values from firstIndex up, in order. Count 0 gives no bytes.
    static void Serialize(std::vector<uint8_t>& out, lua_State* L, int firstIndex, int count);
    // Pushes every value of the bytes, which are read in place; returns how many.
    static int Deserialize(lua_State* L, const uint8_t* data, uint32_t length);
    static void SerializeValue(lua_State* L, int index, StreamWriter& writer);
    // Pushes exactly one value.
    static void DeserializeValue(lua_State* L, StreamReader& reader);

    // The same with the game given instead of found through L.
    static void Serialize(std::vector<uint8_t>& out, lua_State* L, int firstIndex, int count,
                          ValueStreamContext& context);
    static int Deserialize(lua_State* L, const uint8_t* data, uint32_t length, ValueStreamContext& context);
};

} // namespace Quorvale
