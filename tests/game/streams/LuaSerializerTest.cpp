// The value stream byte for byte: every tag and form, the forms gated by the script API
// version, Struct and object values, the table-size limit, and round trips.
#include "tests/game/streams/ValueStreamTestSupport.h"

#include "game/streams/MemoryStream.h"
#include "script/Type.h"

#include <cmath>

namespace Quorvale::Test {
namespace {

using LuaSerializerTest = ValueStreamTest;

// A script to run, how many of its return values to write, and the exact bytes those values must
// become.
struct WriteCase
{
    const char* source;
    // Taken from the end of the script's results; a count of 3 for "return nil, true, false"
    // writes all three.
    int count;
    Bytes expected;
};

// The expected bytes show each form: nil, true and false take tags 00 to 02. Only the numbers 0
// and 1 get one-byte tags, so 2.5, -1 and infinity each take tag 03 plus eight bytes. Text takes
// tag 04, a two-byte little-endian length and the bytes, so 'abc' gives 04 03 00 61 62 63.
TEST_F(LuaSerializerTest, WritesEveryScalarForm)
{
    const WriteCase cases[] = {
        {"return nil, true, false", 3, Hex("00 01 02")},
        {"return 1", 1, Hex("07")},
        {"return 0, -0", 2, Hex("08 08")},
        {"return 2.5", 1, Cat({Hex("03"), F64(2.5)})},
        {"return -1, 1/0", 2, Cat({Hex("03"), F64(-1), Hex("03"), F64(INFINITY)})},
        {"return 'abc'", 1, Hex("04 03 00 61 62 63")},
        {"return ''", 1, Hex("04 00 00")},
        {"return 'a\\0b'", 1, Hex("04 01 00 61")}, // cut at the first zero byte
        {"return function() end, buffer.create(4)", 2, Hex("00 00")},
        {"return TestObject.new(), TestObject.new(0)", 2, Hex("00 00")}, // not networked, no literal
    };
    // The source goes into the failure message, so a broken case names itself.
    for (const WriteCase& c : cases)
        EXPECT_EQ(Write(c.source, c.count), c.expected) << c.source;
    // Values with no form, such as functions and buffers, are written as 00 with nothing logged.
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(LuaSerializerTest, ValuesWithoutAFormTakeOnePlace)
{
    // Threads, vectors, integers and light userdata, which scripts here cannot make.
    int top = lua_gettop(L);
    // A thread, a vector, a 64-bit integer and a light userdata: four values no script can build,
    // pushed above top.
    lua_newthread(L);
    lua_pushvector(L, 1, 2, 3);
    lua_pushinteger64(L, 5);
    lua_pushlightuserdata(L, &top);
    // The same four values are also put into a table at keys 1 to 4, so their handling inside a
    // table is checked as well.
    lua_createtable(L, 4, 0);
    for (int i = 1; i <= 4; ++i)
    {
        lua_pushvalue(L, top + i);
        lua_rawseti(L, -2, i);
    }
    Bytes out;
    // Five values from top + 1: the four loose ones, then the table. Expected: four 00 bytes, then
    // 0B with count 04 00 followed by four more 00 bytes. Each value keeps its place as nil, so
    // the array keeps length 4.
    LuaSerializer::Serialize(out, L, top + 1, 5);
    // Drops the five values so the fixture's stack is as it was.
    lua_settop(L, top);
    EXPECT_EQ(out, Hex("00 00 00 00 0B 04 00 00 00 00 00"));
}

// Only the low 16 bits of the length are written. 70000 - 65536 = 4464 = 0x1170, giving length
// bytes 70 11, and only 4464 text bytes follow the three-byte header.
TEST_F(LuaSerializerTest, WritesTextLengthModulo65536)
{
    Bytes bytes = Write("return string.rep('x', 70000)");
    ASSERT_EQ(bytes.size(), 3u + 4464u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 3), Hex("04 70 11"));
}

TEST_F(LuaSerializerTest, ArrayFormFromApi160)
{
    const Bytes ten = Cat({Hex("03"), F64(10)});
    const Bytes twenty = Cat({Hex("03"), F64(20)});
    // Array form: tag 0B, a two-byte count, then the values in order.
    EXPECT_EQ(Write("return {10, 20}"), Cat({Hex("0B 02 00"), ten, twenty}));
    EXPECT_EQ(Write("return {}"), Hex("0B 00 00"));
    // A function element still takes its slot as 00, so the next element stays at index 2.
    EXPECT_EQ(Write("return {function() end, 1}"), Hex("0B 02 00 00 07"));

    // At version 1.59.9 the writer uses the pair form instead. It writes 05, a one-byte count,
    // then key and value for each entry. Key 1 is 07, but key 2 is 03 followed by a double.
    context.SetVersion(1, 59, 9);
    EXPECT_EQ(Write("return {10, 20}"), Cat({Hex("05 02 07"), ten, Hex("03"), F64(2), twenty}));
    EXPECT_EQ(Write("return {}"), Hex("05 00"));
}

TEST_F(LuaSerializerTest, PairFormForEverythingElse)
{
    // Keys 1 and 3: the hole ends the array form.
    Bytes holes = Write("return {1, nil, 3}");
    // Only the header is checked here; the order of the two pairs is not fixed.
    ASSERT_FALSE(holes.empty());
    EXPECT_EQ(Bytes(holes.begin(), holes.begin() + 2), Hex("05 02"));
    // Pair form with a text key: 05 01, key 04 01 00 78, value 07 for the number 1.
    EXPECT_EQ(Write("return {x = 1}"), Hex("05 01 04 01 00 78 07"));
    EXPECT_EQ(Write("return {[1.5] = 0}"), Cat({Hex("05 01 03"), F64(1.5), Hex("08")}));

    // Above 255 pairs the one-byte count of tag 05 cannot hold the size. Tag 0A with a two-byte
    // count is used, so 256 gives 0A 00 01 and 255 still gives 05 FF.
    Bytes wide = Write("local t = {} for i = 1, 256 do t['k' .. i] = i end return t");
    ASSERT_FALSE(wide.empty());
    EXPECT_EQ(Bytes(wide.begin(), wide.begin() + 3), Hex("0A 00 01"));
    Bytes narrow = Write("local t = {} for i = 1, 255 do t['k' .. i] = i end return t");
    ASSERT_FALSE(narrow.empty());
    EXPECT_EQ(Bytes(narrow.begin(), narrow.begin() + 2), Hex("05 FF"));
}

TEST_F(LuaSerializerTest, TablesUpTo4096PairsOnly)
{
    // 4096 = 0x1000, so both forms at the limit carry the count bytes 00 10.
    Bytes array = Write("local t = {} for i = 1, 4096 do t[i] = i end return t");
    ASSERT_FALSE(array.empty());
    EXPECT_EQ(Bytes(array.begin(), array.begin() + 3), Hex("0B 00 10"));
    Bytes pairs = Write("local t = {} for i = 1, 4096 do t['k' .. i] = true end return t");
    ASSERT_FALSE(pairs.empty());
    EXPECT_EQ(Bytes(pairs.begin(), pairs.begin() + 3), Hex("0A 00 10"));
    EXPECT_TRUE(host.Errors().empty());

    // The limit holds for each table by itself, nested ones included; nothing is sent.
    const char* tooLarge[] = {
        "local t = {} for i = 1, 4097 do t[i] = i end return t",
        "local t = {} for i = 1, 4097 do t['k' .. i] = i end return {1, 2, t}",
    };
    for (const char* source : tooLarge)
    {
        // Clears the log so that each source must add exactly one error of its own.
        host.ClearLog();
        // An empty result shows that none of the value was written, not even the outer table
        // around the oversized nested one.
        EXPECT_TRUE(Write(source).empty()) << source;
        ASSERT_EQ(host.ErrorTexts().size(), 1u);
        EXPECT_EQ(host.ErrorTexts()[0],
                  "You cannot send tables with more than 4096 entries through events or remote functions.");
    }
}

TEST_F(LuaSerializerTest, AsksTheVersionOnceForAWholeWrite)
{
    // Four tables are written, yet the context counts one question about the version.
    Write("return {{1}, {2}, {3}}");
    EXPECT_EQ(context.versionQuestions, 1);
}

TEST_F(LuaSerializerTest, WritesStructPayloadsAsTheyLie)
{
    // Tag 09, the type's 64-bit code, a two-byte payload size of 12 (0C 00), then three four-byte
    // floats taken straight from the value.
    Bytes expected = Cat({Hex("09"), U64(TestValueStreamContext::Code("TestVector")), Hex("0C 00"), F32(1), F32(2), F32(3)});
    EXPECT_EQ(Write("return TestVector.new(1, 2, 3)"), expected);
}

TEST_F(LuaSerializerTest, WritesObjectsByNetworkIdOrLiteral)
{
    // Tag 06 with the network id as four little-endian bytes: 0x80000001 gives 01 00 00 80.
    EXPECT_EQ(Write("return TestObject.new(0x80000001)"), Hex("06 01 00 00 80"));
    EXPECT_EQ(Write("return TestThing.new(7)"), Hex("06 07 00 00 00")); // networked wins
    // Without a network id the thing goes as tag 0C, a two-byte length of 15, and its literal
    // text.
    Bytes literal = Cat({Hex("0C 0F 00"), Bytes{'T', 'e', 's', 't', 'T', 'h', 'i', 'n', 'g', '.', 'n', 'e', 'w', '(', ')'}});
    EXPECT_EQ(Write("return TestThing.new()"), literal);

    // At version 1.63.99 no literal is written, so the thing is 00. Network ids are still written.
    context.SetVersion(1, 63, 99);
    EXPECT_EQ(Write("return TestThing.new()"), Hex("00"));
    EXPECT_EQ(Write("return TestObject.new(5)"), Hex("06 05 00 00 00"));
}

// A literal's script may change the table being written. The walk then goes on from its
// key as next() does; the script finds the keys next() visits in a table built the same
// way and changed at the same point.
TEST_F(LuaSerializerTest, WalkGoesOnAsNextAfterALiteralChangesTheTable)
{
    // Run leaves three values: the key order next() gives when the table grows at 'thing', a
    // function that grows 'written' and returns 'x', and the thing inside 'written'.
    ASSERT_EQ(host.Run(R"(
        function grow(t) for i = 1, 20 do t['n' .. i] = 1 end end
        function build() local t = {k1 = 1, k2 = 1, k3 = 1} t.thing = TestThing.new() return t end
        written = build()
        local visited, t = {}, build()
        local k = next(t)
        while k ~= nil do
            table.insert(visited, k)
            if k == 'thing' then grow(t) end
            k = next(t, k)
        end
        return table.concat(visited, ' '), function() grow(written) return 'x' end, written.thing
    )", 3), 1);
    // Pushes the thing's metatable. The function is now at -3 and is stored as __toliteral, so
    // writing the thing runs grow(written) partway through the walk.
    ASSERT_TRUE(lua_getmetatable(L, -1));
    lua_pushvalue(L, -3);
    Lua::NativeRawSetField(L, -2, "__toliteral");
    // Pops the metatable, the thing and the function, leaving the visited-key string on top.
    lua_pop(L, 3);
    std::string expected = lua_tostring(L, -1);
    lua_pop(L, 1);

    Bytes bytes = Write("return written");
    ASSERT_GE(bytes.size(), 2u);
    // The count of 4 is taken before the table grows, even if the walk then writes more pairs than
    // that.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 2), Hex("05 04")); // counted before the change
    // Pairs of a text key and a value: 1, or the literal 'x'.
    std::string keys;
    size_t at = 2;
    // Each pair is a text key (tag, two-byte length, bytes) then a value; the loop stops at
    // anything else or at a cut-off pair.
    while (at + 3 <= bytes.size() && bytes[at] == LuaSerializer::String)
    {
        size_t length = bytes[at + 1] | size_t(bytes[at + 2]) << 8;
        if (at + 3 + length + 1 > bytes.size())
            break;
        keys += (keys.empty() ? "" : " ") + std::string(bytes.begin() + at + 3, bytes.begin() + at + 3 + length);
        at += 3 + length;
        // The literal 'x' is a tag, two length bytes and one character, so 4 bytes; the value 1 is
        // the single byte 07.
        at += bytes[at] == LuaSerializer::Literal ? 4 : 1;
    }
    // Reaching the end exactly shows that nothing but these pairs was written.
    EXPECT_EQ(at, bytes.size());
    EXPECT_EQ(keys, expected);
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(LuaSerializerTest, CountZeroAndEmptyInput)
{
    // Serialize replaces the buffer's contents, so a zero count leaves it empty rather than
    // keeping 1 2 3.
    Bytes out{1, 2, 3};
    LuaSerializer::Serialize(out, L, 1, 0);
    EXPECT_TRUE(out.empty());
    int top = lua_gettop(L);
    // Empty input yields zero values and pushes nothing.
    EXPECT_EQ(Read({}), 0);
    EXPECT_EQ(lua_gettop(L), top);
}

TEST_F(LuaSerializerTest, ReadsEveryTag)
{
    // Nine values. After nil, true, false, 2.5, 'abc', 1 and 0, the tags 0D and FF each read as
    // one nil, so got.n stays 9.
    Bytes stream = Cat({Hex("00 01 02 03"), F64(2.5), Hex("04 03 00 61 62 63 07 08 0D FF")});
    EXPECT_TRUE(ReadAndCheck(stream, R"(
        return got.n == 9 and got[1] == nil and got[2] == true and got[3] == false and got[4] == 2.5
            and got[5] == "abc" and got[6] == 1 and got[7] == 0 and got[8] == nil and got[9] == nil
    )"));
    // A pair whose value is nil leaves the table empty.
    EXPECT_TRUE(ReadAndCheck(Hex("05 01 07 00"), "return type(got[1]) == 'table' and next(got[1]) == nil"));
    // Array of three: 1, nil, then 'z', so a nil element keeps the later index in place.
    EXPECT_TRUE(ReadAndCheck(Cat({Hex("0B 03 00 07 00"), Hex("04 01 00 7A")}), "local t = got[1] return t[1] == 1 and t[2] == nil and t[3] == 'z'"));
    // Tag 0A pair form: a two-byte count of 1, key 'k', value 01 (true).
    EXPECT_TRUE(ReadAndCheck(Hex("0A 01 00 04 01 00 6B 01"), "return got[1].k == true"));
}

TEST_F(LuaSerializerTest, ReadsStructsOfTheirOwnSizeOnly)
{
    // Same bytes as written for TestVector.new(1, 2, 3): a 12-byte payload read back as the
    // struct.
    Bytes vector = Cat({Hex("09"), U64(TestValueStreamContext::Code("TestVector")), Hex("0C 00"), F32(1), F32(2), F32(3)});
    EXPECT_TRUE(ReadAndCheck(vector, "local v = got[1] return typeof(v) == 'TestVector' and v.x == 1 and v.y == 2 and v.z == 3"));

    // A wrong size is skipped whole, so what follows reads normally.
    Bytes shorter = Cat({Hex("09"), U64(TestValueStreamContext::Code("TestVector")), Hex("04 00"), F32(9), Hex("07")});
    EXPECT_TRUE(ReadAndCheck(shorter, "return got.n == 2 and got[1] == nil and got[2] == 1"));

    // An object type's payload is never taken from the wire, whatever size it claims.
    Bytes forged = Cat({Hex("09"), U64(TestValueStreamContext::Code("TestObject")), Hex("00 00 08")});
    EXPECT_TRUE(ReadAndCheck(forged, "return got.n == 2 and got[1] == nil and got[2] == 0"));
    EXPECT_TRUE(host.Errors().empty());

    // An unregistered type's bytes are skipped like any other non-Struct payload.
    Bytes unknown = Cat({Hex("09"), U64(0x1122334455667788ull), Hex("02 00"), Hex("AA BB"), Hex("07")});
    EXPECT_TRUE(ReadAndCheck(unknown, "return got.n == 2 and got[1] == nil and got[2] == 1"));
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(LuaSerializerTest, ReadsNetworkedObjectsAsTheSameObject)
{
    // Gives 'a' network id 42 (0x2A), so it is written as 06 2A 00 00 00.
    host.Run("a = TestObject.new(42)");
    ASSERT_TRUE(host.Errors().empty());
    Bytes bytes = Write("return {a, a}");
    EXPECT_EQ(bytes, Hex("0B 02 00 06 2A 00 00 00 06 2A 00 00 00"));
    EXPECT_TRUE(ReadAndCheck(bytes, "return rawequal(got[1][1], a) and rawequal(got[1][2], a)"));
    // Ids 43 and 0 match no object; each reads as nil and keeps its place.
    EXPECT_TRUE(ReadAndCheck(Hex("06 2B 00 00 00 06 00 00 00 00"), "return got.n == 2 and got[1] == nil and got[2] == nil"));
}

TEST_F(LuaSerializerTest, ReadsLiteralsThroughTheGame)
{
    // Two literals: the text TestThing.new() and the four bytes 'fail'.
    Bytes bytes = Cat({Hex("0C 0F 00"), Bytes{'T', 'e', 's', 't', 'T', 'h', 'i', 'n', 'g', '.', 'n', 'e', 'w', '(', ')'}, Hex("0C 04 00 66 61 69 6C")});
    EXPECT_TRUE(ReadAndCheck(bytes, "return got.n == 2 and got[1] == 'TestThing.new()' and got[2] == nil"));
    // The context records each literal it is asked about as a pair of the reading function's name
    // and the text, in stream order.
    ASSERT_EQ(context.literals.size(), 2u);
    EXPECT_EQ(context.literals[0].first, "LuaSerializer::Deserialize");
    EXPECT_EQ(context.literals[1].second, "fail");

    // A reader takes every form whatever version it runs.
    context.SetVersion(1, 0, 0);
    EXPECT_TRUE(ReadAndCheck(Hex("0B 01 00 07"), "return got[1][1] == 1"));
}

TEST_F(LuaSerializerTest, RoundTripsNestedTables)
{
    const char* sources[] = {
        "return {1, 2, {3, {4, {5}}}, 'x'}",
        "return {a = {b = {c = 'deep'}}, [2.5] = true, [false] = 0, list = {TestVector.new(1, 2, 3)}}",
        "return {[{1}] = nil, name = 'n', v = TestVector.new(-1, 0.5, 1e10), n = -1e300, z = 0}",
        "local t = {} for i = 1, 300 do t['k' .. i] = {i, tostring(i)} end return t",
    };
    for (const char* source : sources)
        EXPECT_TRUE(RoundTrips(source)) << source;
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(LuaSerializerTest, SerializeValueAndDeserializeValueWorkOnAnyStream)
{
    // An empty memory stream; SerializeValue adds exactly the value's bytes to it.
    MemoryStream stream(0);
    StreamWriter writer(&stream);
    ASSERT_EQ(host.Run("return {1, 'two'}", 1), 1);
    LuaSerializer::SerializeValue(L, -1, writer);
    lua_pop(L, 1);
    EXPECT_EQ(stream.ToVector(), Hex("0B 02 00 07 04 03 00 74 77 6F"));

    // Rewinds so the reader starts at the first tag.
    stream.Seek(0, 0);
    StreamReader reader(&stream);
    LuaSerializer::DeserializeValue(L, reader);
    Lua::NativeSetGlobal(L, "value");
    EXPECT_EQ(host.EvalString("return value[2]"), "two");
}

// A table whose first key is 1 is made with that key's array slot. Bytes in place and a
// caller's stream build the same table, in the same order for pairs, and the stream is
// left just past the value, not past the key looked at first.
TEST_F(LuaSerializerTest, TablesWithKeyOneFirstReadTheSameFromBytesAndStreams)
{
    const char* sources[] = {
        "return {strength = 12, title = 'scout', agility = 7.5, [1] = 'first'}",
        "return {1, 2, name = 'mixed', {3, x = 1}}",
        "local t = {1, 2, 3, 4} t[2] = nil return t",
        "return {[1] = false, [2.5] = 1, [-1] = 'x', [3] = 'three'}",
    };
    // A text value after the table; reading it as the next value shows where the table's bytes
    // ended.
    const Bytes trailer = Hex("04 01 00 7A");
    for (const char* source : sources)
    {
        EXPECT_TRUE(RoundTrips(source)) << source;
        Bytes bytes = Cat({Write(source), trailer});
        // The table and the trailer; the trailer is popped so the table can be stored.
        ASSERT_EQ(Read(bytes), 2) << source;
        lua_pop(L, 1);
        Lua::NativeSetGlobal(L, "fromBytes");

        MemoryStream stream(bytes.data(), uint32_t(bytes.size()), true);
        StreamReader reader(&stream);
        LuaSerializer::DeserializeValue(L, reader);
        Lua::NativeSetGlobal(L, "fromStream");
        LuaSerializer::DeserializeValue(L, reader);
        Lua::NativeSetGlobal(L, "after");
        // Both reads together must consume every byte, so reading the table left the stream right
        // after it.
        EXPECT_EQ(stream.GetPosition(), stream.GetLength()) << source;
        int top = lua_gettop(L);
        EXPECT_TRUE(host.Eval("local a, b = {}, {} "
                              "for k in pairs(fromBytes) do a[#a + 1] = k end "
                              "for k in pairs(fromStream) do b[#b + 1] = k end "
                              "return after == 'z' and deepEqual(a, b) and deepEqual(fromBytes, fromStream)") &&
                    lua_toboolean(L, -1))
            << source;
        lua_settop(L, top);
    }
    EXPECT_TRUE(host.Errors().empty());
}

// A whole serialization writes into its own buffer, one value through a caller's stream.
// Both must give the same bytes.
TEST_F(LuaSerializerTest, OwnBufferAndCallersStreamWriteTheSameBytes)
{
    const char* sources[] = {
        "return {}",
        "return {1, 2.5, 'three', true, false}",
        "return {x = 1, y = 'two', [3.5] = false}",
        "local t = {} for i = 1, 255 do t['k' .. i] = i end return t",
        "local t = {} for i = 1, 256 do t['k' .. i] = i end return t",
        "local t = {} for i = 1, 4096 do t[i] = i * 0.5 end return t",
        "return {1, 2, name = 'mixed'}",
        "return {[2] = 'b', [1] = 'a'}",
        "local t = {1, 2, 3, 4} t[2] = nil return t",
        "return {a = 'x\\0y', [1] = 'first', list = {1, {2}}, v = TestVector.new(1, 2, 3)}",
        "return {1, 2, {3}, 4}",
        "return {f = function() end, n = 0, o = 1, s = string.rep('z', 70000)}",
    };
    for (const char* source : sources)
    {
        ASSERT_EQ(host.Run(source, 1), 1) << source;
        MemoryStream stream(0);
        StreamWriter writer(&stream);
        LuaSerializer::SerializeValue(L, -1, writer);
        std::vector<uint8_t> own;
        // Index -1 is used on both sides; the value is popped only after both writes.
        LuaSerializer::Serialize(own, L, -1, 1);
        lua_pop(L, 1);
        EXPECT_EQ(own, stream.ToVector()) << source;
    }
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(LuaSerializerTest, NestingIsLimitedInBothDirections)
{
    // %d is replaced by the depth; depth n wraps the number 1 in n tables.
    std::string nest = "local t = 1 for i = 1, %d do t = {t} end return t";
    auto nested = [&](int depth) {
        std::string source = nest;
        source.replace(source.find("%d"), 2, std::to_string(depth));
        return source;
    };
    Bytes deepest = Write(nested(LuaSerializer::kMaxDepth));
    ASSERT_FALSE(deepest.empty());
    EXPECT_TRUE(ReadAndCheck(deepest, "return got.n == 1"));
    EXPECT_TRUE(host.Errors().empty());

    // Both one level too deep and a self-referencing table fail on the depth limit, each logging
    // the Serialize overflow text.
    EXPECT_TRUE(Write(nested(LuaSerializer::kMaxDepth + 1)).empty());
    EXPECT_TRUE(Write("local t = {} t[1] = t return t").empty());
    Bytes tooDeep;
    // kMaxDepth + 1 one-element arrays around a 07. The reader gives -1 and logs its own overflow.
    for (int i = 0; i <= LuaSerializer::kMaxDepth; ++i)
        tooDeep.insert(tooDeep.end(), {0x0B, 0x01, 0x00});
    tooDeep.push_back(0x07);
    EXPECT_EQ(Read(tooDeep), -1);
    std::vector<std::string> expected = {"stack overflow (LuaSerializer::Serialize)",
                                         "stack overflow (LuaSerializer::Serialize)",
                                         "stack overflow (LuaSerializer::Deserialize)"};
    EXPECT_EQ(host.ErrorTexts(), expected);
}

TEST_F(LuaSerializerTest, WithoutAGameItRaises)
{
    // With no context attached, even a plain 07 cannot be read; Read returns -1 and logs the
    // missing-context text.
    ValueStreamContext::Attach(L, nullptr);
    EXPECT_EQ(Read(Hex("07")), -1);
    ASSERT_EQ(host.ErrorTexts().size(), 1u);
    EXPECT_EQ(host.ErrorTexts()[0], kMissingValueStreamContext);
    // Reattaches the fixture's context so nothing after this line runs without it.
    ValueStreamContext::Attach(L, &context);
}

} // namespace
} // namespace Quorvale::Test
