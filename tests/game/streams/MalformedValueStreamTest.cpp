// Value stream bytes from other machines: whatever arrives is read without reading past
// the input, either into values or into a script error that a protected call catches.
#include "tests/game/streams/ValueStreamTestSupport.h"

#include <cmath>
#include <random>

namespace Quorvale::Test {
namespace {

using MalformedValueStreamTest = ValueStreamTest;

// Every tag and form in one stream.
Bytes RichStream()
{
    // Struct codes are written with TestValueStreamContext::Code, the hash of the registered type
    // name, so the reader finds TestVector among the context's registered types.
    return Cat({
        Hex("00 01 02 03"), F64(-2.25), Hex("04 03 00 61 62 63 07 08"),
        Hex("05 02 04 01 00 6B 0B 02 00 07 08 04 01 00 6C 06 2A 00 00 00"),
        Hex("0A 01 00 03"), F64(1.5), Hex("01 09"), U64(TestValueStreamContext::Code("TestVector")), Hex("0C 00"),
        F32(1), F32(2), F32(3),
        Hex("0C 05 00 31 2B 32 2B 33 0D"),
    });
}

TEST_F(MalformedValueStreamTest, EveryTruncationReadsSafely)
{
    // Creates a TestObject with network id 42 so that a read asking the context for id 42 gets
    // back an object rather than nil.
    host.Run("a = TestObject.new(42)");
    ASSERT_TRUE(host.Errors().empty());
    Bytes full = RichStream();
    int top = lua_gettop(L);
    // The whole stream reads as 12 top-level values; Read returns that count on success and -1
    // after a script error, as the error cases below check.
    EXPECT_EQ(Read(full), 12);
    lua_settop(L, top);
    // Lengths run from 0 to full.size() inclusive, so both the empty input and the whole stream
    // are read.
    for (size_t length = 0; length <= full.size(); ++length)
    {
        Bytes prefix(full.begin(), full.begin() + long(length));
        // The result is not checked: a prefix may end inside any value, and the test only requires
        // the read to finish. The stack is reset so that leftovers do not pile up across rounds.
        Read(prefix);
        lua_settop(L, top);
    }
}

// One input and what it must produce: either a Lua check over the values read, or the exact text
// of the error.
struct MalformedCase
{
    const char* what;
    Bytes bytes;
    const char* error; // null: reads without an error
    // Lua chunk run over got, which holds the values read with their count in got.n; it is null
    // for the error cases.
    const char* check;
};

TEST_F(MalformedValueStreamTest, MalformedInputs)
{
    // NaN cannot be written in a Hex literal, so this key's eight bytes come from F64 and are
    // joined to the rest with Cat.
    Bytes nanKey = Cat({Hex("05 01 03"), F64(NAN), Hex("07")});
    // Counts and lengths longer than the input stop at its end, and missing or unknown parts come
    // back as nil or zero without an error. Only keys that Lua refuses as table keys, nil and NaN,
    // end the read with an error.
    const MalformedCase cases[] = {
        {"huge array count", Hex("0B FF FF 07"), nullptr, "return got.n == 1 and got[1][1] == 1 and got[1][2] == nil"},
        {"huge pair count", Hex("0A FF FF 04 01 00 6B 07"), nullptr, "return got[1].k == 1"},
        {"small table count past the end", Hex("05 FF 07"), nullptr, "return next(got[1]) == nil"},
        {"unknown tags", Hex("0D 20 FF"), nullptr, "return got.n == 3 and got[1] == nil and got[3] == nil"},
        {"string longer than the stream", Hex("04 05 00 61 62"), nullptr, "return got[1] == 'ab'"},
        {"string with a zero byte", Hex("04 03 00 61 00 62"), nullptr, "return got[1] == 'a'"},
        {"string length cut", Hex("04 05"), nullptr, "return got[1] == ''"},
        {"number cut", Hex("03 00 00 F0"), nullptr, "return got.n == 1 and got[1] == 0"},
        {"network id cut", Hex("06 2A 00"), nullptr, "return got.n == 1 and got[1] == nil"},
        {"struct payload cut", Cat({Hex("09"), U64(TestValueStreamContext::Code("TestVector")), Hex("0C 00"), F32(5)}),
         nullptr, "local v = got[1] return v.x == 5 and v.y == 0 and v.z == 0"},
        {"struct of an object type", Cat({Hex("09"), U64(TestValueStreamContext::Code("TestObject")), Hex("08 00"), U64(0x4141)}),
         nullptr, "return got.n == 1 and got[1] == nil"},
        {"struct of a literal type", Cat({Hex("09"), U64(TestValueStreamContext::Code("TestThing")), Hex("00 00 07")}),
         nullptr, "return got.n == 2 and got[1] == nil and got[2] == 1"},
        {"struct skip past the end", Cat({Hex("09"), U64(TestValueStreamContext::Code("TestVector")), Hex("FF FF 07")}),
         nullptr, "return got.n == 1 and got[1] == nil"},
        {"struct code cut", Hex("09 01 02"), nullptr, "return got.n == 1 and got[1] == nil"},
        {"unknown struct code", Cat({Hex("09"), U64(0xDEADBEEFCAFEF00Dull), Hex("00 00")}), nullptr,
         "return got.n == 1 and got[1] == nil"},
        {"nil key", Hex("05 01 00 07"), "table index is nil", nullptr},
        {"key without a form", Hex("0A 01 00 0E 07"), "table index is nil", nullptr},
        {"NaN key", nanKey, "table index is NaN", nullptr},
    };
    for (const MalformedCase& c : cases)
    {
        // Clears earlier errors so that the count checked below belongs to this case alone.
        host.ClearLog();
        if (c.error == nullptr)
        {
            EXPECT_TRUE(ReadAndCheck(c.bytes, c.check)) << c.what;
            EXPECT_TRUE(host.Errors().empty()) << c.what;
            continue;
        }
        // After an error, Read must return -1 and leave the stack exactly where it was, with no
        // partial values pushed.
        int top = lua_gettop(L);
        EXPECT_EQ(Read(c.bytes), -1) << c.what;
        EXPECT_EQ(lua_gettop(L), top) << c.what;
        // Exactly one error is logged, and its text must match the case's.
        ASSERT_EQ(host.ErrorTexts().size(), 1u) << c.what;
        EXPECT_EQ(host.ErrorTexts()[0], c.error) << c.what;
    }
}

TEST_F(MalformedValueStreamTest, DeepNestingEndsInAScriptError)
{
    // Arrays, small tables and large tables nested far past the limit, each level a key.
    const Bytes levels[] = {Hex("0B 01 00"), Hex("05 01 07"), Hex("0A 01 00 07")};
    for (const Bytes& level : levels)
    {
        host.ClearLog();
        Bytes bytes;
        // 100000 copies of one level make every level the key of the next, so the depth grows with
        // each copy until the reader's stack check stops it.
        for (int i = 0; i < 100000; ++i)
            bytes.insert(bytes.end(), level.begin(), level.end());
        EXPECT_EQ(Read(bytes), -1);
        ASSERT_EQ(host.ErrorTexts().size(), 1u);
        // The overflow is reported once as a script error with this text, not as a native crash,
        // for each kind of nesting.
        EXPECT_EQ(host.ErrorTexts()[0], "stack overflow (LuaSerializer::Deserialize)");
    }
}

TEST_F(MalformedValueStreamTest, ManyTopLevelValuesEndInAScriptError)
{
    // Each top-level value takes a stack slot; the stack check ends the read, not a crash.
    Bytes bytes(100000, 0x07);
    int top = lua_gettop(L);
    // Each 0x07 byte is read as its own top-level value, so 100000 of them exhaust the stack; the
    // failed read still restores the stack to top.
    EXPECT_EQ(Read(bytes), -1);
    EXPECT_EQ(lua_gettop(L), top);
    ASSERT_EQ(host.ErrorTexts().size(), 1u);
    EXPECT_EQ(host.ErrorTexts()[0], "stack overflow (LuaSerializer::Deserialize)");
}

TEST_F(MalformedValueStreamTest, RandomBytesReadSafely)
{
    // Random mutations of a valid stream reach every reader path; none may read out of
    // bounds or leave the stack unbalanced.
    host.Run("a = TestObject.new(42)");
    ASSERT_TRUE(host.Errors().empty());
    // A fixed seed makes the 3000 rounds identical on every run, so a failure can be reproduced.
    std::mt19937 random(1234);
    Bytes base = RichStream();
    int top = lua_gettop(L);
    for (int round = 0; round < 3000; ++round)
    {
        Bytes bytes = base;
        // Each round applies 1 to 4 edits to a fresh copy of the valid stream.
        int edits = 1 + int(random() % 4);
        for (int i = 0; i < edits; ++i)
        {
            size_t at = random() % bytes.size();
            // There are three kinds of edit: overwrite a byte with any value, delete a byte, or
            // insert a byte from 0 to 15.
            switch (random() % 3)
            {
            case 0: bytes[at] = uint8_t(random()); break;
            case 1: bytes.erase(bytes.begin() + long(at)); break;
            default: bytes.insert(bytes.begin() + long(at), uint8_t(random() % 16)); break;
            }
            // Erasing can empty the vector, and the next edit would then take random() modulo
            // zero, so a zero byte keeps it non-empty.
            if (bytes.empty())
                bytes.push_back(0);
        }
        Read(bytes);
        // Whatever was read is discarded before the next round.
        lua_settop(L, top);
    }
}

} // namespace
} // namespace Quorvale::Test
