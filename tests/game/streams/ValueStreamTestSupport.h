// Byte-building helpers and the fixture of the value stream tests: a script host with
// the test game context attached, and Write/Read that run the serializer protected, as
// its callers in the game do.
#pragma once

#include "game/streams/LuaSerializer.h"
#include "script/Type.h"
#include "script/VM.h"
#include "tests/game/streams/TestValueStreamContext.h"
#include "tests/support/ScriptHost.h"

#include <gtest/gtest.h>
#include <lualib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

namespace Quorvale::Test {

using Bytes = std::vector<uint8_t>;

// "05 01 07 00" -> those bytes.
inline Bytes Hex(const std::string& text)
{
    Bytes bytes;
    for (size_t i = 0; i < text.size();)
    {
        if (text[i] == ' ')
        {
            ++i;
            continue;
        }
        bytes.push_back(uint8_t(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

inline Bytes LittleEndian(uint64_t value, int count)
{
    Bytes bytes;
    for (int i = 0; i < count; ++i)
        bytes.push_back(uint8_t(value >> (8 * i)));
    return bytes;
}

inline Bytes F64(double value) { return LittleEndian(std::bit_cast<uint64_t>(value), 8); }
inline Bytes F32(float value) { return LittleEndian(std::bit_cast<uint32_t>(value), 4); }
inline Bytes U64(uint64_t value) { return LittleEndian(value, 8); }
inline Bytes U16(uint16_t value) { return LittleEndian(value, 2); }

inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes bytes;
    for (const Bytes& part : parts)
        bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

class ValueStreamTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host.Run(R"(
            function deepEqual(a, b)
                if type(a) ~= type(b) then return false end
                if type(a) == "userdata" and typeof(a) == "TestVector" then
                    return a.x == b.x and a.y == b.y and a.z == b.z
                end
                if type(a) ~= "table" then return rawequal(a, b) end
                for k, v in a do if not deepEqual(v, b[k]) then return false end end
                for k in b do if a[k] == nil then return false end end
                return true
            end
        )");
        ASSERT_TRUE(host.Errors().empty());
    }

    // The bytes of the count values a chunk returns; empty after an error, which is logged.
    Bytes Write(const std::string& source, int count = 1)
    {
        int top = lua_gettop(L);
        EXPECT_EQ(host.Run(source, count), 1) << source;
        Bytes out;
        Lua::VM::FromState(L).Protected(L, 0, 0, [&](lua_State* S) { LuaSerializer::Serialize(out, S, top + 1, count); });
        lua_settop(L, top);
        return out;
    }

    // Reads the bytes and leaves the values on the stack; the count, or -1 after an error.
    // The bytes are read from a heap copy of exactly their size, so that the address
    // sanitizer catches any read past the end.
    // Not inlined: with a constant empty argument GCC warns about the copy below.
    [[gnu::noinline]] int Read(const Bytes& bytes)
    {
        // A copy of exactly the stream's size, so the sanitizers see any read past its end.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
        if (!bytes.empty())
            std::memcpy(exact.get(), bytes.data(), bytes.size());
        int count = -1;
        int status = Lua::VM::FromState(L).Protected(L, 0, LUA_MULTRET, [&](lua_State* S) {
            count = LuaSerializer::Deserialize(S, exact.get(), uint32_t(bytes.size()));
        });
        return status == LUA_OK ? count : -1;
    }

    // Reads the bytes into the global table got (got.n values) and runs the check chunk,
    // which must return true.
    bool ReadAndCheck(const Bytes& bytes, const std::string& check)
    {
        int top = lua_gettop(L);
        int count = Read(bytes);
        if (count < 0)
            return false;
        lua_createtable(L, count, 1);
        for (int i = 1; i <= count; ++i)
        {
            lua_pushvalue(L, top + i);
            lua_rawseti(L, -2, i);
        }
        lua_pushinteger(L, count);
        lua_setfield(L, -2, "n");
        Lua::NativeSetGlobal(L, "got");
        lua_settop(L, top);
        bool ok = host.Eval(check) && lua_toboolean(L, -1);
        lua_settop(L, top);
        return ok;
    }

    // Whether the value the chunk returns comes back deep-equal after a round trip.
    bool RoundTrips(const std::string& source)
    {
        Bytes bytes = Write(source);
        if (bytes.empty())
            return false;
        return ReadAndCheck(bytes, "return deepEqual((function() " + source + " end)(), got[1]) and got.n == 1");
    }

    ScriptHost host;
    lua_State* L = host.L;
    TestValueStreamContext context{host.L};
};

} // namespace Quorvale::Test
