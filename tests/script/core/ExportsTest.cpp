// The qv_Lua_ exports as a host calls them.
#include "quorvale/script.h"
#include "script/Type.h"
#include "script/VM.h"
#include "tests/support/ScriptHost.h"

#include <gtest/gtest.h>

using namespace Quorvale;
using Test::HostTypes;
using Test::ScriptHost;

namespace {

int MakeWidget(lua_State* L)
{
    qv_Lua_CreateStruct(L, qv_Lua_GetTypeCode("Widget"));
    return 1;
}

void RegisterWidgets(ScriptHost& host)
{
    HostTypes types;
    types.Add("Widget", QvTypeFlagStruct, 8).StaticMethod("new", MakeWidget);
    types.Add("Gadget", QvTypeFlagStruct, 8, "Widget");
    types.Register(host.L);
}

} // namespace

TEST(Exports, CallWithoutFunctionLeavesNils)
{
    ScriptHost host;
    lua_State* L = host.L;
    int top = qv_Lua_GetTop(L);
    qv_Lua_PushInteger(L, 1);
    qv_Lua_PushInteger(L, 2);
    qv_Lua_Call(L, 0, 2, 3);
    EXPECT_EQ(qv_Lua_GetTop(L), top + 3);
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(lua_isnil(L, -i));
    qv_Lua_Pop(L, 3);

    host.Eval("return function(a, b) return a + b end");
    int ref = qv_Lua_ToFunctionRef(L, -1);
    qv_Lua_Pop(L, 1);
    qv_Lua_PushInteger(L, 2);
    qv_Lua_PushInteger(L, 3);
    qv_Lua_Call(L, ref, 2, 2);
    EXPECT_EQ(qv_Lua_ToInteger(L, -2), 5);
    EXPECT_TRUE(lua_isnil(L, -1));
    qv_Lua_Pop(L, 2);

    qv_Lua_PushString(L, "x");
    qv_Lua_Call(L, ref, 1, 1); // "x" + nil fails: reported, one nil left
    EXPECT_EQ(qv_Lua_GetTop(L), top + 1);
    EXPECT_EQ(host.Errors().size(), 1u);
    qv_Lua_Pop(L, 1);
    qv_Lua_Unref(L, ref);
}

TEST(Exports, UnsignedConversions)
{
    ScriptHost host;
    lua_State* L = host.L;
    struct Case
    {
        const char* value;
        uint32_t u32;
        uint64_t u64;
    } cases[] = {
        {"'18446744073709551615'", 4294967295u, 18446744073709551615ull},
        {"'4294967296'", 4294967295u, 4294967296ull},
        {"'  42abc'", 42u, 42ull},
        {"'-1'", 4294967295u, 18446744073709551615ull},
        {"'-5'", 4294967291u, 18446744073709551611ull},
        {"'abc'", 0u, 0ull},
        {"true", 0u, 0ull},
        {"nil", 0u, 0ull},
    };
    for (const Case& c : cases)
    {
        host.Eval(std::string("return ") + c.value);
        EXPECT_EQ(qv_Lua_ToUInt32(L, -1), c.u32) << c.value;
        EXPECT_EQ(qv_Lua_ToUInt64(L, -1), c.u64) << c.value;
        qv_Lua_Pop(L, 1);
    }
    qv_Lua_PushInteger(L, 12);
    EXPECT_EQ(qv_Lua_ToUInt64(L, -1), 12u);
    EXPECT_EQ(lua_type(L, -1), LUA_TSTRING);
    qv_Lua_Pop(L, 1);
}

TEST(Exports, StructAccess)
{
    ScriptHost host;
    RegisterWidgets(host);
    lua_State* L = host.L;
    QvTypeCode widget = qv_Lua_GetTypeCode("Widget");
    QvTypeCode gadget = qv_Lua_GetTypeCode("Gadget");

    QvTypedUserData* created = qv_Lua_CreateStruct(L, gadget);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->typeCode, gadget);
    EXPECT_EQ(qv_Lua_ToStruct(L, -1), created);

    QvTypedUserData* out = nullptr;
    EXPECT_FALSE(qv_Lua_TryGetStruct(L, -1, widget, &out));
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(qv_Lua_TryGetStruct(L, -1, gadget, &out));
    EXPECT_EQ(out, created);

    out = nullptr;
    EXPECT_FALSE(qv_Lua_GetStruct(L, -1, widget, &out));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(host.ErrorTexts(), std::vector<std::string>{"expected 'Widget', got 'Gadget'"});
    EXPECT_TRUE(qv_Lua_GetStruct(L, -1, gadget, &out));
    qv_Lua_Pop(L, 1);

    int top = qv_Lua_GetTop(L);
    EXPECT_EQ(qv_Lua_CreateStruct(L, 0x77), nullptr);
    EXPECT_EQ(qv_Lua_GetTop(L), top);
    EXPECT_EQ(host.ErrorTexts().back(), "invalid type code 0x77");
}

TEST(Exports, CreateStructRefusesTypesThatAreNotStructs)
{
    ScriptHost host;
    HostTypes types;
    types.Add("Door");
    types.Add("Native", 0);
    types.Register(host.L);
    lua_State* L = host.L;
    int top = qv_Lua_GetTop(L);
    for (const char* name : {"Door", "Native"})
    {
        host.ClearLog();
        EXPECT_EQ(qv_Lua_CreateStruct(L, qv_Lua_GetTypeCode(name)), nullptr) << name;
        EXPECT_EQ(qv_Lua_GetTop(L), top) << name;
        EXPECT_EQ(host.ErrorTexts(), std::vector<std::string>{Lua::kExpectedStruct}) << name;
    }
}

TEST(Exports, RefEqualsComparesOnlyFunctions)
{
    ScriptHost host;
    lua_State* L = host.L;
    host.Eval("return {}");
    int a = qv_Lua_Ref(L, -1);
    int b = qv_Lua_Ref(L, -1);
    qv_Lua_Pop(L, 1);
    EXPECT_FALSE(qv_Lua_RefEquals(L, a, b));
    host.Eval("return print");
    int c = qv_Lua_Ref(L, -1);
    int d = qv_Lua_ToFunctionRef(L, -1);
    qv_Lua_Pop(L, 1);
    EXPECT_TRUE(qv_Lua_RefEquals(L, c, d));
    qv_Lua_PushNil(L);
    EXPECT_EQ(qv_Lua_Ref(L, -1), 0);
    EXPECT_EQ(qv_Lua_ToFunctionRef(L, -1), 0);
    qv_Lua_Pop(L, 1);
    for (int ref : {a, b, c, d, 0})
        qv_Lua_Unref(L, ref);
}

TEST(Exports, TableAccessAndNext)
{
    ScriptHost host;
    lua_State* L = host.L;
    int top = qv_Lua_GetTop(L);
    qv_Lua_NewTable(L);
    qv_Lua_PushString(L, "k");
    qv_Lua_PushInteger(L, 9);
    qv_Lua_SetTable(L, -3);
    qv_Lua_PushString(L, "k");
    EXPECT_EQ(qv_Lua_GetTable(L, -2), LUA_TNUMBER);
    qv_Lua_Pop(L, 1);
    EXPECT_EQ(qv_Lua_ObjLen(L, -1), 0);
    qv_Lua_PushNil(L);
    ASSERT_TRUE(qv_Lua_Next(L, -2));
    EXPECT_STREQ(qv_Lua_ToString(L, -2), "k");
    qv_Lua_Pop(L, 1);
    EXPECT_FALSE(qv_Lua_Next(L, -2));
    qv_Lua_Pop(L, 1);
    EXPECT_EQ(qv_Lua_GetTop(L), top);

    qv_Lua_PushInteger(L, 1);
    qv_Lua_PushNil(L);
    EXPECT_FALSE(qv_Lua_Next(L, -2));
    EXPECT_EQ(host.Errors().size(), 1u);
    EXPECT_EQ(qv_Lua_GetTop(L), top + 1);
    qv_Lua_Pop(L, 1);

    qv_Lua_PushNil(L);
    EXPECT_EQ(qv_Lua_OptBoolean(L, -1, 1), 1);
    qv_Lua_PushBoolean(L, 0);
    EXPECT_EQ(qv_Lua_OptBoolean(L, -1, 1), 0);
    qv_Lua_PushInteger(L, 3);
    EXPECT_EQ(qv_Lua_OptBoolean(L, -1, 1), 1);
    EXPECT_EQ(host.Errors().size(), 2u);
    qv_Lua_Pop(L, 3);
}

TEST(Exports, ByteCodeRecords)
{
    ScriptHost host;
    QvByteCode* compiled = qv_Lua_Compile("return 'ok'");
    ASSERT_NE(compiled, nullptr);
    EXPECT_EQ(compiled->chunkName, nullptr);
    QvByteCode* copy = qv_Lua_CreateByteCode(compiled->data, compiled->size, "=copy");
    EXPECT_STREQ(copy->chunkName, "=copy");
    EXPECT_EQ(qv_Lua_Run(host.L, copy, 1), 1);
    EXPECT_STREQ(qv_Lua_ToString(host.L, -1), "ok");
    qv_Lua_Pop(host.L, 1);
    qv_Lua_FreeByteCode(compiled);
    qv_Lua_FreeByteCode(copy);
    qv_Lua_FreeByteCode(nullptr);
    EXPECT_EQ(qv_Lua_CreateByteCode(nullptr, -1, "=x"), nullptr);
    EXPECT_GE(qv_Lua_Collect(host.L), 0);
}

TEST(Exports, NullStateIsAFailureNotACrash)
{
    EXPECT_EQ(qv_Lua_CreateVM(nullptr), nullptr);
    EXPECT_EQ(qv_Lua_FreeVM(nullptr), nullptr);
    EXPECT_EQ(qv_Lua_GetVmId(nullptr), 0);
}
