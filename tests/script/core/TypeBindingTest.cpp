// Type binding: registration and merging, member lookup, foreign thunks and checks.
#include "script/Type.h"
#include "script/VM.h"
#include "tests/support/ScriptHost.h"

#include <gtest/gtest.h>
#include <lualib.h>

#include <cstdio>

using namespace Quorvale;
using Test::HostTypes;
using Test::LogLine;
using Test::ScriptHost;

namespace {

int PushText(lua_State* L, const char* text)
{
    lua_pushstring(L, text);
    return 1;
}

int HostGreet(lua_State* L) { return PushText(L, "host greet"); }
int NativeGreet(lua_State* L) { return PushText(L, "native greet"); }
int BaseName(lua_State* L) { return PushText(L, "base name"); }
int HostStaticFail(lua_State* L)
{
    qv_Lua_Error(L, "static failed");
    return 0;
}
int MakeWidget(lua_State* L)
{
    qv_Lua_CreateStruct(L, qv_Lua_GetTypeCode("Widget"));
    return 1;
}
int MakeGadget(lua_State* L)
{
    qv_Lua_CreateStruct(L, qv_Lua_GetTypeCode("Gadget"));
    return 1;
}

// A struct base and a struct subtype, made natively so that values exist.
void RegisterWidgets(ScriptHost& host)
{
    HostTypes types;
    types.Add("Widget", TypeFlagStruct, 8).StaticMethod("new", MakeWidget).Getter("name", BaseName);
    types.Add("Gadget", TypeFlagStruct, 8, "Widget").StaticMethod("new", MakeGadget);
    types.Register(host.L);
}

} // namespace

TEST(TypeBinding, ForeignTypeRegisteredTwiceChangesNothing)
{
    ScriptHost host;
    HostTypes first;
    first.Add("Door").StaticMethod("Open", HostGreet);
    first.Register(host.L);
    HostTypes second;
    second.Add("Door", TypeFlagForeign, 4).StaticMethod("Open", NativeGreet);
    second.Register(host.L);
    Type* door = Lua::VM::FromState(host.L).FindType(qv_Lua_GetTypeCode("Door"));
    ASSERT_NE(door, nullptr);
    EXPECT_EQ(door->size, 0);
    EXPECT_EQ(host.EvalString("return Door.Open()"), "host greet");
}

TEST(TypeBinding, NativeDescriptorExtendsAForeignType)
{
    ScriptHost host;
    HostTypes foreign;
    foreign.Add("Door").StaticMethod("Open", HostGreet).StaticMethod("Close", HostGreet);
    foreign.Register(host.L);
    HostTypes native;
    native.Add("Door", TypeFlagStruct, 12).StaticMethod("Open", NativeGreet);
    native.Register(host.L);
    Type* door = Lua::VM::FromState(host.L).FindType(qv_Lua_GetTypeCode("Door"));
    EXPECT_EQ(door->flags, TypeFlagStruct);
    EXPECT_EQ(door->size, 12);
    EXPECT_EQ(host.EvalString("return Door.Open() .. ' / ' .. Door.Close()"), "native greet / host greet");
}

TEST(TypeBinding, MembersOnlyDescriptorKeepsTheRecord)
{
    ScriptHost host;
    RegisterWidgets(host);
    Type* widget = Lua::VM::FromState(host.L).FindType(qv_Lua_GetTypeCode("Widget"));
    static const TypeMember extra[] = {{"extra", NativeGreet}, {nullptr, nullptr}};
    TypeDescriptor membersOnly{};
    membersOnly.staticMethods = extra;
    widget->Merge(host.L, membersOnly);
    EXPECT_EQ(widget->flags, TypeFlagStruct);
    EXPECT_EQ(widget->size, 8);
    EXPECT_EQ(host.EvalString("return Widget.extra()"), "native greet");
}

TEST(TypeBinding, UnregisteredBaseShowsLowWord)
{
    ScriptHost host;
    TypeDescriptor list[2] = {};
    list[0].name = "Orphan";
    list[0].baseCode = 0x1234567890abcdefull;
    qv_Lua_RegisterTypes(host.L, list);
    EXPECT_EQ(host.ErrorTexts(), std::vector<std::string>{"invalid type code 0x90abcdef"});
    EXPECT_EQ(Lua::VM::FromState(host.L).FindType(qv_Lua_GetTypeCode("Orphan")), nullptr);
}

TEST(TypeBinding, LaterTypeUnderTheSameCodeIsTheOneFound)
{
    ScriptHost host;
    TypeDescriptor list[3] = {};
    for (int i = 0; i < 2; ++i)
    {
        list[i].name = i == 0 ? "Older" : "Newer";
        list[i].code = 0x1234;
        list[i].flags = TypeFlagStruct;
        list[i].size = 4;
    }
    qv_Lua_RegisterTypes(host.L, list);
    EXPECT_EQ(Lua::VM::FromState(host.L).FindType(0x1234)->name, "Newer");
    QvTypedUserData* value = qv_Lua_CreateStruct(host.L, 0x1234);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->type->name, "Newer");
}

TEST(TypeBinding, ForeignStaticMethodErrorUnwindsTheScriptOnce)
{
    ScriptHost host(true);
    HostTypes types;
    types.Add("Vault").StaticMethod("Fail", HostStaticFail);
    types.Register(host.L);
    host.Run("Vault.Fail() print('after')");
    EXPECT_EQ(host.ErrorTexts(), std::vector<std::string>{"static failed"});
    EXPECT_TRUE(host.Prints().empty());
    // The host function is reachable under its foreign key.
    EXPECT_EQ(host.EvalString("return type(__foreign.Vault__StaticMethod__Fail)"), "function");
}

// A script that reaches a host function without its thunk (through __foreign, or a host
// getter through the type's metatable) gets the function's error as its own: the call
// unwinds, and nothing is left pending for the script's next host call.
TEST(TypeBinding, AHostFunctionCalledDirectlyUnwindsItsOwnCall)
{
    ScriptHost host;
    HostTypes types;
    types.Add("Vault")
        .StaticMethod("Fail", HostStaticFail)
        .StaticMethod("Greet", HostGreet)
        .StaticGetter("broken", HostStaticFail);
    types.Register(host.L);
    host.Run("print('direct', tostring(pcall(__foreign.Vault__StaticMethod__Fail)))\n"
             "print('next', Vault.Greet(), __foreign.Vault__StaticMethod__Greet())\n"
             "print('getter', tostring(pcall(getmetatable(Vault).__getters.broken)), Vault.Greet())\n"
             "print('through the thunk', tostring(pcall(function() return Vault.broken end)))\n"
             "__foreign.Vault__StaticMethod__Fail()\n"
             "print('after')");
    EXPECT_EQ(host.ErrorTexts(), (std::vector<std::string>(4, "static failed")));
    EXPECT_EQ(host.Prints(), (std::vector<std::string>{"direct false", "next host greet host greet",
                                                       "getter false host greet", "through the thunk false"}));
}

TEST(TypeBinding, CheckMessages)
{
    ScriptHost host;
    RegisterWidgets(host);
    HostTypes probe;
    probe.Add("Probe", 0)
        .StaticMethod("UserData", [](lua_State* L) {
            Lua::CheckUserData(L, 1);
            return 0;
        })
        .StaticMethod("Widget", [](lua_State* L) {
            TypedUserData* out = nullptr;
            Lua::CheckStruct(L, 1, qv_Lua_GetTypeCode("Widget"), &out);
            return 0;
        })
        .StaticMethod("TypeTable", [](lua_State* L) {
            Lua::CheckTypeTable(L, 1);
            return 0;
        });
    probe.Register(host.L);

    struct Case
    {
        const char* call;
        const char* error;
    } cases[] = {
        {"Probe.UserData(Widget.__type)", "expected 'UserData', got 'userdata'"},
        {"Probe.UserData(newproxy())", "expected 'UserData', got 'userdata'"},
        {"Probe.UserData(5)", "expected 'UserData', got 'number'"},
        {"Probe.Widget(nil)", "expected 'Widget', got nil"},
        {"Probe.Widget(newproxy(true))", "expected 'Widget', got nil"},
        {"Probe.Widget(Gadget.new())", "expected 'Widget', got 'Gadget'"},
        {"Widget.new().missing = 1", "invalid index 'missing'"},
        {"Widget.missing = 1", "invalid index 'missing'"},
        {"getmetatable(Widget).__index({}, 'x')", Lua::kInvalidTypeTable},
        {"local t = {__type = Widget.__type} Probe.TypeTable({__type = newproxy()})", nullptr},
    };
    for (const Case& c : cases)
    {
        host.ClearLog();
        host.Run(c.call);
        ASSERT_EQ(host.Errors().size(), 1u) << c.call;
        if (c.error != nullptr)
        {
            EXPECT_EQ(host.ErrorTexts()[0], c.error) << c.call;
        }
    }
}

TEST(TypeBinding, LookupWalksBasesAndInstanceTables)
{
    ScriptHost host;
    RegisterWidgets(host);
    EXPECT_EQ(host.EvalString("return Gadget.new().name"), "base name");
    EXPECT_EQ(host.EvalString("return tostring(Gadget.new().nothing)"), "nil");
    EXPECT_EQ(host.EvalString("return typeof(Widget.new())"), "Widget");
    EXPECT_TRUE(host.Errors().empty());
}

TEST(TypeBinding, ValueTypeCodesForSignatures)
{
    ScriptHost host;
    RegisterWidgets(host);
    host.Eval("return 1");
    host.Eval("return 'x'");
    host.Eval("return true");
    host.Eval("return Widget.new()");
    host.Eval("return Widget");
    host.Eval("return {}");
    host.Eval("return {'12'}");
    host.Eval("return {'ab'}");
    host.Eval("return {false}");
    host.Eval("return {{}}");
    host.Eval("return print");
    TypeCode codes[11] = {};
    lua_State* L = host.L;
    // Index 1 holds the globals table the VM left on its stack.
    lua_remove(L, 1);
    qv_Lua_GetCallParameters(L, codes, 11);
    TypeCode expected[11] = {Lua::kDoubleCode, Lua::kStringCode,     Lua::kBooleanCode,    qv_Lua_GetTypeCode("Widget"),
                             Lua::kTypeCode,   0,                    Lua::kDoubleListCode, Lua::kStringListCode,
                             Lua::kBooleanListCode, 0,               0};
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(codes[i], expected[i]) << i;
    EXPECT_EQ(qv_Lua_GetCallSignature(L), qv_Lua_GenerateCallSignature(expected, 11));
    EXPECT_EQ(qv_Lua_ToTypeCode(L, 5), qv_Lua_GetTypeCode("Widget"));
    EXPECT_EQ(qv_Lua_ToTypeCode(L, 6), 0u);
    ASSERT_EQ(host.Errors().size(), 1u);
    EXPECT_NE(host.Errors()[0].find(Lua::kExpectedType), std::string::npos);
    lua_settop(L, 0);
}

TEST(TypeBinding, OverriddenHostMethodsStayReachable)
{
    ScriptHost host;
    HostTypes types;
    types.Add("Lamp").Method("Greet", HostGreet);
    types.Register(host.L);
    Type* lamp = Lua::VM::FromState(host.L).FindType(qv_Lua_GetTypeCode("Lamp"));
    static const TypeMember natives[] = {{"Greet", NativeGreet}, {"Extra", NativeGreet}, {nullptr, nullptr}};
    lamp->OverrideMethods(host.L, natives);
    int top = lua_gettop(host.L);
    EXPECT_EQ(lamp->PushOverridden(host.L, "Extra"), 1);
    EXPECT_TRUE(lua_isnil(host.L, -1));
    EXPECT_EQ(lamp->PushOverridden(host.L, "Greet"), 1);
    EXPECT_TRUE(lua_isfunction(host.L, -1));
    lua_settop(host.L, top);

    HostTypes plain;
    plain.Add("Bulb");
    plain.Register(host.L);
    Type* bulb = Lua::VM::FromState(host.L).FindType(qv_Lua_GetTypeCode("Bulb"));
    EXPECT_EQ(bulb->PushOverridden(host.L, "Greet"), 0);
    EXPECT_EQ(lua_gettop(host.L), top);
}

TEST(TypeBinding, StaticMetaMethodsRefuseAnythingButATypeTable)
{
    ScriptHost host;
    RegisterWidgets(host);
    const char* metaMethods[] = {"__index(%s, 'x')", "__newindex(%s, 'x', 1)"};
    const char* arguments[] = {"1", "nil", "'Widget'", "print", "newproxy()"};
    for (const char* metaMethod : metaMethods)
    {
        for (const char* argument : arguments)
        {
            char call[128];
            std::snprintf(call, sizeof(call), metaMethod, argument);
            std::string source = std::string("getmetatable(Widget).") + call;
            host.ClearLog();
            host.Run(source);
            EXPECT_EQ(host.ErrorTexts(), std::vector<std::string>{Lua::kInvalidTypeTable}) << source;
        }
    }
    host.ClearLog();
    EXPECT_EQ(host.EvalString("return Gadget.new().name"), "base name");
    EXPECT_TRUE(host.Errors().empty());
}

TEST(TypeBinding, ScriptsCannotWriteTheTablesEverySandboxShares)
{
    // Luau's own text for a write to a read-only table.
    constexpr const char* kReadOnlyTable = "attempt to modify a readonly table";
    ScriptHost host;
    RegisterWidgets(host);
    HostTypes foreign;
    foreign.Add("Door").StaticMethod("Open", HostGreet);
    foreign.Register(host.L);

    const char* writes[] = {
        "getmetatable(Widget).__methods.new = print",
        "getmetatable(Widget).__index = print",
        "rawset(Widget, 'new', print)",
        "setmetatable(Widget, nil)",
        "getmetatable(Widget.new()).__getters.name = print",
        "getmetatable(Widget.new()).__methods = {}",
        "getmetatable(Door).__methods.Open = print",
        "__foreign.Door__StaticMethod__Open = print",
        "__foreign.ThrowIfError = print",
        "string.upper = print",
        "getmetatable('').__index = {}",
        "table.insert = print",
        "math.pi = 3",
        "os.time = print",
        "debug.traceback = print",
        "utf8.char = print",
        "bit32.band = print",
        "buffer.create = print",
    };
    for (const char* write : writes)
    {
        host.ClearLog();
        host.Run(write);
        EXPECT_EQ(host.ErrorTexts(), std::vector<std::string>{kReadOnlyTable}) << write;
    }

    // Nothing was changed, and a later registration still merges into the same tables.
    HostTypes more;
    more.Add("Widget", TypeFlagStruct, 8).StaticMethod("extra", NativeGreet);
    more.Register(host.L);
    host.ClearLog();
    EXPECT_EQ(host.EvalString("return Widget.new().name .. ', ' .. Widget.extra() .. ', ' .. Door.Open() .. ', ' .. "
                              "string.upper('x')"),
              "base name, native greet, host greet, X");
    EXPECT_TRUE(host.Errors().empty());
}

TEST(TypeBinding, HostNamesThatAreNotIdentifiersStillCall)
{
    ScriptHost host;
    HostTypes types;
    types.Add("Odd \"Door\"")
        .StaticMethod("open door", HostGreet)
        .StaticMethod("back\\slash", HostGreet)
        .StaticMethod("]]", HostGreet)
        .StaticMethod("new\nline", HostGreet);
    types.Register(host.L);
    const char* calls[] = {
        "return _G['Odd \"Door\"']['open door']()",
        "return _G['Odd \"Door\"']['back\\\\slash']()",
        "return _G['Odd \"Door\"'][']]']()",
        "return _G['Odd \"Door\"']['new\\nline']()",
    };
    for (const char* call : calls)
        EXPECT_EQ(host.EvalString(call), "host greet") << call;
    EXPECT_TRUE(host.Errors().empty());
}

namespace {

int Echo(lua_State* L)
{
    return lua_gettop(L);
}

int HostArgFail(lua_State* L)
{
    qv_Lua_ArgError(L, 2, "bad count");
    return 0;
}

int CountGetter(lua_State* L)
{
    lua_pushnumber(L, 7);
    return 1;
}

} // namespace

TEST(TypeBinding, ForeignResultsComeBackAsUnpackOfATableGivesThem)
{
    ScriptHost host;
    HostTypes types;
    types.Add("Relay", TypeFlagForeign | TypeFlagStruct, 4)
        .StaticMethod("Echo", Echo)
        .StaticMethod("new",
                      [](lua_State* L) {
                          qv_Lua_CreateStruct(L, qv_Lua_GetTypeCode("Relay"));
                          return 1;
                      })
        .Method("Echo", Echo);
    types.Register(host.L);
    lua_pushcfunction(host.L, Echo, "bareEcho");
    Lua::NativeSetGlobal(host.L, "bareEcho");

    // Each result list through the thunks, beside the same list through a table and unpack:
    // a nil among the results lets the table's border decide how many come back.
    const std::string show = "local relay = Relay.new() "
                             "local function show(...) local parts = {tostring(select('#', ...))} "
                             "for i = 1, select('#', ...) do local v = select(i, ...) "
                             "parts[#parts + 1] = type(v) == 'userdata' and typeof(v) or tostring(v) end "
                             "return table.concat(parts, ' ') end ";
    const char* lists[] = {"", "1", "1, 2, 3", "nil", "1, nil", "1, nil, 3", "nil, 2, nil", "nil, nil, nil, 4",
                           "1, 2, nil, nil, 5, nil", "'a', Relay, false"};
    for (const char* list : lists)
    {
        std::string args = list;
        std::string expected = host.EvalString(show + "return show(unpack({bareEcho(" + args + ")}))");
        EXPECT_EQ(host.EvalString(show + "return show(Relay.Echo(" + args + "))"), expected) << list;
        std::string withSelf = args.empty() ? "relay" : "relay, " + args;
        expected = host.EvalString(show + "return show(unpack({bareEcho(" + withSelf + ")}))");
        EXPECT_EQ(host.EvalString(show + "return show(relay:Echo(" + args + "))"), expected) << list;
    }
    EXPECT_TRUE(host.Errors().empty());
}

TEST(TypeBinding, HostErrorsThroughAThunkKeepTheThunkPosition)
{
    for (bool traceback : {false, true})
    {
        ScriptHost host(traceback);
        HostTypes types;
        types.Add("Vault").StaticMethod("Fail", HostStaticFail).StaticMethod("Count", HostArgFail);
        types.Register(host.L);
        host.Run("Vault.Fail()");
        host.Run("Vault.Count(1, 2)");
        ASSERT_EQ(host.Errors().size(), 2u) << traceback;
        // The host function is called from line 1 of its key's chunk, and named after its member.
        EXPECT_EQ(host.Errors()[0], "Vault__StaticMethod__Fail:1: static failed");
        EXPECT_EQ(host.Errors()[1], "Vault__StaticMethod__Count:1: invalid argument #2 to 'Count' (bad count)");
        if (traceback)
        {
            EXPECT_EQ(host.log[0].trace.rfind("Vault__StaticMethod__Fail:1\ntest:1\n", 0), 0u) << host.log[0].trace;
        }
    }
}

namespace {

int OtherGreet(lua_State* L) { return PushText(L, "other greet"); }

// A static setter: keeps the value where a script can read it back.
int RecordSetter(lua_State* L)
{
    lua_pushvalue(L, 1);
    Lua::NativeSetGlobal(L, "lastSet");
    return 0;
}

} // namespace

TEST(TypeBinding, HostMethodErrorsPointAtTheirThunkFrame)
{
    struct Case
    {
        const char* source;
        const char* message;
        const char* traceStart; // the first lines of the trace, when it is on
    } cases[] = {
        {"Vault.Fail()", "Vault__StaticMethod__Fail:1: static failed", "Vault__StaticMethod__Fail:1\ntest:1\n"},
        {"Vault.Count(1, 2)", "Vault__StaticMethod__Count:1: invalid argument #2 to 'Count' (bad count)",
         "Vault__StaticMethod__Count:1\ntest:1\n"},
        {"Relay.new():Fail()", "Relay__InstanceMethod__Fail:1: static failed",
         "Relay__InstanceMethod__Fail:1\ntest:1\n"},
        {"local relay = Relay.new()\nrelay:Count(1)",
         "Relay__InstanceMethod__Count:1: invalid argument #2 to 'Count' (bad count)",
         "Relay__InstanceMethod__Count:1\ntest:2\n"},
        {"local function f()\n  Vault.Fail()\nend\nf()", "Vault__StaticMethod__Fail:1: static failed",
         "Vault__StaticMethod__Fail:1\ntest:2 function f\ntest:4\n"},
    };
    for (bool traceback : {false, true})
    {
        ScriptHost host(traceback);
        HostTypes types;
        types.Add("Vault").StaticMethod("Fail", HostStaticFail).StaticMethod("Count", HostArgFail);
        types.Add("Relay", TypeFlagForeign | TypeFlagStruct, 4)
            .StaticMethod("new",
                          [](lua_State* L) {
                              qv_Lua_CreateStruct(L, qv_Lua_GetTypeCode("Relay"));
                              return 1;
                          })
            .Method("Fail", HostStaticFail)
            .Method("Count", HostArgFail);
        types.Register(host.L);
        for (const Case& c : cases)
        {
            host.ClearLog();
            host.Run(c.source);
            ASSERT_EQ(host.Errors(), std::vector<std::string>{c.message}) << c.source << " " << traceback;
            if (traceback)
            {
                EXPECT_EQ(host.log[0].trace.rfind(c.traceStart, 0), 0u) << c.source << "\n" << host.log[0].trace;
            }
        }
        // A script still sees a function it can call and pass around.
        EXPECT_EQ(host.EvalString("local f = Vault.Fail return type(f) .. ' ' .. type(Relay.new().Fail)"),
                  "function function");
    }
}

// Static methods are raw fields of their type table, where the lookup would answer with
// them: what scripts read, call and write through the table stays what __index gives.
TEST(TypeBinding, StaticMethodsAreRawFieldsOnlyWhereTheLookupWouldAnswerThem)
{
    ScriptHost host;
    RegisterWidgets(host);
    HostTypes more;
    more.Add("Widget", TypeFlagStruct, 8)
        .StaticMethod("shared", NativeGreet)
        .StaticMethod("mode", NativeGreet)
        .StaticSetter("mode", RecordSetter);
    more.Add("Gadget", TypeFlagStruct, 8, "Widget").StaticGetter("shared", CountGetter);
    more.Register(host.L);
    struct Case
    {
        const char* source;
        const char* result;
    } cases[] = {
        {"return tostring(rawget(Widget, 'new') == Widget.new)", "true"},
        // A subtype's table holds its base's methods, unless a getter of its own answers first.
        {"return tostring(rawget(Gadget, 'shared')) .. ' ' .. tostring(Gadget.shared)", "nil 7"},
        {"return tostring(rawget(Gadget, 'new') == Gadget.new) .. ' ' .. Widget.shared()", "true native greet"},
        // A name with a setter stays off the table, so the write still reaches the setter.
        {"Widget.mode = 5 return tostring(rawget(Widget, 'mode')) .. ' ' .. tostring(lastSet)", "nil 5"},
        {"return tostring(#Widget) .. ' ' .. tostring(Widget.missing)", "0 nil"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(host.EvalString(c.source), c.result) << c.source;
        EXPECT_TRUE(host.Errors().empty()) << c.source;
    }

    // A write to a method's name fails as a write to any other name does.
    for (const char* write :
         {"Widget.new = print", "Widget.shared = print", "Gadget.new = print", "Gadget.shared = print", "Widget.missing = 1"})
    {
        host.ClearLog();
        host.Run(write);
        std::string name = std::string(write).substr(std::string(write).find('.') + 1);
        name = name.substr(0, name.find(' '));
        EXPECT_EQ(host.ErrorTexts(), std::vector<std::string>{"invalid index '" + name + "'"}) << write;
    }
    // The fields the table had besides them stay read-only.
    host.ClearLog();
    host.Run("Widget.__type = 1");
    EXPECT_EQ(host.ErrorTexts(), std::vector<std::string>{"attempt to modify a readonly table"});

    // A later registration replaces a method, or adds one to the base, for every table.
    HostTypes later;
    later.Add("Widget", TypeFlagStruct, 8).StaticMethod("shared", OtherGreet).StaticMethod("added", OtherGreet);
    later.Register(host.L);
    host.ClearLog();
    EXPECT_EQ(host.EvalString("return Widget.shared() .. ', ' .. Gadget.added() .. ', ' .. "
                              "tostring(rawget(Gadget, 'added') == Widget.added) .. ', ' .. tostring(Gadget.shared)"),
              "other greet, other greet, true, 7");
    EXPECT_TRUE(host.Errors().empty());
}

TEST(TypeBinding, MembersAddedAfterALookupAreFound)
{
    ScriptHost host;
    RegisterWidgets(host);
    EXPECT_EQ(host.EvalString("return tostring(Widget.new().count) .. tostring(Widget.count) .. "
                              "tostring(Gadget.new().size)"),
              "nilnilnil");
    HostTypes more;
    more.Add("Widget", TypeFlagStruct, 8).StaticGetter("count", CountGetter).Getter("count", CountGetter);
    more.Add("Gadget", TypeFlagStruct, 8, "Widget").Getter("size", CountGetter);
    more.Register(host.L);
    EXPECT_EQ(host.EvalString("return Widget.new().count + Widget.count + Gadget.new().size + Gadget.count"), "28");
    EXPECT_TRUE(host.Errors().empty());
}

TEST(TypeBinding, StaticLookupFromAnotherTableStillChecksIt)
{
    ScriptHost host;
    RegisterWidgets(host);
    HostTypes more;
    more.Add("Widget", TypeFlagStruct, 8).StaticGetter("count", CountGetter);
    more.Register(host.L);
    struct Case
    {
        const char* source;
        const char* result; // null: the lookup raises "invalid type table"
    } cases[] = {
        {"return setmetatable({}, getmetatable(Widget)).new", nullptr},
        {"return setmetatable({}, getmetatable(Widget)).count", nullptr},
        {"return setmetatable({__type = newproxy()}, getmetatable(Gadget)).new", nullptr},
        // A table carrying Widget's record reads Widget's members, whatever metatable serves it.
        {"return tostring(setmetatable({__type = Widget.__type}, getmetatable(Gadget)).count)", "7"},
        {"return tostring(getmetatable(Widget).__index(Widget, 'count'))", "7"},
        {"return tostring(getmetatable(Gadget).__index(Gadget, 'count'))", "7"},
        {"return tostring(getmetatable(Gadget).__index(Gadget))", "nil"},
        {"local gadget = Gadget.new() return tostring(getmetatable(gadget).__index(gadget))", "nil"},
    };
    for (const Case& c : cases)
    {
        host.ClearLog();
        std::string result = host.EvalString(c.source);
        if (c.result == nullptr)
        {
            EXPECT_EQ(host.ErrorTexts(), std::vector<std::string>{Lua::kInvalidTypeTable}) << c.source;
        }
        else
        {
            EXPECT_EQ(result, c.result) << c.source;
            EXPECT_TRUE(host.Errors().empty()) << c.source;
        }
    }
}

namespace {

// Probe.Index(t, k): t[k] read through the host's table lookup, metamethods and all.
int HostIndex(lua_State* L)
{
    qv_Lua_PushString(L, qv_Lua_ToString(L, 2));
    qv_Lua_GetTable(L, 1);
    return 1;
}

// The same with a frame as large as a host's may be: the native stack runs out long
// before Luau's count of nested calls does.
int HostIndexHeavily(lua_State* L)
{
    volatile char frame[160 * 1024];
    frame[0] = 1;
    frame[sizeof(frame) - 1] = 1;
    return HostIndex(L) + frame[0] - frame[sizeof(frame) - 1];
}

} // namespace

// A lookup that goes round through the host's table lookup and a script's __index ends
// at the native bound with Luau's error, as every other recursion does, and the script
// that started it unwinds once.
TEST(TypeBinding, RecursionThroughTheHostsTableLookupEndsInACStackOverflow)
{
    ScriptHost host;
    HostTypes types;
    types.Add("Probe").StaticMethod("Index", HostIndex).StaticMethod("IndexHeavily", HostIndexHeavily);
    types.Register(host.L);
    for (const char* index : {"Index", "IndexHeavily"})
    {
        SCOPED_TRACE(index);
        host.ClearLog();
        host.Run(std::string("local t = setmetatable({}, { __index = function(t, k) return Probe.") + index +
                 "(t, k) end })\nprint(t.anything) print('after')");
        EXPECT_EQ(host.ErrorTexts(), std::vector<std::string>{Lua::kCStackOverflow});
        EXPECT_TRUE(host.Prints().empty());
        EXPECT_EQ(host.EvalString("return 'still serving'"), "still serving");
    }
}

// Field reads and method calls on Struct values reach the binding by the name's atom, in
// one step (the loader's direct forms); a site that meets anything else goes back to the
// regular lookup for good. Whichever way a site runs, a script sees the same.
namespace {

int Probe(lua_State* L)
{
    lua_pushnumber(L, luaL_checknumber(L, 2) + 1);
    return 1;
}

int FailInPlace(lua_State* L)
{
    luaL_error(L, "failed in place");
}

int NativeOtherGreet(lua_State* L) { return PushText(L, "native other greet"); }

// A host's own __index and __namecall for a Struct type: every name answers.
int EchoIndex(lua_State* L)
{
    lua_pushfstring(L, "echo %s", lua_tostring(L, 2));
    return 1;
}

int EchoNamecall(lua_State* L)
{
    lua_pushfstring(L, "called %s", lua_namecallatom(L, nullptr));
    return 1;
}

void RegisterProbes(ScriptHost& host)
{
    RegisterWidgets(host);
    HostTypes types;
    types.Add("Widget", TypeFlagStruct, 8)
        .Method("Probe", Probe)
        .Method("Fail", FailInPlace)
        .Method("Greet", HostGreet)
        .Getter("broken", FailInPlace);
    types.Add("Echo", TypeFlagStruct, 4)
        .StaticMethod("new",
                      [](lua_State* L) {
                          qv_Lua_CreateStruct(L, qv_Lua_GetTypeCode("Echo"));
                          return 1;
                      })
        .Getter("name", BaseName)
        .Meta("__index", EchoIndex)
        .Meta("__namecall", EchoNamecall);
    types.Register(host.L);
}

// The chunk running body in a function of one argument, given a Gadget: directly, or after
// the same site met a table, which sends it back to the regular lookup.
std::string SiteChunk(const std::string& body, bool regular)
{
    return "local function run(o)\n  " + body + "\nend\n" + (regular ? "pcall(run, {})" : "local _ = 0") +
           "\nreturn run(Gadget.new())";
}

} // namespace

TEST(TypeBinding, DirectReadsAndCallsSeeWhatTheRegularLookupSees)
{
    const char* bodies[] = {
        "return o:Probe(1)",
        "return o:Greet() .. o.name",
        "return tostring(o.nothing)",
        "return o:Missing()",
        "return o:Probe('x')",
        "return o:Probe()",
        "return o:Fail()",
        "return o:name()",
        "return o.broken",
        "return o:broken()",
        "return o.Probe(o, 2)",
        "return getmetatable(o).__index(o, 'name')",
    };
    for (bool traceback : {false, true})
    {
        for (const char* body : bodies)
        {
            ScriptHost direct(traceback);
            RegisterProbes(direct);
            std::string directResult = direct.EvalString(SiteChunk(body, false));
            ScriptHost regular(traceback);
            RegisterProbes(regular);
            std::string regularResult = regular.EvalString(SiteChunk(body, true));
            EXPECT_EQ(directResult, regularResult) << body;
            ASSERT_EQ(direct.log.size(), regular.log.size()) << body;
            for (size_t i = 0; i < direct.log.size(); ++i)
            {
                EXPECT_EQ(direct.log[i].message, regular.log[i].message) << body;
                EXPECT_EQ(direct.log[i].trace, regular.log[i].trace) << body;
            }
        }
    }
}

TEST(TypeBinding, DirectCallsKeepTheVmsTexts)
{
    ScriptHost host;
    RegisterProbes(host);
    struct Case
    {
        const char* body;
        const char* result; // null: the call fails with error
        const char* error;
    } cases[] = {
        {"return o:Probe(1)", "2", nullptr},
        {"return o:Greet() .. ' / ' .. o.name", "host greet / base name", nullptr},
        {"return o:Missing()", nullptr, "test:2: attempt to call missing method 'Missing' of Gadget"},
        {"return o:Probe('x')", nullptr, "test:2: invalid argument #2 to 'Probe' (number expected, got string)"},
        {"return o:Fail()", nullptr, "test:2: failed in place"},
        {"return o:name()", nullptr, "test:2: attempt to call a string value"},
        // A getter not declared plain runs in a frame of its own, under the lookup's.
        {"return o.broken", nullptr, "failed in place"},
    };
    for (const Case& c : cases)
    {
        host.ClearLog();
        std::string result = host.EvalString(SiteChunk(c.body, false));
        if (c.result != nullptr)
        {
            EXPECT_EQ(result, c.result) << c.body;
            EXPECT_TRUE(host.Errors().empty()) << c.body;
        }
        else
        {
            EXPECT_EQ(host.Errors(), std::vector<std::string>{c.error}) << c.body;
        }
    }
}

TEST(TypeBinding, DirectSitesFollowTheValueTheyMeet)
{
    ScriptHost host;
    RegisterProbes(host);
    // A site that read a table reads a value next, and the other way round; a method site
    // the same.
    EXPECT_EQ(host.EvalString("local function get(o) return o.name end\n"
                              "local function greet(o) return o:Greet() end\n"
                              "local t = {name = 'table', Greet = function() return 'table greet' end}\n"
                              "local w = Widget.new()\n"
                              "return table.concat({get(t), get(w), get(t), greet(w), greet(t), greet(w)}, ', ')"),
              "table, base name, table, host greet, table greet, host greet");
    // The host's own __index and __namecall of a type answer its values, on direct sites
    // too (a member's name) and whatever the arguments.
    EXPECT_EQ(host.EvalString("local e = Echo.new() return e.anything .. ', ' .. e.name .. ', ' .. e:Anything()"),
              "echo anything, echo name, called Anything");
    EXPECT_EQ(host.EvalString("local e = Echo.new()\n"
                              "return e:name(1) .. ', ' .. Echo.new():name() .. ', ' .. e:name(table.unpack({1, 2}))"),
              "called name, called name, called name");
    EXPECT_TRUE(host.Errors().empty());
}

TEST(TypeBinding, DirectLookupsSeeMembersChangedAfterThem)
{
    ScriptHost host;
    RegisterProbes(host);
    host.Run("function readAll(o) return o:Greet() .. ', ' .. tostring(o.size) end");
    lua_State* L = host.L;
    auto readAll = [&]() { return host.EvalString("return readAll(Gadget.new())"); };
    EXPECT_EQ(readAll(), "host greet, nil");
    // A getter added to the subtype, and the base's method replaced natively.
    HostTypes more;
    more.Add("Gadget", TypeFlagStruct, 8, "Widget").Getter("size", CountGetter);
    more.Register(L);
    EXPECT_EQ(readAll(), "host greet, 7");
    static const TypeMember natives[] = {{"Greet", NativeOtherGreet}, {nullptr, nullptr}};
    Lua::VM::FromState(L).FindType(qv_Lua_GetTypeCode("Widget"))->OverrideMethods(L, natives);
    EXPECT_EQ(readAll(), "native other greet, 7");
    // The subtype's own method comes before the base's.
    HostTypes own;
    own.Add("Gadget", TypeFlagStruct, 8, "Widget").Method("Greet", NativeGreet);
    own.Register(L);
    EXPECT_EQ(readAll(), "native greet, 7");
    EXPECT_TRUE(host.Errors().empty());
}

namespace {

// A Struct type whose method lookup gives a Luau function: its getter "climb" gives the
// function the value was made with.
int MakeClimber(lua_State* L)
{
    int32_t function = qv_Lua_ToFunctionRef(L, 1);
    QvTypedUserData* value = qv_Lua_CreateStruct(L, qv_Lua_GetTypeCode("Climber"));
    *reinterpret_cast<int32_t*>(value + 1) = function;
    return 1;
}

int ClimberFunction(lua_State* L)
{
    auto* value = static_cast<QvTypedUserData*>(qv_Lua_ToStruct(L, 1));
    qv_Lua_PushRef(L, *reinterpret_cast<int32_t*>(value + 1));
    return 1;
}

// A chunk that climbs through self:climb, the recursion's own call, on a Climber. On a
// regular site that call met a table first (on the line the direct chunk leaves empty).
// The call passes its arguments as a list of fixed length or as a multiple result.
std::string ClimbChunk(int depth, bool fail, bool multiple, bool regular)
{
    return std::string("local function climb(self, n, fail)\n"
                       "  if n == 0 then if fail then error('fell') end return 0 end\n") +
           (multiple ? "  return self:climb(table.unpack({n - 1, fail})) + 1\n"
                     : "  return self:climb(n - 1, fail) + 1\n") +
           "end\n" +
           (regular ? "climb({climb = climb}, 1)\n" : "local _ = 0\n") + "return tostring(Climber.new(climb):climb(" +
           std::to_string(depth) + (fail ? ", true" : "") + "))";
}

} // namespace

// A method call on a direct site that finds a Luau function calls it as a regular site
// does, from the calling frame: a recursion through it goes as deep, past the bound on
// nested C calls, and an error at its bottom reads the same.
TEST(TypeBinding, LuauMembersRecurseOnDirectSitesAsOnRegularOnes)
{
    struct Case
    {
        int depth;
        bool fail;
        bool multiple;
        const char* result;
    } cases[] = {{1000, false, false, "1000"}, {1000, true, false, ""}, {1000, false, true, "1000"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.fail ? "failing" : "succeeding") + (c.multiple ? ", multiple" : ""));
        std::vector<LogLine> logs[2];
        for (bool regular : {false, true})
        {
            ScriptHost host;
            HostTypes types;
            types.Add("Climber", TypeFlagStruct, 4).StaticMethod("new", MakeClimber).Getter("climb", ClimberFunction);
            types.Register(host.L);
            EXPECT_EQ(host.EvalString(ClimbChunk(c.depth, c.fail, c.multiple, regular)), c.result) << regular;
            EXPECT_EQ(host.Errors(), c.fail ? std::vector<std::string>{"test:2: fell"} : std::vector<std::string>{})
                << regular;
            logs[regular] = host.log;
        }
        ASSERT_EQ(logs[0].size(), logs[1].size());
        for (size_t i = 0; i < logs[0].size(); ++i)
            EXPECT_EQ(logs[0][i].trace, logs[1][i].trace);
    }
}

namespace {

// A host's own metamethods that refuse every name, raising as a plain C function does.
int RefuseIndex(lua_State* L)
{
    luaL_error(L, "no field %s", lua_tostring(L, 2));
}

int RefuseNamecall(lua_State* L)
{
    luaL_error(L, "no method %s", lua_namecallatom(L, nullptr));
}

template <const char* name>
int MakeStruct(lua_State* L)
{
    qv_Lua_CreateStruct(L, qv_Lua_GetTypeCode(name));
    return 1;
}

constexpr char kSealed[] = "Sealed";
constexpr char kLocked[] = "Locked";

} // namespace

// A Struct type with a host __index or __namecall of its own: what the metamethod raises
// reads the same on a direct site as on a regular one, the reading line's position first.
TEST(TypeBinding, HostMetamethodErrorsKeepTheirPositionOnDirectSites)
{
    struct Case
    {
        const char* type;
        const char* body;
        const char* error;
    } cases[] = {
        // "size" is a member's name, which the direct forms need.
        {kSealed, "return o.size", "test:2: no field size"},
        {kSealed, "return o:size()", "test:2: no field size"},
        {kLocked, "return o:size()", "test:2: no method size"},
        // The type's lookup answers the reads __namecall does not serve.
        {kLocked, "return o.size", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.body);
        std::vector<LogLine> logs[2];
        for (bool regular : {false, true})
        {
            ScriptHost host;
            HostTypes types;
            types.Add(kSealed, TypeFlagStruct, 4).StaticMethod("new", MakeStruct<kSealed>).Meta("__index", RefuseIndex);
            types.Add(kLocked, TypeFlagStruct, 4)
                .StaticMethod("new", MakeStruct<kLocked>)
                .Getter("size", CountGetter)
                .Meta("__namecall", RefuseNamecall);
            types.Register(host.L);
            std::string chunk = std::string("local function run(o)\n  ") + c.body + "\nend\n" +
                                (regular ? "pcall(run, {})\n" : "local _ = 0\n") + "return tostring(run(" + c.type +
                                ".new()))";
            std::string result = host.EvalString(chunk);
            bool fails = *c.error != '\0';
            if (!fails)
            {
                EXPECT_EQ(result, "7");
            }
            EXPECT_EQ(host.Errors(), fails ? std::vector<std::string>{c.error} : std::vector<std::string>{}) << regular;
            logs[regular] = host.log;
        }
        ASSERT_EQ(logs[0].size(), logs[1].size());
        for (size_t i = 0; i < logs[0].size(); ++i)
            EXPECT_EQ(logs[0][i].trace, logs[1][i].trace);
    }
}
