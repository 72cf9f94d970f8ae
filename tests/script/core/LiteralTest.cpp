// Lua-literal text of values.
#include "script/Literal.h"
#include "script/VM.h"
#include "tests/support/ScriptHost.h"

#include <gtest/gtest.h>
#include <lualib.h>

using namespace Quorvale;
using Test::HostTypes;
using Test::ScriptHost;

namespace {

// The literal of the value a chunk returns; "<error>" when writing it raised.
std::string LiteralOf(ScriptHost& host, const std::string& source)
{
    // A chunk that fails to evaluate gives its own marker, so it cannot be confused with a writing
    // error.
    if (!host.Eval(source))
        return "<eval failed>";
    std::string text;
    // Writing a literal can raise (on a cycle, too much depth or an unsupported type), so
    // ToLiteral runs inside Protected. The evaluated value is at the top of the stack there, and
    // any error is logged by the host.
    int status = Lua::VM::FromState(host.L).Protected(host.L, 1, 0, [&](lua_State* L) {
        text = Lua::ToLiteral(L, -1);
    });
    return status == LUA_OK ? text : "<error>";
}

// Serves as Point's __toliteral: the text it returns is spliced into the literal unchanged.
int PointLiteral(lua_State* L)
{
    lua_pushstring(L, "Point.new(1,2)");
    return 1;
}

int MakePoint(lua_State* L)
{
    qv_Lua_CreateStruct(L, qv_Lua_GetTypeCode("Point"));
    return 1;
}

int BrokenLiteral(lua_State* L)
{
    luaL_error(L, "broken");
}

} // namespace

// Numbers keep 17 significant digits when needed (0.1), and infinities and NaN become the
// expressions 1/0, -1/0 and 0/0. In strings, brackets and single quotes are escaped, an embedded
// zero cuts the text, and bytes above 0x7F are copied as they are. Functions inside a table are
// dropped, and a function on its own gives "".
TEST(Literal, PlainValues)
{
    ScriptHost host;
    struct Case
    {
        const char* source;
        const char* literal;
    } cases[] = {
        {"return nil", "nil"},
        {"return true", "true"},
        {"return 1", "1"},
        {"return 0.5", "0.5"},
        {"return 0.1", "0.10000000000000001"},
        {"return 1e20", "1e+20"},
        {"return -0.25", "-0.25"},
        {"return 1/0", "1/0"},
        {"return -1/0", "-1/0"},
        {"return 0/0", "0/0"},
        {"return 'a\\nb\"c'", "\"a\\nb\\\"c\""},
        {"return \"[x]'\\\\\\a\\t\"", "\"\\[x\\]\\'\\\\\\a\\t\""},
        {"return 'cut\\0here'", "\"cut\""},
        {"return '\\xC3\\xA9'", "\"\xC3\xA9\""},
        {"return {}", "{}"},
        {"return {print, function() end}", "{}"},
        {"return {'a'}", "{[1] = \"a\",}"},
        {"return {x = {true}}", "{[\"x\"] = {[1] = true,},}"},
        {"return print", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LiteralOf(host, c.source), c.literal) << c.source;
    // None of the plain cases, including the dropped functions, logs an error.
    EXPECT_TRUE(host.Errors().empty());
}

TEST(Literal, TwoEntriesInTraversalOrder)
{
    ScriptHost host;
    std::string text = LiteralOf(host, "return {'a', x = true}");
    // Table traversal order is not fixed, so either order of the two entries is accepted.
    EXPECT_TRUE(text == "{[1] = \"a\",[\"x\"] = true,}" || text == "{[\"x\"] = true,[1] = \"a\",}") << text;
}

TEST(Literal, TextReadsBack)
{
    ScriptHost host;
    std::string text = LiteralOf(host, "return {1/0, -1/0, 0.1, 's\\n[]\\'', nested = {k = false}}");
    ASSERT_TRUE(host.Eval("return " + text));
    EXPECT_EQ(LiteralOf(host, "return " + text), text);
    lua_pop(host.L, 1);
}

TEST(Literal, TypedValuesUseTheirMetaMethod)
{
    ScriptHost host;
    HostTypes types;
    types.Add("Point", TypeFlagStruct, 8).StaticMethod("new", MakePoint).Meta("__toliteral", PointLiteral);
    types.Add("Opaque", TypeFlagStruct, 8).StaticMethod("new", [](lua_State* L) {
        qv_Lua_CreateStruct(L, qv_Lua_GetTypeCode("Opaque"));
        return 1;
    });
    types.Add("Broken", TypeFlagStruct, 8)
        .StaticMethod("new", [](lua_State* L) {
            qv_Lua_CreateStruct(L, qv_Lua_GetTypeCode("Broken"));
            return 1;
        })
        .Meta("__toliteral", BrokenLiteral);
    types.Register(host.L);

    EXPECT_EQ(LiteralOf(host, "return {p = Point.new()}"), "{[\"p\"] = Point.new(1,2),}");
    Lua::VM& vm = Lua::VM::FromState(host.L);
    EXPECT_TRUE(Lua::HasToLiteral(host.L, vm.FindType(qv_Lua_GetTypeCode("Point"))));
    EXPECT_FALSE(Lua::HasToLiteral(host.L, vm.FindType(qv_Lua_GetTypeCode("Opaque"))));

    // A struct type with no __toliteral cannot be written, and the error names the type.
    EXPECT_EQ(LiteralOf(host, "return Opaque.new()"), "<error>");
    EXPECT_EQ(host.ErrorTexts().back(), "Unsupported type Opaque");
    host.ClearLog();
    EXPECT_EQ(LiteralOf(host, "return Broken.new()"), "<error>");
    EXPECT_EQ(host.ErrorTexts(), (std::vector<std::string>{"broken", "Unsupported type Broken"}));
    host.ClearLog();
    // A bare newproxy userdata has no type at all and raises exactly one logged error.
    EXPECT_EQ(LiteralOf(host, "return newproxy()"), "<error>");
    EXPECT_EQ(host.Errors().size(), 1u);
}

TEST(Literal, CyclesAndDepthRaise)
{
    ScriptHost host;
    EXPECT_EQ(LiteralOf(host, "local t = {} t.self = t return t"), "<error>");
    EXPECT_EQ(host.ErrorTexts().back(), Lua::kLiteralCycle);
    // A chain of 1000 nested tables exceeds the depth bound and raises kLiteralTooDeep instead of
    // overflowing.
    EXPECT_EQ(LiteralOf(host, "local t = {} for i = 1, 1000 do t = {t} end return t"), "<error>");
    EXPECT_EQ(host.ErrorTexts().back(), Lua::kLiteralTooDeep);
    // A table reached twice without a cycle is written twice.
    EXPECT_EQ(LiteralOf(host, "local s = {1} return {s, s}"), "{[1] = {[1] = 1,},[2] = {[1] = 1,},}");
}
