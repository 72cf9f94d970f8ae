// Sandboxes: global isolation, __import, exports, registered globals and calls.
#include "script/Environment.h"
#include "script/Type.h"
#include "script/VM.h"
#include "tests/support/ScriptHost.h"

#include <lualib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace Quorvale;
using Test::ScriptHost;

namespace {

// Compiles source into a function on L's stack, loaded into the given environment.
void LoadInto(lua_State* L, Lua::Environment& environment, const char* source)
{
    Lua::ByteCode* code = qv_Lua_Compile(source);
    environment.PushTable(L);
    ASSERT_EQ(luau_load(L, "=chunk", static_cast<const char*>(code->data), size_t(code->size), -1), 0);
    lua_remove(L, -2);
    qv_Lua_FreeByteCode(code);
}

// Runs source in sandbox as the VM runs a script's chunk; the one result it returns as
// text ("failed" when it fails).
std::string RunIn(ScriptHost& host, Lua::Environment& sandbox, const std::string& source)
{
    int top = lua_gettop(host.L);
    Lua::ByteCode* code = qv_Lua_Compile(source.c_str());
    int32_t count = Lua::VM::FromState(host.L).Run(host.L, *code, 1, sandbox.shared_from_this(), "=chunk");
    qv_Lua_FreeByteCode(code);
    std::string result = count == 1 && lua_isstring(host.L, -1) ? lua_tostring(host.L, -1) : "failed";
    lua_settop(host.L, top);
    return result;
}

// The function a chunk run in sandbox returns, as a reference.
int32_t LoadProbe(ScriptHost& host, Lua::Environment& sandbox, const std::string& source)
{
    Lua::ByteCode* code = qv_Lua_Compile(source.c_str());
    int32_t count = Lua::VM::FromState(host.L).Run(host.L, *code, 1, sandbox.shared_from_this(), "=probe");
    qv_Lua_FreeByteCode(code);
    if (count != 1)
        return 0;
    int32_t ref = lua_ref(host.L, -1);
    lua_pop(host.L, 1);
    return ref;
}

std::string CallProbe(ScriptHost& host, Lua::Environment& sandbox, int32_t probe)
{
    if (sandbox.CallRef(host.L, probe, 0, 1) != 1)
        return "failed";
    std::string result = lua_isstring(host.L, -1) ? lua_tostring(host.L, -1) : "";
    lua_pop(host.L, 1);
    return result;
}

} // namespace

TEST(Environment, GlobalWritesStayInTheSandbox)
{
    ScriptHost host;
    host.Run("x = 5 print(type(print))");
    EXPECT_EQ(host.Prints(), std::vector<std::string>{"function"});
    EXPECT_EQ(qv_Lua_GetGlobal(host.L, "x"), LUA_TNIL);
    qv_Lua_Pop(host.L, 1);

    qv_Lua_PushString(host.L, "shared");
    qv_Lua_PushInteger(host.L, 7);
    qv_Lua_RegisterGlobals(host.L, 1);
    EXPECT_EQ(qv_Lua_GetGlobal(host.L, "shared"), LUA_TNUMBER);
    qv_Lua_Pop(host.L, 1);
    host.Run("print(shared)");
    EXPECT_EQ(host.Prints().back(), "7");
}

TEST(Environment, SeparateSandboxesDoNotSeeEachOther)
{
    ScriptHost host;
    Lua::VM& vm = Lua::VM::FromState(host.L);
    auto a = std::make_shared<Lua::Environment>(vm);
    auto b = std::make_shared<Lua::Environment>(vm);
    LoadInto(host.L, *a, "secret = 1");
    EXPECT_EQ(a->Call(host.L, 0, 0), 0);
    LoadInto(host.L, *b, "return secret");
    ASSERT_EQ(b->Call(host.L, 0, 1), 1);
    EXPECT_TRUE(lua_isnil(host.L, -1));
    lua_pop(host.L, 1);
    LoadInto(host.L, *a, "return secret");
    ASSERT_EQ(a->Call(host.L, 0, 1), 1);
    EXPECT_EQ(lua_tonumber(host.L, -1), 1);
    lua_pop(host.L, 1);
}

TEST(Environment, ImportTakesEachValueOnce)
{
    ScriptHost host;
    auto sandbox = std::make_shared<Lua::Environment>(Lua::VM::FromState(host.L));
    lua_pushstring(host.L, "a");
    lua_pushstring(host.L, "value");
    sandbox->RegisterGlobals(host.L, 1);
    EXPECT_EQ(RunIn(host, *sandbox, "return tostring(__import('a')) .. ' ' .. tostring(__import('a'))"), "value nil");

    host.Run("__import({})");
    ASSERT_EQ(host.Errors().size(), 1u);
}

// The root environment's globals are the real ones every sandbox reads: an import there
// reads the global and leaves it, for the host's own chunks and for a sandbox's function
// that runs while the root is current alike.
TEST(Environment, NoImportRemovesARealGlobal)
{
    ScriptHost host;
    qv_Lua_PushString(host.L, "a");
    qv_Lua_PushString(host.L, "value");
    qv_Lua_RegisterGlobals(host.L, 1);
    host.Run("print(__import('a'), __import('a'), type(__import('string')))");
    EXPECT_EQ(host.Prints(), std::vector<std::string>{"value value table"});

    auto sandbox = std::make_shared<Lua::Environment>(Lua::VM::FromState(host.L));
    int32_t probe = LoadProbe(host, *sandbox, "return function() return type(__import('math')) end");
    Lua::Environment& root = *Lua::VM::FromState(host.L).RootEnvironment();
    EXPECT_EQ(CallProbe(host, root, probe), "table");
    qv_Lua_Unref(host.L, probe);

    for (const char* name : {"a", "string", "math"})
    {
        EXPECT_NE(qv_Lua_GetGlobal(host.L, name), LUA_TNIL) << name;
        qv_Lua_Pop(host.L, 1);
    }
    EXPECT_TRUE(host.Errors().empty());
}

// Closures outlive their sandbox (a scene chunk's handed to a behaviour, a destroyed
// behaviour's kept by another): once it is released, no native change reaches its table,
// so its functions read what the names hold when they run.
TEST(Environment, AReleasedSandboxsFunctionsFollowLaterChanges)
{
    ScriptHost host;
    qv_Lua_PushString(host.L, "answer");
    qv_Lua_PushInteger(host.L, 1);
    qv_Lua_RegisterGlobals(host.L, 1);
    auto sandbox = std::make_shared<Lua::Environment>(Lua::VM::FromState(host.L));
    int32_t probe = LoadProbe(host, *sandbox, "return function() return tostring(answer) .. ' ' .. math.pi end");
    Lua::Environment& root = *Lua::VM::FromState(host.L).RootEnvironment();
    EXPECT_EQ(CallProbe(host, root, probe), "1 3.141592653589793");
    sandbox->Release();

    qv_Lua_PushString(host.L, "answer");
    qv_Lua_PushInteger(host.L, 2);
    qv_Lua_RegisterGlobals(host.L, 1);
    Lua::NativeGetGlobal(host.L, "math");
    lua_pushstring(host.L, "native");
    Lua::NativeRawSetField(host.L, -2, "pi");
    lua_pop(host.L, 1);
    EXPECT_EQ(CallProbe(host, root, probe), "2 native");
    qv_Lua_Unref(host.L, probe);
    EXPECT_TRUE(host.Errors().empty());
}

TEST(Environment, ExportsAreNumberedFromTheDeepest)
{
    ScriptHost host;
    Lua::Environment& root = *Lua::VM::FromState(host.L).RootEnvironment();
    for (const char* value : {"first", "second", "third"})
        lua_pushstring(host.L, value);
    root.SetExports(host.L, 3);
    host.Run("print(__import('__export0'), __import('__export2'))");
    EXPECT_EQ(host.Prints(), std::vector<std::string>{"first third"});
    EXPECT_EQ(qv_Lua_GetTop(host.L), 1);
}

TEST(Environment, RegisterGlobalsStoresTheLaterPairFirst)
{
    ScriptHost host;
    for (const char* text : {"k", "one", "k", "two"})
        lua_pushstring(host.L, text);
    qv_Lua_RegisterGlobals(host.L, 2);
    // The first pair is stored last and wins.
    host.Run("print(k)");
    EXPECT_EQ(host.Prints(), std::vector<std::string>{"one"});

    lua_newtable(host.L);
    lua_pushstring(host.L, "v");
    qv_Lua_RegisterGlobals(host.L, 1);
    EXPECT_EQ(host.Errors().size(), 1u);
    EXPECT_EQ(qv_Lua_GetTop(host.L), 1);
}

TEST(Environment, CallFromAnotherThreadMovesAllResultsBack)
{
    ScriptHost host;
    Lua::VM& vm = Lua::VM::FromState(host.L);
    auto environment = std::make_shared<Lua::Environment>(vm);
    int top = lua_gettop(host.L);
    LoadInto(host.L, *environment, "return ...");
    lua_pushnumber(host.L, 1);
    lua_pushnumber(host.L, 2);
    lua_pushnumber(host.L, 3);
    EXPECT_EQ(environment->Call(host.L, 3, -1), 3);
    EXPECT_EQ(lua_gettop(host.L), top + 3);
    EXPECT_EQ(lua_tonumber(host.L, -1), 3);
    lua_settop(host.L, top);

    LoadInto(host.L, *environment, "error('inside')");
    EXPECT_EQ(environment->Call(host.L, 0, 2), 0);
    EXPECT_EQ(lua_gettop(host.L), top);
    EXPECT_EQ(host.Errors().size(), 1u);
}

TEST(Environment, CallRefWithoutFunctionDropsArguments)
{
    ScriptHost host;
    Lua::Environment& root = *Lua::VM::FromState(host.L).RootEnvironment();
    int top = lua_gettop(host.L);
    lua_pushnumber(host.L, 1);
    lua_pushnumber(host.L, 2);
    EXPECT_EQ(root.CallRef(host.L, 0, 2, 1), 0);
    EXPECT_EQ(lua_gettop(host.L), top);
}

TEST(Environment, ReleaseIsIdempotentAndStopsCalls)
{
    ScriptHost host;
    Lua::VM& vm = Lua::VM::FromState(host.L);
    auto environment = std::make_shared<Lua::Environment>(vm);
    LoadInto(host.L, *environment, "print('ran')");
    int ref = Lua::Ref(host.L, -1);
    lua_pop(host.L, 1);
    environment->Release();
    environment->Release();
    EXPECT_TRUE(environment->IsReleased());
    lua_pushnumber(host.L, 1);
    EXPECT_EQ(environment->CallRef(host.L, ref, 1, 1), 0);
    environment->PushTable(host.L);
    EXPECT_TRUE(lua_isnil(host.L, -1));
    lua_pop(host.L, 1);
    EXPECT_TRUE(host.Prints().empty());
    vm.Unref(ref);
}

TEST(Environment, ReleasedWhileItsThreadRunsFinishesTheCall)
{
    ScriptHost host;
    Lua::VM& vm = Lua::VM::FromState(host.L);
    static std::shared_ptr<Lua::Environment> running;
    running = std::make_shared<Lua::Environment>(vm);
    lua_pushcfunction(host.L, [](lua_State* L) {
        running->Release();
        lua_gc(L, LUA_GCCOLLECT, 0);
        return 0;
    }, "release");
    Lua::NativeSetGlobal(host.L, "releaseMe");
    LoadInto(host.L, *running, "releaseMe() return 'done'");
    ASSERT_EQ(running->Call(host.L, 0, 1), 1) << (host.Errors().empty() ? "" : host.Errors()[0]);
    EXPECT_STREQ(lua_tostring(host.L, -1), "done");
    lua_pop(host.L, 1);
    running.reset();
}

TEST(Environment, ChunksCallWhatTheGlobalsHoldWhenTheyRun)
{
    ScriptHost host;
    // Names a chunk reads are looked up when it runs: globals another chunk of the sandbox
    // defined, and globals the host replaced after the chunk was loaded, are the ones used.
    host.Run("type = function() return 'own type' end "
             "pairs = function(t) return function() return nil end, t, nil end "
             "Lookup = { Read = function() return 'first' end }");
    host.Run("function Probe() "
             "  local n = 0 for _ in pairs({1, 2, 3}) do n = n + 1 end "
             "  return type(1) .. ', ' .. n .. ' entries, ' .. Lookup.Read() .. ', ' .. Label "
             "end");
    lua_pushstring(host.L, "Label");
    lua_pushstring(host.L, "first label");
    qv_Lua_RegisterGlobals(host.L, 1);
    EXPECT_EQ(host.EvalString("return Probe()"), "own type, 0 entries, first, first label");
    host.Run("Lookup = { Read = function() return 'second' end }");
    lua_pushstring(host.L, "Label");
    lua_pushstring(host.L, "second label");
    qv_Lua_RegisterGlobals(host.L, 1);
    EXPECT_EQ(host.EvalString("return Probe()"), "own type, 0 entries, second, second label");

    // The vector library stays closed, also to calls the compiler knows by name.
    host.Run("return vector.create(1, 2, 3)");
    EXPECT_EQ(host.ErrorTexts(), std::vector<std::string>{"attempt to index nil with 'create'"});
}

// A sandbox that redefines built-in names (the calls the compiler knows by name among
// them) calls its own definitions; a sandbox beside it that defines nothing still calls
// the built-in ones, before and after.
TEST(Environment, BuiltInNamesRedefinedInOneSandboxStayItsOwn)
{
    ScriptHost host;
    Lua::VM& vm = Lua::VM::FromState(host.L);
    auto own = std::make_shared<Lua::Environment>(vm);
    auto plain = std::make_shared<Lua::Environment>(vm);
    const char* probe = "return type(1) .. ' ' .. math.floor(2.5) .. ' ' .. select('#', 1, 2) .. ' ' .. "
                        "tostring(rawequal(1, 1))";
    auto run = [&](Lua::Environment& environment, const char* source) {
        LoadInto(host.L, environment, source);
        if (environment.Call(host.L, 0, 1) != 1)
            return std::string("failed");
        std::string result = lua_isstring(host.L, -1) ? lua_tostring(host.L, -1) : "";
        lua_pop(host.L, 1);
        return result;
    };
    const std::string builtIn = "number 2 2 true";
    EXPECT_EQ(run(*plain, probe), builtIn);
    EXPECT_EQ(run(*own, "type = function() return 'own' end math = { floor = function() return 'down' end } "
                        "select = function() return 'picked' end rawequal = function() return 'same' end"),
              "");
    EXPECT_EQ(run(*own, probe), "own down picked same");
    EXPECT_EQ(run(*plain, probe), builtIn);
    EXPECT_TRUE(host.Errors().empty());
}

namespace {

int clockTicks = 0;

int ClockTick(lua_State* L)
{
    lua_pushinteger(L, ++clockTicks);
    return 1;
}

} // namespace

// A sandbox's chunks have their imports (math.pi, Settings.speed) resolved once, as they
// load, yet a function always reads what the names hold when it runs: each way of changing
// what an import named after its chunk loaded is seen by that function, and a change of one
// sandbox's own globals by no other sandbox.
TEST(Environment, ImportsResolvedAtLoadFollowEveryLaterChange)
{
    using Change = void (*)(ScriptHost& host, Lua::Environment& sandbox);
    const std::string pi = "3.141592653589793";
    const struct
    {
        const char* name;
        const char* probe;
        Change change;
        std::string before;
        std::string after;
        bool sandboxOnly; // the sandbox beside it keeps seeing the value before
    } cases[] = {
        {"the sandbox redefines a library", "math.pi",
         [](ScriptHost& host, Lua::Environment& sandbox) { RunIn(host, sandbox, "math = { pi = 'own' }"); }, pi, "own",
         true},
        {"through its function environment", "math.pi",
         [](ScriptHost& host, Lua::Environment& sandbox) { RunIn(host, sandbox, "getfenv().math = { pi = 'fenv' }"); },
         pi, "fenv", true},
        {"by a raw write", "type(1)",
         [](ScriptHost& host, Lua::Environment& sandbox) {
             RunIn(host, sandbox, "rawset(getfenv(), 'type', function() return 'raw' end)");
         },
         "number", "raw", true},
        {"the host sets a sandbox global", "math.pi",
         [](ScriptHost& host, Lua::Environment& sandbox) {
             lua_createtable(host.L, 0, 1);
             lua_pushstring(host.L, "host");
             lua_setfield(host.L, -2, "pi");
             sandbox.SetGlobal(host.L, "math");
         },
         pi, "host", true},
        {"the host replaces a field of a read-only table", "math.pi",
         [](ScriptHost& host, Lua::Environment&) {
             Lua::NativeGetGlobal(host.L, "math");
             lua_pushstring(host.L, "native");
             Lua::NativeRawSetField(host.L, -2, "pi");
             lua_pop(host.L, 1);
         },
         pi, "native", false},
        {"another sandbox writes a writable table", "Settings.speed",
         [](ScriptHost& host, Lua::Environment&) {
             auto other = std::make_shared<Lua::Environment>(Lua::VM::FromState(host.L));
             RunIn(host, *other, "Settings.speed = 2");
         },
         "1", "2", false},
        {"a static getter", "Clock.tick", [](ScriptHost&, Lua::Environment&) {}, "1", "2", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScriptHost host;
        Lua::VM& vm = Lua::VM::FromState(host.L);
        lua_createtable(host.L, 0, 1);
        lua_pushinteger(host.L, 1);
        lua_setfield(host.L, -2, "speed");
        Lua::NativeSetGlobal(host.L, "Settings");
        Quorvale::Test::HostTypes types;
        types.Add("Clock", 0).StaticGetter("tick", ClockTick);
        types.Register(host.L);
        clockTicks = 0;

        auto changed = std::make_shared<Lua::Environment>(vm);
        auto beside = std::make_shared<Lua::Environment>(vm);
        std::string source = std::string("return function() return tostring(") + c.probe + ") end";
        int32_t probe = LoadProbe(host, *changed, source);
        int32_t besideProbe = LoadProbe(host, *beside, source);
        EXPECT_EQ(CallProbe(host, *changed, probe), c.before);
        c.change(host, *changed);
        EXPECT_EQ(CallProbe(host, *changed, probe), c.after);
        if (c.sandboxOnly)
        {
            EXPECT_EQ(CallProbe(host, *beside, besideProbe), c.before);
        }
        vm.Unref(probe);
        vm.Unref(besideProbe);
        EXPECT_TRUE(host.Errors().empty());
    }
}

namespace {

// The sandboxes of a chain of calls: descend(n) calls into the next sandbox, which calls
// descend(n - 1) in turn, until n is 0.
struct Chain
{
    std::vector<std::shared_ptr<Lua::Environment>> sandboxes;
    std::vector<int32_t> steps; // each sandbox's function(n) descend(n) end
    size_t next = 0;
    int32_t depth = 0;
    int32_t deepest = 0;

    // count sandboxes with their steps, and descend as the global that calls them.
    void Build(lua_State* L, lua_CFunction descend, int count);
    void Release(Lua::VM& vm);
};
Chain* chain = nullptr;

void Chain::Build(lua_State* L, lua_CFunction descend, int count)
{
    chain = this;
    lua_pushcfunction(L, descend, "descend");
    Lua::NativeSetGlobal(L, "descend");
    Lua::VM& vm = Lua::VM::FromState(L);
    for (int i = 0; i < count; ++i)
    {
        sandboxes.push_back(std::make_shared<Lua::Environment>(vm));
        LoadInto(L, *sandboxes.back(), "return function(n) descend(n) end");
        ASSERT_EQ(sandboxes.back()->Call(L, 0, 1), 1);
        steps.push_back(Lua::Ref(L, -1));
        lua_pop(L, 1);
    }
}

void Chain::Release(Lua::VM& vm)
{
    for (int32_t ref : steps)
        vm.Unref(ref);
    chain = nullptr;
}

int Descend(lua_State* L)
{
    int32_t n = int32_t(luaL_checkinteger(L, 1));
    if (n <= 0)
        return 0;
    chain->deepest = std::max(chain->deepest, ++chain->depth);
    size_t at = chain->next++ % chain->sandboxes.size();
    lua_pushinteger(L, n - 1);
    chain->sandboxes[at]->CallRef(L, chain->steps[at], 1, 0);
    --chain->depth;
    return 0;
}

// Descend with a host function's frame as large as a host's may be: the chain would
// need far more native stack than a thread has long before the nesting bound.
int DescendHeavily(lua_State* L)
{
    volatile char frame[96 * 1024];
    frame[0] = 1;
    frame[sizeof(frame) - 1] = 1;
    int result = Descend(L);
    return result + frame[0] - frame[sizeof(frame) - 1];
}

} // namespace

TEST(Environment, ALentThreadGoesBackAsItWasLent)
{
    for (bool traceback : {false, true})
    {
        SCOPED_TRACE(traceback ? "traceback" : "no traceback");
        ScriptHost host(traceback);
        Lua::VM& vm = Lua::VM::FromState(host.L);
        auto planter = std::make_shared<Lua::Environment>(vm);
        auto next = std::make_shared<Lua::Environment>(vm);
        LoadInto(host.L, *planter, "setfenv(0, { planted = true })");
        EXPECT_EQ(planter->Call(host.L, 0, 0), 0);

        // The next sandbox is lent the same thread: it reads the real globals there, and
        // so does the host.
        LoadInto(host.L, *next, "return getfenv(0) == _G and planted == nil");
        ASSERT_EQ(next->Call(host.L, 0, 1), 1);
        EXPECT_TRUE(lua_toboolean(host.L, -1));
        lua_pop(host.L, 1);
        lua_State* T = next->Thread();
        EXPECT_EQ(lua_gettop(T), 0);
        EXPECT_EQ(qv_Lua_GetGlobal(T, "print"), LUA_TFUNCTION);
        EXPECT_EQ(qv_Lua_GetGlobal(T, "planted"), LUA_TNIL);
        lua_pop(T, 2);
        EXPECT_TRUE(host.Errors().empty());
    }
}

// A script may run on the main thread (a metamethod an export reaches there) and make
// another table that thread's globals: the host's and the binding's globals still land in
// the real ones.
TEST(Environment, TheHostWritesTheRealGlobalsWhateverTheMainThreadsGlobalsAre)
{
    for (bool traceback : {false, true})
    {
        SCOPED_TRACE(traceback ? "traceback" : "no traceback");
        ScriptHost host(traceback);
        lua_State* L = host.L;
        ASSERT_EQ(host.Run("return setmetatable({}, {__index = function() setfenv(0, {}) return 1 end})", 1), 1);
        qv_Lua_PushString(L, "key");
        EXPECT_EQ(qv_Lua_GetTable(L, -2), LUA_TNUMBER);
        qv_Lua_Pop(L, 2);

        TypeDescriptor list[2] = {};
        list[0].name = "Probe";
        qv_Lua_RegisterTypes(L, list);
        qv_Lua_PushString(L, "Hosted");
        qv_Lua_PushString(L, "by the host");
        qv_Lua_RegisterGlobals(L, 1);
        EXPECT_EQ(host.EvalString("return type(Probe) .. ' ' .. tostring(Hosted)"), "table by the host");
        EXPECT_TRUE(host.Errors().empty());
    }
}

TEST(Environment, HostGlobalsOfASandboxStayInItsTable)
{
    ScriptHost host;
    Lua::VM& vm = Lua::VM::FromState(host.L);
    auto sandbox = std::make_shared<Lua::Environment>(vm);
    lua_pushstring(host.L, "Chunk");
    lua_pushstring(host.L, "sandboxed");
    sandbox->RegisterGlobals(host.L, 1);
    LoadInto(host.L, *sandbox, "return Chunk");
    ASSERT_EQ(sandbox->Call(host.L, 0, 1), 1);
    EXPECT_STREQ(lua_tostring(host.L, -1), "sandboxed");
    lua_pop(host.L, 1);
    // Neither the real globals nor the root environment's scripts see it.
    EXPECT_EQ(qv_Lua_GetGlobal(host.L, "Chunk"), LUA_TNIL);
    qv_Lua_Pop(host.L, 1);
    host.Run("print(tostring(Chunk))");
    EXPECT_EQ(host.Prints(), std::vector<std::string>{"nil"});
}

TEST(Environment, NestingAcrossSandboxesIsBoundedAndLeavesFewThreads)
{
    for (bool traceback : {false, true})
    {
        SCOPED_TRACE(traceback ? "traceback" : "no traceback");
        ScriptHost host(traceback);
        Lua::VM& vm = Lua::VM::FromState(host.L);
        Chain sandboxes;
        sandboxes.Build(host.L, Descend, 300);

        int top = lua_gettop(host.L);
        // A deep chain that stays inside the bound runs to its end.
        int32_t legal = Lua::VM::kMaxNesting - 10;
        host.Run("descend(" + std::to_string(legal) + ") print('bottom')");
        EXPECT_EQ(host.Prints(), std::vector<std::string>{"bottom"});
        EXPECT_TRUE(host.Errors().empty());
        // Past it, the deepest call fails with Luau's error and the chain unwinds.
        host.ClearLog();
        host.Run("descend(100000) print('unwound')");
        EXPECT_EQ(host.ErrorTexts(), std::vector<std::string>{Lua::kCStackOverflow});
        EXPECT_EQ(host.Prints(), std::vector<std::string>{"unwound"});
        EXPECT_LE(sandboxes.deepest, Lua::VM::kMaxNesting);
        // Every sandbox was lent a thread of its own; only a few stay idle.
        EXPECT_LE(vm.CallThreadCount(), Lua::VM::IdleCallThreads() + 1);
        EXPECT_EQ(lua_gettop(host.L), top);

        sandboxes.Release(vm);
    }
}

// Native frames between the calls count too: a chain whose every level costs much native
// stack fails with Luau's error when the stack's budget is spent, well before the nesting
// bound, and unwinds.
TEST(Environment, NativeStackBetweenNestedCallsIsBounded)
{
    for (bool traceback : {false, true})
    {
        SCOPED_TRACE(traceback ? "traceback" : "no traceback");
        ScriptHost host(traceback);
        Lua::VM& vm = Lua::VM::FromState(host.L);
        Chain sandboxes;
        sandboxes.Build(host.L, DescendHeavily, 4);

        host.Run("descend(10) print('shallow')");
        EXPECT_EQ(host.Prints(), std::vector<std::string>{"shallow"});
        host.ClearLog();
        host.Run("descend(" + std::to_string(Lua::VM::kMaxNesting) + ") print('unwound')");
        EXPECT_EQ(host.ErrorTexts(), std::vector<std::string>{Lua::kCStackOverflow});
        EXPECT_EQ(host.Prints(), std::vector<std::string>{"unwound"});
        EXPECT_LT(sandboxes.deepest, Lua::VM::kMaxNesting / 2);
        EXPECT_GT(sandboxes.deepest, 10);

        sandboxes.Release(vm);
    }
}
