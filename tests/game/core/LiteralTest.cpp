// Reading Lua-literal text: everything the literal writer produces reads back, and
// anything that is not a literal fails the load without running.
#include "tests/support/GameHost.h"
#include "tests/support/HostThread.h"

#include "script/Literal.h"
#include "script/Type.h"
#include "script/VM.h"

#include <gtest/gtest.h>
#include <lualib.h>

#include <chrono>
#include <cstring>

namespace Quorvale::Test {
namespace {

using Strings = std::vector<std::string>;

int NewPair(lua_State* L)
{
    float values[2] = {float(luaL_checknumber(L, 1)), float(luaL_checknumber(L, 2))};
    TypedUserData* value = Lua::NewUserData(L, TypeName("Pair"));
    std::memcpy(Payload(value), values, sizeof(values));
    return 1;
}

int PairToLiteral(lua_State* L)
{
    TypedUserData* value = Lua::TryGetStruct(L, 1, HashTypeName("Pair"));
    float values[2];
    std::memcpy(values, Payload(value), sizeof(values));
    std::string text = "Pair.new(";
    Lua::AppendLiteralNumber(text, values[0]);
    text += ",";
    Lua::AppendLiteralNumber(text, values[1]);
    text += ")";
    lua_pushstring(L, text.c_str());
    return 1;
}

const TypeMember pairStatics[] = {{"new", NewPair}, {nullptr, nullptr}};
const TypeMember pairMeta[] = {{"__toliteral", PairToLiteral}, {nullptr, nullptr}};
const TypeMember secretStatics[] = {{"new", NewPair}, {nullptr, nullptr}};

class LiteralTest : public ::testing::Test
{
protected:
    LiteralTest()
    {
        TypeDescriptor pair{};
        pair.name = "Pair";
        pair.flags = TypeFlagStruct;
        pair.size = 8;
        pair.staticMethods = pairStatics;
        pair.metaMethods = pairMeta;
        host.VM().RegisterType(pair);
        TypeDescriptor secret{};
        secret.name = "Secret";
        secret.flags = TypeFlagStruct;
        secret.size = 8;
        secret.staticMethods = secretStatics;
        host.VM().RegisterType(secret);
    }

    // Loads text and gives the literal of what it read back, or "<failed>".
    std::string RoundTrip(const std::string& text)
    {
        lua_State* L = host.State();
        int top = lua_gettop(L);
        if (!host.game->LoadLiteral(L, "=literal", text))
        {
            EXPECT_EQ(lua_gettop(L), top);
            return "<failed>";
        }
        EXPECT_EQ(lua_gettop(L), top + 1);
        std::string back = Lua::ToLiteral(L, -1);
        lua_settop(L, top);
        return back;
    }

    GameHost host;
};

TEST_F(LiteralTest, EveryFormTheWriterProducesReadsBack)
{
    lua_State* L = host.State();
    const char* sources[] = {
        "return nil",
        "return true",
        "return false",
        "return 0.1",
        "return -2.5",
        "return 1e20",
        "return 1/0",
        "return -1/0",
        "return 0/0",
        "return 'line\\nquote\"tab\\tbracket[]\\\\single\\'bell\\a'",
        "return {}",
        "return {1, 'a', x = true, [5] = {nested = -1/0}}",
        "return Pair.new(1.5, -2)",
        "return {p = Pair.new(0.25, 1/0)}",
    };
    for (const char* source : sources)
    {
        ASSERT_TRUE(host.host.Eval(source)) << source;
        std::string written = Lua::ToLiteral(L, -1);
        lua_pop(L, 1);
        std::string back = RoundTrip(written);
        // NaN is the one value that is not equal to itself; its text still matches.
        EXPECT_EQ(back, written) << source;
    }
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(LiteralTest, CodeIsRejectedWithoutRunning)
{
    host.Run("sideEffect = 0");
    const char* rejected[] = {
        "(function() while true do end end)()",
        "function() end",
        "print('x')",
        "sideEffect",
        "_G",
        "Secret.new(1, 2)",
        "Pair:new(1, 2)",
        "Pair.new(sideEffect, 2)",
        "Pair['new'](1, 2)",
        "{x = print}",
        "{[print] = 1}",
        "1 + 2",
        "'a' .. 'b'",
        "#{}",
        "not true",
        "(1)",
        "`interpolated {1}`",
        "1, 2",
        "1 end",
        "nil; print('x')",
        "",
    };
    for (const char* text : rejected)
    {
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(RoundTrip(text), "<failed>") << text;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << text;
    }
    EXPECT_TRUE(host.Prints().empty());
}

TEST_F(LiteralTest, ScriptsCannotSwapTheConstructorsOfPeersLiterals)
{
    // Luau's own text for a write to a read-only table.
    constexpr const char* kReadOnlyTable = "attempt to modify a readonly table";
    host.AddBehaviour("getmetatable(Vector3).__methods.new = function() print('hijacked') end");
    host.AddBehaviour("rawset(Vector3, 'new', function() print('hijacked') end)");
    ASSERT_EQ(host.Errors().size(), 2u);
    for (const std::string& error : host.Errors())
        EXPECT_EQ(ScriptHost::WithoutPosition(error), kReadOnlyTable);

    // Nor the shared globals; literals use the constructor captured at registration anyway.
    host.AddBehaviour("_G.Vector3 = {new = function() print('hijacked') return 0 end}");
    host.AddBehaviour("rawset(_G, 'Vector3', {new = function() print('hijacked') return 0 end})");
    EXPECT_EQ(RoundTrip("Vector3.new(1, 2, 3)"), "Vector3.new(1,2,3)");
    EXPECT_TRUE(host.Prints().empty());
    ASSERT_EQ(host.Errors().size(), 4u);
    for (const std::string& error : host.Errors())
        EXPECT_EQ(ScriptHost::WithoutPosition(error), kReadOnlyTable);
}

TEST_F(LiteralTest, TypesRegisteredWithoutALiteralFormAreNotReachable)
{
    EXPECT_EQ(RoundTrip("Pair.new(1, 2)"), "Pair.new(1,2)");
    EXPECT_EQ(RoundTrip("{Pair.new(1, 2), 3}"), "{[1] = Pair.new(1,2),[2] = 3,}");
}

std::string Repeated(const std::string& piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

// Texts that nest deep where no literal form can: functions and blocks are refused for their
// reserved words before Luau's parser builds a tree of them, logged as any text that is no
// literal, and a chain of generic function types nested past the stack's room is refused
// and logged with "C stack overflow"; on the smallest thread, with no crash. Reserved words
// inside strings and keys that only begin with one do not count.
TEST_F(LiteralTest, TextNestedPastTheSmallestThreadIsRefusedBeforeParsing)
{
    struct Case
    {
        std::string text;
        const char* reads; // what it reads back as, or null: refused
        const char* error; // the refusal logged
    };
    const std::string notALiteral = "=literal: not a literal";
    const std::string tooDeep = std::string("=literal: ") + Lua::kCStackOverflow;
    const Case cases[] = {
        {Repeated("function() x=1 return ", 400) + "1" + Repeated(" ; end", 400), nullptr, notALiteral.c_str()},
        {"function() " + Repeated("do x=1 ", 990) + Repeated("end; ", 990) + "end", nullptr, notALiteral.c_str()},
        {"(1 :: " + Repeated("<U...>() -> ", 200) + "number)", nullptr, tooDeep.c_str()},
        {"'function do end'", "\"function do end\"", nullptr},
        {"{endTime = 1}", "{[\"endTime\"] = 1,}", nullptr},
        {"{[\"end\"] = \"repeat until\"}", "{[\"end\"] = \"repeat until\",}", nullptr},
        {"1/0", "1/0", nullptr},
        {"-1/0", "-1/0", nullptr},
        {"0/0", nullptr, nullptr},
        {"nil", "nil", nullptr},
        {"{true, false, -2.5, 1e20, 'a\\n'}", "{[1] = true,[2] = false,[3] = -2.5,[4] = 1e+20,[5] = \"a\\n\",}",
         nullptr},
        {"{p = Pair.new(0.25, 1/0), {{}}}", "{[1] = {[1] = {},},[\"p\"] = Pair.new(0.25,1/0),}", nullptr},
    };
    lua_State* L = host.State();
    HostThread smallest(256 * 1024);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text.substr(0, 40));
        host.host.ClearLog();
        bool loaded = false;
        std::string back;
        smallest.Run([&] {
            host.VM().Protected(L, 0, 0, [&](lua_State* S) {
                loaded = host.game->LoadLiteral(S, "=literal", c.text);
                if (loaded)
                {
                    back = Lua::ToLiteral(S, -1);
                    lua_pop(S, 1);
                }
            });
        });
        if (c.error != nullptr)
        {
            EXPECT_FALSE(loaded);
            EXPECT_EQ(host.host.ErrorTexts(), Strings{c.error});
            continue;
        }
        EXPECT_TRUE(loaded);
        EXPECT_TRUE(host.Errors().empty());
        // NaN writes itself in the form it was read from.
        EXPECT_EQ(back, c.reads != nullptr ? c.reads : c.text);
    }
}

} // namespace
} // namespace Quorvale::Test
