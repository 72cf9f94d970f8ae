// The qv_Lua_ exports as a host calls them.
#include "quorvale/script.h"
#include "script/ExportSupport.h"
#include "script/Type.h"
#include "script/VM.h"
#include "tests/support/ScriptHost.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace Quorvale;
using Test::HostTypes;
using Test::ScriptHost;

namespace {

// Static "new" for Widget: looks up the type code by name and creates a struct of that type, which
// is left on the stack as the one result.
int MakeWidget(lua_State* L)
{
    qv_Lua_CreateStruct(L, qv_Lua_GetTypeCode("Widget"));
    return 1;
}

// Both types are structs of size 8. Gadget names Widget as a further argument, yet StructAccess
// shows that a Gadget is still refused where a Widget is asked for.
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
    // Every check of the stack height below is made against this starting height.
    int top = qv_Lua_GetTop(L);
    qv_Lua_PushInteger(L, 1);
    qv_Lua_PushInteger(L, 2);
    // Ref 0 names no function; the call still takes the two arguments and pads all three results
    // with nil: top + 2 - 2 + 3 = top + 3.
    qv_Lua_Call(L, 0, 2, 3);
    EXPECT_EQ(qv_Lua_GetTop(L), top + 3);
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(lua_isnil(L, -i));
    qv_Lua_Pop(L, 3);

    host.Eval("return function(a, b) return a + b end");
    // The reference is taken without popping the function, so the pop below is needed to keep the
    // height at top.
    int ref = qv_Lua_ToFunctionRef(L, -1);
    qv_Lua_Pop(L, 1);
    qv_Lua_PushInteger(L, 2);
    qv_Lua_PushInteger(L, 3);
    // The function returns one value but two are asked for, so the second is padded: 2 + 3 = 5 at
    // -2, nil at -1.
    qv_Lua_Call(L, ref, 2, 2);
    EXPECT_EQ(qv_Lua_ToInteger(L, -2), 5);
    EXPECT_TRUE(lua_isnil(L, -1));
    qv_Lua_Pop(L, 2);

    qv_Lua_PushString(L, "x");
    qv_Lua_Call(L, ref, 1, 1); // "x" + nil fails: reported, one nil left
    // The single argument is consumed and the single result slot is filled with nil, so the height
    // is top + 1 and the error goes to the host log instead of escaping.
    EXPECT_EQ(qv_Lua_GetTop(L), top + 1);
    EXPECT_EQ(host.Errors().size(), 1u);
    qv_Lua_Pop(L, 1);
    qv_Lua_Unref(L, ref);
}

// The strings show the rules: values above 2^32-1 saturate in the 32-bit read (4294967296 gives
// 4294967295), negatives wrap (-5 gives 2^32 - 5 = 4294967291), leading spaces and trailing text
// are skipped ("  42abc" gives 42), and text that is not a number, booleans and nil give 0.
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
        // Eval leaves the returned value on top of the stack, where both reads find it at -1.
        host.Eval(std::string("return ") + c.value);
        EXPECT_EQ(qv_Lua_ToUInt32(L, -1), c.u32) << c.value;
        EXPECT_EQ(qv_Lua_ToUInt64(L, -1), c.u64) << c.value;
        qv_Lua_Pop(L, 1);
    }
    // Reading an integer as an unsigned 64-bit value leaves the slot holding a string afterwards,
    // as the type check below expects.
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

    // The struct is pushed and the returned pointer is the userdata itself, tagged with the Gadget
    // code.
    QvTypedUserData* created = qv_Lua_CreateStruct(L, gadget);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->typeCode, gadget);
    EXPECT_EQ(qv_Lua_ToStruct(L, -1), created);

    QvTypedUserData* out = nullptr;
    // A type mismatch in TryGetStruct is a quiet failure: out is nulled and nothing is logged, so
    // the error list below holds only GetStruct's entry.
    EXPECT_FALSE(qv_Lua_TryGetStruct(L, -1, widget, &out));
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(qv_Lua_TryGetStruct(L, -1, gadget, &out));
    EXPECT_EQ(out, created);

    out = nullptr;
    // GetStruct fails like TryGetStruct but logs an error naming the expected and the actual type.
    EXPECT_FALSE(qv_Lua_GetStruct(L, -1, widget, &out));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(host.ErrorTexts(), std::vector<std::string>{"expected 'Widget', got 'Gadget'"});
    EXPECT_TRUE(qv_Lua_GetStruct(L, -1, gadget, &out));
    qv_Lua_Pop(L, 1);

    int top = qv_Lua_GetTop(L);
    // An unknown code returns null, pushes nothing and logs the code in hex.
    EXPECT_EQ(qv_Lua_CreateStruct(L, 0x77), nullptr);
    EXPECT_EQ(qv_Lua_GetTop(L), top);
    EXPECT_EQ(host.ErrorTexts().back(), "invalid type code 0x77");
}

TEST(Exports, CreateStructRefusesTypesThatAreNotStructs)
{
    ScriptHost host;
    HostTypes types;
    // Door is added with no flags and Native with flags 0, so neither carries the struct flag.
    types.Add("Door");
    types.Add("Native", 0);
    types.Register(host.L);
    lua_State* L = host.L;
    int top = qv_Lua_GetTop(L);
    for (const char* name : {"Door", "Native"})
    {
        // Cleared for each name so the log holds only that name's refusal.
        host.ClearLog();
        EXPECT_EQ(qv_Lua_CreateStruct(L, qv_Lua_GetTypeCode(name)), nullptr) << name;
        EXPECT_EQ(qv_Lua_GetTop(L), top) << name;
        EXPECT_EQ(host.ErrorTexts(), std::vector<std::string>{Lua::kExpectedStruct}) << name;
    }
}

// Two references to one table do not compare equal, while a plain reference and a function
// reference to the same function do. Both kinds of reference give 0 for nil, and unreferencing 0
// is accepted.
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
    // The table gets one string key, k = 9.
    qv_Lua_NewTable(L);
    qv_Lua_PushString(L, "k");
    qv_Lua_PushInteger(L, 9);
    qv_Lua_SetTable(L, -3);
    qv_Lua_PushString(L, "k");
    // GetTable replaces the key on top with its value and returns the value's type.
    EXPECT_EQ(qv_Lua_GetTable(L, -2), LUA_TNUMBER);
    qv_Lua_Pop(L, 1);
    // The length is 0: the only key is a string, so there is no array part.
    EXPECT_EQ(qv_Lua_ObjLen(L, -1), 0);
    qv_Lua_PushNil(L);
    // Next with a nil key pushes the first key and value. Popping the value leaves the key for the
    // following call, which returns false once the table is exhausted and leaves only the table.
    ASSERT_TRUE(qv_Lua_Next(L, -2));
    EXPECT_STREQ(qv_Lua_ToString(L, -2), "k");
    qv_Lua_Pop(L, 1);
    EXPECT_FALSE(qv_Lua_Next(L, -2));
    qv_Lua_Pop(L, 1);
    EXPECT_EQ(qv_Lua_GetTop(L), top);

    qv_Lua_PushInteger(L, 1);
    qv_Lua_PushNil(L);
    // Next on an integer fails with one logged error. The nil key is still removed, so only the
    // integer remains (top + 1).
    EXPECT_FALSE(qv_Lua_Next(L, -2));
    EXPECT_EQ(host.Errors().size(), 1u);
    EXPECT_EQ(qv_Lua_GetTop(L), top + 1);
    qv_Lua_Pop(L, 1);

    qv_Lua_PushNil(L);
    // OptBoolean gives the default for nil, the value for a boolean, and for a non-boolean the
    // default plus a logged error, making two errors in all. The three values stay pushed.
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
    // A freshly compiled record carries no chunk name.
    EXPECT_EQ(compiled->chunkName, nullptr);
    // CreateByteCode builds a record from the compiled bytes under the given name. Run reports the
    // result count, here 1.
    QvByteCode* copy = qv_Lua_CreateByteCode(compiled->data, compiled->size, "=copy");
    EXPECT_STREQ(copy->chunkName, "=copy");
    EXPECT_EQ(qv_Lua_Run(host.L, copy, 1), 1);
    EXPECT_STREQ(qv_Lua_ToString(host.L, -1), "ok");
    qv_Lua_Pop(host.L, 1);
    qv_Lua_FreeByteCode(compiled);
    qv_Lua_FreeByteCode(copy);
    // Freeing null is accepted, and a record with null data and a negative size is refused.
    qv_Lua_FreeByteCode(nullptr);
    EXPECT_EQ(qv_Lua_CreateByteCode(nullptr, -1, "=x"), nullptr);
    EXPECT_GE(qv_Lua_Collect(host.L), 0);
}

TEST(Exports, NullStateIsAFailureNotACrash)
{
    // FreeVM returns what the caller must delete, so for a null state there is nothing to delete.
    EXPECT_EQ(qv_Lua_CreateVM(nullptr), nullptr);
    EXPECT_EQ(qv_Lua_FreeVM(nullptr), nullptr);
    EXPECT_EQ(qv_Lua_GetVmId(nullptr), 0);
}

// An __index of the globals that raises stops that one lookup: the error stays inside
// Luau's protected call, so no call frame is left behind however often it happens.
TEST(Exports, FailingGlobalMetamethodLeavesNoCallFrames)
{
    ScriptHost host;
    lua_State* L = host.L;
    // Scripts cannot change the shared globals; a host can.
    ASSERT_TRUE(host.Eval("return { __index = function(_, key) error('no ' .. key, 0) end }"));
    // setmetatable pops the table Eval left on the stack. Read-only is lifted only for this call
    // and restored at once.
    lua_setreadonly(L, LUA_GLOBALSINDEX, false);
    lua_setmetatable(L, LUA_GLOBALSINDEX);
    lua_setreadonly(L, LUA_GLOBALSINDEX, true);
    int top = qv_Lua_GetTop(L);
    // A thousand failing lookups would exhaust the call stack if each one left a frame behind.
    for (int i = 0; i < 1000; ++i)
    {
        ASSERT_EQ(qv_Lua_GetGlobal(L, "missing"), LUA_TNIL);
        ASSERT_EQ(qv_Lua_GetTop(L), top + 1);
        ASSERT_TRUE(lua_isnil(L, -1));
        qv_Lua_Pop(L, 1);
    }
    // With error level 0, each message is the bare text with no position prefix.
    EXPECT_EQ(host.Errors(), std::vector<std::string>(1000, "no missing"));
    // __index is consulted only for absent keys, so print is still found directly.
    EXPECT_EQ(qv_Lua_GetGlobal(L, "print"), LUA_TFUNCTION);
    qv_Lua_Pop(L, 1);
    host.ClearLog();
    host.Run("print('still running')");
    EXPECT_EQ(host.Prints(), std::vector<std::string>{"still running"});
    EXPECT_TRUE(host.Errors().empty());
    EXPECT_EQ(qv_Lua_GetTop(L), top);
}

// Every export that takes a state gives its failure value for a null one.
TEST(Exports, NullStateGivesTheFailureValueOfEveryExport)
{
    lua_State* L = nullptr;
    // Preset to 7 so the GetCallParameters case can tell that a null state leaves the array
    // untouched.
    TypeCode codes[2] = {7, 7};
    TypedUserData* out = nullptr;
    // Compiled without any state, so Run receives a valid record and only the null state can make
    // it fail.
    Lua::ByteCode* code = qv_Lua_Compile("return 1");
    // Each lambda is true when the export returned its failure value. For void exports the comma
    // operator makes the check simply that the call returned.
    const std::pair<const char*, std::function<bool()>> cases[] = {
        {"FreeVM", [&] { return qv_Lua_FreeVM(L) == nullptr; }},
        {"GetVmId", [&] { return qv_Lua_GetVmId(L) == 0; }},
        {"Run", [&] { return qv_Lua_Run(L, code, 0) == 0; }},
        {"Collect", [&] { return qv_Lua_Collect(L) == 0; }},
        {"RegisterTypes", [&] { return qv_Lua_RegisterTypes(L, nullptr), true; }},
        {"RegisterGlobals", [&] { return qv_Lua_RegisterGlobals(L, 1), true; }},
        {"ToTypeCode", [&] { return qv_Lua_ToTypeCode(L, 1) == 0; }},
        {"GetCallParameters", [&] { return qv_Lua_GetCallParameters(L, codes, 2), codes[0] == 7; }},
        {"GetCallSignature", [&] { return qv_Lua_GetCallSignature(L) == Fnv1aHasher::kOffsetBasis; }},
        {"CreateStruct", [&] { return qv_Lua_CreateStruct(L, 1) == nullptr; }},
        {"GetStruct", [&] { return !qv_Lua_GetStruct(L, 1, 1, &out); }},
        {"TryGetStruct", [&] { return !qv_Lua_TryGetStruct(L, 1, 1, &out); }},
        {"ToStruct", [&] { return qv_Lua_ToStruct(L, 1) == nullptr; }},
        {"Error", [&] { return qv_Lua_Error(L, "x") == LUA_ERRRUN; }},
        {"ArgError", [&] { return qv_Lua_ArgError(L, 1, "x") == LUA_ERRRUN; }},
        {"CheckStack", [&] { return qv_Lua_CheckStack(L, 1) == 0; }},
        {"GetTop", [&] { return qv_Lua_GetTop(L) == 0; }},
        {"Pop", [&] { return qv_Lua_Pop(L, 1), true; }},
        {"Insert", [&] { return qv_Lua_Insert(L, 1), true; }},
        {"PushNil", [&] { return qv_Lua_PushNil(L), true; }},
        {"PushBoolean", [&] { return qv_Lua_PushBoolean(L, 1), true; }},
        {"PushInteger", [&] { return qv_Lua_PushInteger(L, 1), true; }},
        {"PushNumber", [&] { return qv_Lua_PushNumber(L, 1), true; }},
        {"PushString", [&] { return qv_Lua_PushString(L, "x"), true; }},
        {"ToBoolean", [&] { return qv_Lua_ToBoolean(L, 1) == 0; }},
        {"ToInteger", [&] { return qv_Lua_ToInteger(L, 1) == 0; }},
        {"ToNumber", [&] { return qv_Lua_ToNumber(L, 1) == 0; }},
        {"ToString", [&] { return qv_Lua_ToString(L, 1) == nullptr; }},
        {"ToUInt32", [&] { return qv_Lua_ToUInt32(L, 1) == 0; }},
        {"ToUInt64", [&] { return qv_Lua_ToUInt64(L, 1) == 0; }},
        {"OptBoolean", [&] { return qv_Lua_OptBoolean(L, 1, 5) == 5; }},
        {"NewTable", [&] { return qv_Lua_NewTable(L), true; }},
        {"GetTable", [&] { return qv_Lua_GetTable(L, 1) == LUA_TNIL; }},
        {"SetTable", [&] { return qv_Lua_SetTable(L, 1), true; }},
        {"GetGlobal", [&] { return qv_Lua_GetGlobal(L, "print") == LUA_TNIL; }},
        {"Next", [&] { return !qv_Lua_Next(L, 1); }},
        {"ObjLen", [&] { return qv_Lua_ObjLen(L, 1) == 0; }},
        {"Ref", [&] { return qv_Lua_Ref(L, 1) == 0; }},
        {"ToFunctionRef", [&] { return qv_Lua_ToFunctionRef(L, 1) == 0; }},
        {"Unref", [&] { return qv_Lua_Unref(L, 1), true; }},
        {"PushRef", [&] { return qv_Lua_PushRef(L, 1), true; }},
        {"RefEquals", [&] { return !qv_Lua_RefEquals(L, 1, 1); }},
        {"Call", [&] { return qv_Lua_Call(L, 1, 0, 0), true; }},
    };
    for (const auto& [name, run] : cases)
        EXPECT_TRUE(run()) << name;
    qv_Lua_FreeByteCode(code);
}

// Indexes, counts and pointers the host gets wrong are refused before Luau sees them:
// each gives the failure value, logs one error and leaves the stack as it was. A read
// above the top is no mistake: it reads none, silently.
TEST(Exports, HostMistakesAreLoggedFailuresThatLeaveTheStackAlone)
{
    ScriptHost host;
    lua_State* L = host.L;
    // An identity function, so the Call cases test only the argument and result counts.
    host.Eval("return function(...) return ... end");
    int ref = qv_Lua_ToFunctionRef(L, -1);
    qv_Lua_Pop(L, 1);
    int top = qv_Lua_GetTop(L);
    // An index far below the bottom of the stack, refused by every read that takes it.
    const int32_t far = -50;
    // One record has a negative size and one has null data with a positive size; Run refuses each
    // with one logged error.
    Lua::ByteCode negative{nullptr, -1, nullptr};
    Lua::ByteCode missing{nullptr, 4, nullptr};
    // Starts at 7, so the past-the-top case can show that a missing parameter is written as 0
    // without any log.
    TypeCode codes[2] = {7, 7};
    struct Case
    {
        const char* name;
        std::function<bool()> run;
        // The number of errors the case must log: 1 for a refused call, 0 for reads that are legal
        // but empty.
        size_t errors;
    };
    const Case cases[] = {
        {"Run null", [&] { return qv_Lua_Run(L, nullptr, 0) == 0; }, 1},
        {"Run negative size", [&] { return qv_Lua_Run(L, &negative, 0) == 0; }, 1},
        {"Run null data", [&] { return qv_Lua_Run(L, &missing, 0) == 0; }, 1},
        {"RegisterTypes null",
         [&] {
             qv_Lua_RegisterTypes(L, nullptr);
             return host.ErrorTexts() == std::vector<std::string>{"null type list"};
         },
         1},
        {"PushString null pushes nil without a log",
         [&] {
             // A null string pushes nil with no log, unlike the other null pointers here, so the
             // case pops the nil itself to keep the height check below.
             qv_Lua_PushString(L, nullptr);
             bool pushedNil = qv_Lua_GetTop(L) == top + 1 && lua_isnil(L, -1);
             qv_Lua_Pop(L, 1);
             return pushedNil;
         },
         0},
        {"RegisterGlobals 2^30", [&] { return qv_Lua_RegisterGlobals(L, 1 << 30), true; }, 1},
        {"RegisterGlobals past the stack", [&] { return qv_Lua_RegisterGlobals(L, top), true; }, 1},
        {"GetCallParameters null", [&] { return qv_Lua_GetCallParameters(L, nullptr, 2), true; }, 1},
        {"GetCallParameters past the top",
         [&] { return qv_Lua_GetCallParameters(L, codes, 2), codes[1] == 0; }, 0},
        {"ToTypeCode", [&] { return qv_Lua_ToTypeCode(L, far) == 0; }, 1},
        {"GetStruct null", [&] { return !qv_Lua_GetStruct(L, 1, 1, nullptr); }, 1},
        {"TryGetStruct", [&] { return !qv_Lua_TryGetStruct(L, far, 1, nullptr); }, 1},
        {"ToStruct", [&] { return qv_Lua_ToStruct(L, far) == nullptr; }, 1},
        {"Pop INT_MIN", [&] { return qv_Lua_Pop(L, INT_MIN), true; }, 1},
        {"Pop past the stack", [&] { return qv_Lua_Pop(L, top + 1), true; }, 1},
        {"Insert below the stack", [&] { return qv_Lua_Insert(L, far), true; }, 1},
        {"Insert above the top", [&] { return qv_Lua_Insert(L, top + 5), true; }, 1},
        {"Insert pseudo index", [&] { return qv_Lua_Insert(L, LUA_REGISTRYINDEX), true; }, 1},
        {"ToBoolean", [&] { return qv_Lua_ToBoolean(L, far) == 0; }, 1},
        {"ToInteger", [&] { return qv_Lua_ToInteger(L, 0) == 0; }, 1},
        {"ToNumber", [&] { return qv_Lua_ToNumber(L, far) == 0; }, 1},
        {"ToString below the stack", [&] { return qv_Lua_ToString(L, far) == nullptr; }, 1},
        {"ToString upvalue index", [&] { return qv_Lua_ToString(L, lua_upvalueindex(1)) == nullptr; }, 1},
        {"ToUInt32", [&] { return qv_Lua_ToUInt32(L, far) == 0; }, 1},
        {"ToUInt64", [&] { return qv_Lua_ToUInt64(L, far) == 0; }, 1},
        {"OptBoolean", [&] { return qv_Lua_OptBoolean(L, far, 1) == 1; }, 1},
        {"OptBoolean absent", [&] { return qv_Lua_OptBoolean(L, top + 1, 1) == 1; }, 0},
        {"GetTable", [&] { return qv_Lua_GetTable(L, far) == LUA_TNIL; }, 1},
        {"SetTable without key and value", [&] { return qv_Lua_SetTable(L, LUA_GLOBALSINDEX), true; }, 1},
        {"GetGlobal null", [&] { return qv_Lua_GetGlobal(L, nullptr) == LUA_TNIL; }, 1},
        {"Next", [&] { return !qv_Lua_Next(L, far); }, 1},
        {"ObjLen", [&] { return qv_Lua_ObjLen(L, far) == 0; }, 1},
        {"Ref", [&] { return qv_Lua_Ref(L, far) == 0; }, 1},
        {"ToFunctionRef", [&] { return qv_Lua_ToFunctionRef(L, far) == 0; }, 1},
        {"Call arguments past the stack", [&] { return qv_Lua_Call(L, ref, top + 1, 0), true; }, 1},
        {"Call negative arguments", [&] { return qv_Lua_Call(L, ref, -1, 0), true; }, 1},
        {"Call negative results", [&] { return qv_Lua_Call(L, ref, 0, -2), true; }, 1},
        {"Call results past the stack", [&] { return qv_Lua_Call(L, ref, 0, 1 << 30), true; }, 1},
        {"CheckStack beyond the limit", [&] { return qv_Lua_CheckStack(L, INT_MAX) == 0; }, 0},
        // A positive index above the top is an absent argument, as a host function reads
        // its optional ones: the reads give what they give for none, and nothing is logged.
        {"ToBoolean above the top", [&] { return qv_Lua_ToBoolean(L, top + 1) == 0; }, 0},
        {"ToInteger above the top", [&] { return qv_Lua_ToInteger(L, top + 2) == 0; }, 0},
        {"ToNumber above the top", [&] { return qv_Lua_ToNumber(L, INT_MAX) == 0; }, 0},
        {"ToString above the top", [&] { return qv_Lua_ToString(L, 1 << 30) == nullptr; }, 0},
        {"ToUInt32 above the top", [&] { return qv_Lua_ToUInt32(L, top + 1) == 0; }, 0},
        {"ToUInt64 above the top", [&] { return qv_Lua_ToUInt64(L, INT_MAX) == 0; }, 0},
        {"ObjLen above the top", [&] { return qv_Lua_ObjLen(L, top + 1) == 0; }, 0},
        {"Ref above the top", [&] { return qv_Lua_Ref(L, top + 1) == 0; }, 0},
        {"ToFunctionRef above the top", [&] { return qv_Lua_ToFunctionRef(L, INT_MAX) == 0; }, 0},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        // Cleared for each case so the counts below belong to that case alone.
        host.ClearLog();
        EXPECT_TRUE(test.run());
        EXPECT_EQ(qv_Lua_GetTop(L), top);
        // On a mismatch, the first logged text is printed to name the unexpected error.
        EXPECT_EQ(host.Errors().size(), test.errors) << (host.Errors().empty() ? "" : host.Errors()[0]);
        EXPECT_EQ(host.log.size(), test.errors); // the failure's line and no other
    }
    qv_Lua_Unref(L, ref);
}

// A refused index leaves nothing stale behind: TryGetStruct nulls *out as for any value
// of another type, and ToTypeCode's error names the argument the host gave, an absent
// one above the top included.
TEST(Exports, RefusedReadsNameTheHostsArgumentAndLeaveNoStalePointer)
{
    ScriptHost host;
    lua_State* L = host.L;
    int top = qv_Lua_GetTop(L);
    // out first points at a live local, so the check below proves that a refusal overwrites it
    // with null rather than leaving it.
    QvTypedUserData stale{};
    QvTypedUserData* out = &stale;
    EXPECT_FALSE(qv_Lua_TryGetStruct(L, -50, qv_Lua_GetTypeCode("Vector3"), &out));
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(host.log.size(), 1u);
    char refused[64];
    // The expected text is the range-error format filled in with the refused index.
    std::snprintf(refused, sizeof refused, Lua::kIndexOutOfRange, -50);
    EXPECT_EQ(host.log[0].message, refused);

    // Indexes above the top are named as given, while -1 is named by its absolute position: if top
    // is 3, -1 becomes #3.
    const std::pair<int32_t, std::string> cases[] = {
        {top + 1, std::to_string(top + 1)}, {top + 5, std::to_string(top + 5)}, {-1, std::to_string(top)}};
    for (const auto& [index, argument] : cases)
    {
        SCOPED_TRACE(index);
        host.ClearLog();
        EXPECT_EQ(qv_Lua_ToTypeCode(L, index), 0u);
        ASSERT_EQ(host.log.size(), 1u);
        // The refusal is logged at level 2.
        EXPECT_EQ(host.log[0].level, 2);
        EXPECT_EQ(host.log[0].message, "invalid argument #" + argument + " (" + Lua::kExpectedType + ")");
        EXPECT_EQ(qv_Lua_GetTop(L), top);
    }
}

// A host function that frees its own VM while a script of it runs is refused: the free
// gives nothing to delete, and the failure unwinds the calling script.
TEST(Exports, FreeingTheVMFromInsideItsScriptIsRefused)
{
    ScriptHost host;
    HostTypes types;
    // Refused while the script runs, FreeVM returns null, and deleting a null pointer does
    // nothing.
    types.Add("Host").StaticMethod("Free", [](lua_State* L) {
        delete qv_Lua_FreeVM(L);
        return 0;
    });
    types.Register(host.L);
    // The refusal unwinds the calling script, so the print after Host.Free() never runs.
    host.Run("Host.Free() print('not reached')");
    EXPECT_EQ(host.ErrorTexts(), std::vector<std::string>{Lua::kVmIsRunning});
    EXPECT_TRUE(host.Prints().empty());
    // The same VM still runs scripts after the refused free.
    host.Run("print('alive')");
    EXPECT_EQ(host.Prints(), std::vector<std::string>{"alive"});
}
