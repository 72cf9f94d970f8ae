// JSON conversion: the encoder's forms and refusals, the decoder's values, its exact
// syntax errors with positions, and the kept encode buffer.
#include "game/streams/LuaJson.h"
#include "script/Type.h"
#include "script/VM.h"
#include "tests/support/ScriptHost.h"

#include <gtest/gtest.h>
#include <lualib.h>

#include <clocale>
#include <string>

namespace Quorvale::Test {
namespace {

class LuaJsonTest : public ::testing::Test
{
protected:
    // The JSON text of the value a chunk returns; "<error>" after an error, which is logged.
    std::string Encode(const std::string& source)
    {
        // The top is remembered so that whatever the eval and the encode leave behind is cleared
        // before returning.
        int top = lua_gettop(L);
        EXPECT_TRUE(host.Eval(source)) << source;
        std::string out = "<error>";
        // The value is the call's argument, so it stays the top even with an error handler.
        Lua::VM::FromState(L).Protected(L, 1, 0, [&](lua_State* S) { LuaJson::Encode(out, S, lua_gettop(S)); });
        // Drops the value and anything an error left, so later calls start from the same stack
        // height.
        lua_settop(L, top);
        return out;
    }

    std::string EncodeError(const std::string& source)
    {
        // The log is cleared first so that only this encode's errors count; anything other than
        // exactly one error comes back as "<n errors>".
        host.ClearLog();
        EXPECT_EQ(Encode(source), "<error>") << source;
        std::vector<std::string> errors = host.ErrorTexts();
        return errors.size() == 1 ? errors[0] : "<" + std::to_string(errors.size()) + " errors>";
    }

    // Decodes the text into the global got and runs the check chunk, which must return true.
    bool Decode(const std::string& text, const std::string& check, bool nullAsLightUserdata = false)
    {
        int top = lua_gettop(L);
        // LUA_MULTRET lets the decoded value stay on L after the protected call, and Decode must
        // report one result.
        int status = Lua::VM::FromState(L).Protected(L, 0, LUA_MULTRET, [&](lua_State* S) {
            EXPECT_EQ(LuaJson::Decode(S, text, nullAsLightUserdata), 1);
        });
        // A failed decode returns false without running the check.
        if (status != LUA_OK)
            return false;
        EXPECT_EQ(lua_gettop(L), top + 1);
        // Pops the decoded value into the global got, which the check chunk reads.
        Lua::NativeSetGlobal(L, "got");
        lua_settop(L, top);
        // lua_toboolean runs only when the eval succeeded, and it reads the value the chunk
        // returned at the top.
        bool ok = host.Eval(check) && lua_toboolean(L, -1);
        lua_settop(L, top);
        return ok;
    }

    std::string DecodeError(const std::string& text)
    {
        host.ClearLog();
        int top = lua_gettop(L);
        int status = Lua::VM::FromState(L).Protected(L, 0, LUA_MULTRET, [&](lua_State* S) {
            LuaJson::Decode(S, text, false);
        });
        // The decode must fail and leave the stack where it started.
        EXPECT_NE(status, LUA_OK) << text;
        EXPECT_EQ(lua_gettop(L), top);
        lua_settop(L, top);
        std::vector<std::string> errors = host.ErrorTexts();
        return errors.size() == 1 ? errors[0] : "<" + std::to_string(errors.size()) + " errors>";
    }

    ScriptHost host;
    // Declared after host, so it reads the state of a host that is already constructed.
    lua_State* L = host.L;
};

TEST_F(LuaJsonTest, ConfigurationIsFixed)
{
    const LuaJson::Config& config = LuaJson::GetConfig();
    EXPECT_EQ(config.encodeSparseConvert, 0);
    EXPECT_EQ(config.encodeSparseRatio, 2);
    EXPECT_EQ(config.encodeSparseSafe, 10);
    EXPECT_EQ(config.encodeMaxDepth, 1000);
    EXPECT_EQ(config.encodeInvalidNumbers, 0);
    EXPECT_EQ(config.encodeNumberPrecision, 14);
    EXPECT_EQ(config.encodeKeepBuffer, 1);
    EXPECT_EQ(config.decodeInvalidNumbers, 1);
    EXPECT_EQ(config.decodeMaxDepth, 1000);
    // Repeated calls return the same object, so every caller sees the same settings and the same
    // kept encode buffer.
    EXPECT_EQ(&LuaJson::GetConfig(), &config);
}

TEST_F(LuaJsonTest, EncodesValues)
{
    // Numbers use 14 significant digits: 1/3 prints fourteen 3s, and 123456789012345678 rounds to
    // 1.2345678901235e+17. A largest index of 10, equal to encodeSparseSafe, still encodes as an
    // array padded with nulls. A negative key turns the table into an object with the key "-1".
    // '/' and control bytes are escaped, while bytes from 128 upward pass through unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"return nil", "null"},
        {"return true", "true"},
        {"return false", "false"},
        {"return 3", "3"},
        {"return 0.1", "0.1"},
        {"return 0.1 + 0.2", "0.3"},
        {"return 1e20", "1e+20"},
        {"return 1/3", "0.33333333333333"},
        {"return -2.5e-7", "-2.5e-07"},
        {"return 123456789012345678", "1.2345678901235e+17"},
        {"return {1, 2, 3}", "[1,2,3]"},
        {"return {}", "{}"},
        {"return {[1] = 'a', [3] = 'c'}", "[\"a\",null,\"c\"]"},
        {"return {[10] = true}", "[null,null,null,null,null,null,null,null,null,true]"},
        {"return {x = {y = {}}}", "{\"x\":{\"y\":{}}}"},
        {"return {[-1] = 1}", "{\"-1\":1}"},
        {"return 'a/b'", "\"a\\/b\""},
        {"return '\\1'", "\"\\u0001\""},
        {"return '\\b\\t\\n\\f\\r\\v\\127'", "\"\\b\\t\\n\\f\\r\\u000b\\u007f\""},
        {"return 'q\"\\\\'", "\"q\\\"\\\\\""},
        {"return 'a\\0b'", "\"a\\u0000b\""}, // the full length, zero bytes included
        {"return '\\195\\169'", "\"\xC3\xA9\""},
    };
    for (const auto& [source, expected] : cases)
        EXPECT_EQ(Encode(source), expected) << source;
    EXPECT_TRUE(host.Errors().empty());

    std::string object = Encode("return {[1] = 1, [2.5] = 2}");
    // Keys 1 and 2.5 cannot form an array, so the table becomes an object whose key order follows
    // table traversal, and either order is accepted.
    EXPECT_TRUE(object == "{\"1\":1,\"2.5\":2}" || object == "{\"2.5\":2,\"1\":1}") << object;
}

TEST_F(LuaJsonTest, NullLightUserdataEncodesAsNull)
{
    int top = lua_gettop(L);
    lua_pushlightuserdata(L, nullptr);
    std::string out;
    // Called outside a protected call, since encoding this value is expected to succeed.
    LuaJson::Encode(out, L, lua_gettop(L));
    EXPECT_EQ(out, "null");
    EXPECT_EQ(lua_gettop(L), top + 1); // the value stays
    lua_settop(L, top);
}

TEST_F(LuaJsonTest, RefusesWhatJsonCannotHold)
{
    // A key such as 1e300 or math.huge puts the largest index far beyond the item count, and a
    // lone index of 11 is over encodeSparseSafe, so each of these is refused as sparse; a boolean
    // or table key is refused under its own type name.
    const std::pair<const char*, const char*> cases[] = {
        {"return {[11] = true}", "Cannot serialise table: excessively sparse array"},
        {"return {[1] = 1, [1e300] = 2}", "Cannot serialise table: excessively sparse array"},
        {"return {[1] = 1, [math.huge] = 2}", "Cannot serialise table: excessively sparse array"},
        {"return {[true] = 1}", "Cannot serialise boolean: table key must be a number or string"},
        {"return {x = {[{}] = 1}}", "Cannot serialise table: table key must be a number or string"},
        {"return 1/0", "Cannot serialise number: must not be NaN or Infinity"},
        {"return -1/0", "Cannot serialise number: must not be NaN or Infinity"},
        {"return 0/0", "Cannot serialise number: must not be NaN or Infinity"},
        {"return {[0.5] = 1, [1/0] = 2}", "Cannot serialise number: must not be NaN or Infinity"},
        {"return {print}", "Cannot serialise function: type not supported"},
        {"return newproxy()", "Cannot serialise userdata: type not supported"},
    };
    for (const auto& [source, expected] : cases)
        EXPECT_EQ(EncodeError(source), expected) << source;

    // Values scripts here cannot make.
    int top = lua_gettop(L);
    // The unary + turns each captureless lambda into a plain function pointer, so the initializer
    // list has a single element type.
    auto pushers = {
        +[](lua_State* S) { lua_pushlightuserdata(S, S); },
        +[](lua_State* S) { lua_newthread(S); },
        +[](lua_State* S) { lua_pushvector(S, 1, 2, 3); },
    };
    for (auto push : pushers)
    {
        host.ClearLog();
        push(L);
        std::string out;
        // The type name is read while the value is still on the stack, before the protected call
        // consumes it.
        std::string typeName = luaL_typename(L, -1);
        Lua::VM::FromState(L).Protected(L, 1, 0, [&](lua_State* S) { LuaJson::Encode(out, S, lua_gettop(S)); });
        lua_settop(L, top);
        ASSERT_EQ(host.ErrorTexts().size(), 1u);
        EXPECT_EQ(host.ErrorTexts()[0], "Cannot serialise " + typeName + ": type not supported");
    }
}

TEST_F(LuaJsonTest, EncodeNeedsTheTopOfTheStack)
{
    host.ClearLog();
    int top = lua_gettop(L);
    lua_pushnumber(L, 1);
    lua_pushnumber(L, 2);
    std::string out = "untouched";
    // Index top + 1 names the first number and not the top one, so Encode raises an error
    // containing "(expected data)" and leaves out untouched.
    Lua::VM::FromState(L).Protected(L, 0, 0, [&](lua_State* S) { LuaJson::Encode(out, S, top + 1); });
    lua_settop(L, top);
    EXPECT_EQ(out, "untouched");
    ASSERT_EQ(host.ErrorTexts().size(), 1u);
    EXPECT_NE(host.ErrorTexts()[0].find("(expected data)"), std::string::npos) << host.ErrorTexts()[0];
}

TEST_F(LuaJsonTest, NestingLimits)
{
    // The loop wraps from 2 to n, so n yields n nested tables: depth 1000 encodes as 999 brackets
    // around the innermost {}.
    const char* nest = "local t = {} for i = 2, %d do t = {t} end return t";
    auto nested = [&](int depth) {
        std::string source = nest;
        source.replace(source.find("%d"), 2, std::to_string(depth));
        return source;
    };
    std::string deepest = Encode(nested(1000));
    EXPECT_EQ(deepest, std::string(999, '[') + "{}" + std::string(999, ']'));
    EXPECT_EQ(EncodeError(nested(1001)), "Cannot serialise, excessive nesting (1001)");
    // A table holding itself never bottoms out and is stopped at the same depth of 1001.
    EXPECT_EQ(EncodeError("local t = {} t[1] = t return t"), "Cannot serialise, excessive nesting (1001)");

    // 1000 nested arrays decode; in the failing case the 1001st '[' is at character 1001, where
    // the error points.
    EXPECT_TRUE(Decode(std::string(1000, '[') + std::string(1000, ']'), "return type(got[1]) == 'table'"));
    EXPECT_EQ(DecodeError(std::string(1001, '[') + std::string(1001, ']')),
              "Found too many nested data structures (1001) at character 1001");
    // The object counts as the first level and "{\"a\":" is 5 characters, so the 1000th '[' is
    // level 1001 at character 5 + 1000 = 1005.
    EXPECT_EQ(DecodeError("{\"a\":" + std::string(1000, '[')),
              "Found too many nested data structures (1001) at character 1005");
}

TEST_F(LuaJsonTest, KeepsOneEncodeBuffer)
{
    // The first encode creates the kept buffer, which GetConfig exposes.
    EXPECT_EQ(Encode("return 1"), "1");
    const LuaJson::TextBuffer& buffer = LuaJson::GetConfig().encodeBuffer;
    size_t first = buffer.Capacity();
    EXPECT_EQ(first % 1023, 0u); // starts at 1023 bytes and only ever doubles
    // 50000 x's plus two quotes make 50002 bytes; doubling from 1023 first passes that at 1023 *
    // 64 = 65472, which is under twice the length.
    EXPECT_EQ(Encode("return string.rep('x', 50000)").size(), 50002u);
    size_t largest = buffer.Capacity();
    EXPECT_GE(largest, 50002u);
    EXPECT_EQ(largest % 1023, 0u);
    EXPECT_LT(largest, 2 * 50002u);
    // A small encode afterwards reuses the large buffer without shrinking it.
    EXPECT_EQ(Encode("return 'y'"), "\"y\"");
    EXPECT_EQ(buffer.Capacity(), largest);
}

TEST_F(LuaJsonTest, DecodesValues)
{
    struct Case
    {
        std::string text;
        const char* check;
    };
    // Besides strict JSON, the decoder accepts a leading +, hex, leading zeros, and Infinity, inf,
    // NaN and nan in the spellings shown. A null in an object drops its key, and a repeated key
    // keeps the last value. A surrogate pair becomes one four-byte UTF-8 character, raw control
    // bytes inside strings are kept, and text after a zero byte is ignored.
    const Case cases[] = {
        {" [1, 2] ", "return #got == 2 and got[1] == 1 and got[2] == 2"},
        {"\t\r\n{\"a\" : [true, false, \"x\"], \"b\": {}}\n", "return got.a[1] == true and got.a[2] == false and got.a[3] == 'x' and next(got.b) == nil"},
        {"[+1, 0x10, Infinity, NaN, 007]", "return got[1] == 1 and got[2] == 16 and got[3] == math.huge and got[4] ~= got[4] and got[5] == 7"},
        {"[-Infinity, inf, nan, -0, 1e2, 1.5E-1, -infinity]", "return got[1] == -math.huge and got[2] == math.huge and got[3] ~= got[3] and 1/got[4] < 0 and got[5] == 100 and got[6] == 0.15 and got[7] == -math.huge"},
        {"{\"a\":null}", "return next(got) == nil"},
        {"[1,null,3]", "return got[1] == 1 and got[2] == nil and got[3] == 3"},
        {"{\"a\":1,\"a\":2}", "return got.a == 2"},
        {"\"\\ud83d\\ude00\"", "return got == '\\240\\159\\152\\128'"},
        {"\"\\u00e9\\u20AC\\u0041\"", "return got == '\\195\\169\\226\\130\\172A'"},
        {"\"\\u0000\"", "return got == '\\0' and #got == 1"},
        {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "return got == '\"\\\\/\\b\\f\\n\\r\\t'"},
        {"\"a\tb\x01\"", "return got == 'a\\tb\\1'"},
        {"\"\"", "return got == ''"},
        {std::string("[1]\0garbage", 11), "return got[1] == 1 and #got == 1"},
        {"12", "return got == 12"},
        {"null", "return got == nil"},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(Decode(c.text, c.check)) << c.text;
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(LuaJsonTest, NullCanDecodeAsNullLightUserdata)
{
    const char* isNull = "type(got.a) == 'userdata' and got.a ~= nil";
    EXPECT_TRUE(Decode("{\"a\":null}", std::string("return ") + isNull, true));
    EXPECT_TRUE(Decode("[null, 2]", "return type(got[1]) == 'userdata' and got[2] == 2", true));
    int top = lua_gettop(L);
    // Decoding a bare null with the flag set pushes a light userdata holding nullptr.
    LuaJson::Decode(L, "null", true);
    EXPECT_EQ(lua_type(L, -1), LUA_TLIGHTUSERDATA);
    EXPECT_EQ(lua_tolightuserdata(L, -1), nullptr);
    lua_settop(L, top);
}

TEST_F(LuaJsonTest, SyntaxErrorsNameTheTokenAndItsPosition)
{
    // Positions are 1-based, so "[1, 2" is 5 characters and its end token is at 6. Errors inside a
    // string point at the string's opening quote, such as character 2 for the string inside the
    // array.
    const std::pair<std::string, const char*> cases[] = {
        {"[1, 2", "Expected comma or array end but found T_END at character 6"},
        {"", "Expected value but found T_END at character 1"},
        {"   ", "Expected value but found T_END at character 4"},
        {"[1] x", "Expected the end but found invalid token at character 5"},
        {"truex", "Expected the end but found invalid token at character 5"},
        {"[1] 2", "Expected the end but found T_NUMBER at character 5"},
        {"\"\\ude00\"", "Expected value but found invalid unicode escape code at character 1"},
        {"[\"\\ud83d\"]", "Expected value but found invalid unicode escape code at character 2"},
        {"\"\\ud83dx\"", "Expected value but found invalid unicode escape code at character 1"},
        {"\"\\ud83d\\u0041\"", "Expected value but found invalid unicode escape code at character 1"},
        {"\"\\u12G4\"", "Expected value but found invalid unicode escape code at character 1"},
        {"\"\\u12", "Expected value but found invalid unicode escape code at character 1"},
        {"\"\\x\"", "Expected value but found invalid escape code at character 1"},
        {"\"\\", "Expected value but found invalid escape code at character 1"},
        {"\"abc", "Expected value but found unexpected end of string at character 1"},
        {"-", "Expected value but found invalid number at character 1"},
        {"[+]", "Expected value but found invalid number at character 2"},
        {"tru", "Expected value but found invalid token at character 1"},
        {"nul", "Expected value but found invalid token at character 1"},
        {"fals", "Expected value but found invalid token at character 1"},
        {"i", "Expected value but found invalid token at character 1"},
        {"'a'", "Expected value but found invalid token at character 1"},
        {"]", "Expected value but found T_ARR_END at character 1"},
        {"[1,]", "Expected value but found T_ARR_END at character 4"},
        {"[1 2]", "Expected comma or array end but found T_NUMBER at character 4"},
        {"{1:2}", "Expected object key string but found T_NUMBER at character 2"},
        {"{,}", "Expected object key string but found T_COMMA at character 2"},
        {"{\"a\" 1}", "Expected colon but found T_NUMBER at character 6"},
        {"{\"a\":1 \"b\"}", "Expected comma or object end but found T_STRING at character 8"},
        {"{\"a\":1,}", "Expected object key string but found T_OBJ_END at character 8"},
        {"{\"a\":}", "Expected value but found T_OBJ_END at character 6"},
        {"[:", "Expected value but found T_COLON at character 2"},
        {"{\"a\":[}", "Expected value but found T_OBJ_END at character 7"},
        {"[true, null, {}", "Expected comma or array end but found T_END at character 16"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(DecodeError(text), expected) << text;
}

TEST_F(LuaJsonTest, RefusesUtf16AndUtf32)
{
    const char* expected = kJsonUnsupportedEncoding;
    // A zero in either of the first two bytes marks UTF-16 or UTF-32 text, which is refused.
    EXPECT_EQ(DecodeError(std::string("[\0", 2)), expected);
    EXPECT_EQ(DecodeError(std::string("\0[", 2)), expected);
    EXPECT_EQ(DecodeError(std::string("\"\0\"\0", 4)), expected);
    // A single byte is too short to tell; a lone zero byte is simply the end.
    EXPECT_EQ(DecodeError(std::string("\0", 1)), "Expected value but found T_END at character 1");
}

TEST_F(LuaJsonTest, RoundTrips)
{
    const char* sources[] = {
        "return {1, 'two', {three = 3, list = {true, false}}, -4.25}",
        "return {name = 'caf\\195\\169 \"quoted\" \\\\ / \\1', n = 1e-300}",
        "return {[1] = {}, [2] = {{}}, [3] = 'end'}",
    };
    for (const char* source : sources)
    {
        std::string text = Encode(source);
        ASSERT_NE(text, "<error>") << source;
        // The check rebuilds the original value by running the source inside a function, then
        // compares the two in both directions so that neither side may have an extra key.
        std::string check = std::string("local want = (function() ") + source + R"( end)()
            local function same(a, b)
                if type(a) ~= type(b) then return false end
                if type(a) ~= 'table' then return a == b end
                for k, v in a do if not same(v, b[k]) then return false end end
                for k in b do if a[k] == nil then return false end end
                return true
            end
            return same(want, got))";
        EXPECT_TRUE(Decode(text, check)) << text;
    }
}

TEST_F(LuaJsonTest, NumbersIgnoreTheProcessLocale)
{
    // The returned text is copied, because the next setlocale call may overwrite it.
    const char* saved = std::setlocale(LC_NUMERIC, nullptr);
    std::string previous = saved != nullptr ? saved : "C";
    const char* commaLocales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "fr_FR"};
    bool set = false;
    for (const char* name : commaLocales)
    {
        if (std::setlocale(LC_NUMERIC, name) != nullptr)
        {
            set = true;
            break;
        }
    }
    // Without such a locale the test is skipped, and the locale is left unchanged.
    if (!set)
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    std::string encoded = Encode("return 0.5");
    bool decoded = Decode("[0.25]", "return got[1] == 0.25");
    // The locale is restored before any assertion, so later tests run in the original locale.
    std::setlocale(LC_NUMERIC, previous.c_str());
    EXPECT_EQ(encoded, "0.5");
    EXPECT_TRUE(decoded);
}

} // namespace
} // namespace Quorvale::Test
