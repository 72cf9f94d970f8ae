// The VM: identity, print, require, logging and the error convention end to end.
#include "script/Environment.h"
#include "script/VM.h"
#include "tests/support/AllocationFaults.h"
#include "tests/support/ScriptHost.h"

#include <gtest/gtest.h>
#include <lualib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

using namespace Quorvale;
using Test::HostTypes;
using Test::ScriptHost;
using Test::AllocationFault;
using Test::FaultLog;
using Test::FaultLogLine;
using Test::Refusal;
using Test::RefusedBy;

namespace {

int HostFail(lua_State* L)
{
    qv_Lua_Error(L, "host failed");
    return 0;
}

int HostAnswer(lua_State* L)
{
    qv_Lua_PushInteger(L, 42);
    return 1;
}

// The body of the probe's host function in the table-driven tests.
void (*probeBody)(lua_State* L) = nullptr;

void RegisterHost(ScriptHost& host)
{
    HostTypes types;
    types.Add("Host")
        .StaticMethod("Fail", HostFail)
        .StaticMethod("Answer", HostAnswer);
    types.Register(host.L);
}

} // namespace

TEST(VM, IdsCountFromOneAndFreshStackHoldsOneValue)
{
    ScriptHost first;
    ScriptHost second;
    EXPECT_EQ(qv_Lua_GetVmId(first.L), 1);
    EXPECT_EQ(qv_Lua_GetVmId(second.L), 2);
    EXPECT_EQ(qv_Lua_GetTop(first.L), 1);
    EXPECT_EQ(&Lua::VM::FromState(first.L), qv_Lua_FreeVM(first.L));
}

// Memory may run short at any step of making a VM: for each request a whole VM makes, one
// refused (or every one from it on, as in a process that has run out) gives null, one
// logged reason with no state, and nothing left behind (LeakSanitizer watches the
// sanitizer tree); not even an id is taken. The VM made once nothing is refused works.
TEST(VM, AVmThatMemoryRunsShortForIsNotMade)
{
    const bool traceback = Quorvale::Test::TracebackRun();
    Lua::VMOptions options{Quorvale::Test::RecordFaultLog, nullptr, uint8_t(traceback ? 1 : 0)};
    std::string reason = "the VM could not be created: " + std::string(Lua::kNotEnoughMemory);
    lua_State* first = qv_Lua_CreateVM(&options);
    int32_t nextId = qv_Lua_GetVmId(first) + 1;
    delete qv_Lua_FreeVM(first);
    for (Refusal refusal : {Refusal::Once, Refusal::FromThenOn})
    {
        bool refusedByState = false;
        bool refusedByRuntime = false;
        for (uint64_t n = 0;; ++n)
        {
            SCOPED_TRACE("request " + std::to_string(n) + (refusal == Refusal::Once ? " refused" : " on refused"));
            FaultLog().clear();
            lua_State* L = nullptr;
            RefusedBy refused = RefusedBy::Nothing;
            {
                AllocationFault fault(n, refusal);
                L = qv_Lua_CreateVM(&options);
                refused = fault.Refused();
            }
            if (refused == RefusedBy::Nothing)
            {
                ASSERT_NE(L, nullptr);
                EXPECT_EQ(qv_Lua_GetVmId(L), nextId++);
                EXPECT_EQ(qv_Lua_GetTop(L), 1);
                Lua::ByteCode* code = qv_Lua_Compile("print(#table.concat({'a', 'b'}))");
                qv_Lua_Run(L, code, 0);
                qv_Lua_FreeByteCode(code);
                ASSERT_EQ(FaultLog().size(), 1u);
                EXPECT_EQ(FaultLog()[0].message, "2");
                delete qv_Lua_FreeVM(L);
                break;
            }
            refusedByState |= refused == RefusedBy::State;
            refusedByRuntime |= refused == RefusedBy::Runtime;
            EXPECT_EQ(L, nullptr);
            ASSERT_EQ(FaultLog().size(), 1u);
            const FaultLogLine& line = FaultLog()[0];
            EXPECT_EQ(line.L, nullptr);
            EXPECT_EQ(line.level, 2);
            EXPECT_EQ(line.message, reason);
            EXPECT_EQ(line.hasTrace, traceback);
            EXPECT_EQ(line.trace, "");
        }
        // Both ways of taking memory were met, each where it can fail.
        EXPECT_TRUE(refusedByState);
        EXPECT_TRUE(refusedByRuntime);
    }
}

TEST(VM, PrintJoinsConvertibleArgumentsByPosition)
{
    struct Case
    {
        const char* call;
        const char* text;
    } cases[] = {
        {"print(nil, 'x')", " x"},
        {"print(true)", ""},
        {"print(1, 2)", "1 2"},
        {"print('a', {}, 'b')", "a b"},
        {"print()", ""},
        {"print(1.5, '2')", "1.5 2"},
    };
    for (const Case& c : cases)
    {
        ScriptHost host;
        host.Run(c.call);
        ASSERT_EQ(host.log.size(), 1u) << c.call;
        EXPECT_EQ(host.log[0].level, 0);
        EXPECT_EQ(host.log[0].message, c.text) << c.call;
        EXPECT_EQ(host.log[0].hasTrace, Lua::VM::FromState(host.L).Traceback());
    }
}

TEST(VM, TracebackSplitsMessageFromTrace)
{
    ScriptHost host(true);
    host.Run("error('a\\nb', 0)");
    ASSERT_EQ(host.log.size(), 1u);
    EXPECT_EQ(host.log[0].level, 2);
    EXPECT_EQ(host.log[0].message, "a");
    EXPECT_EQ(host.log[0].trace.rfind("b", 0), 0u) << host.log[0].trace;

    host.ClearLog();
    host.Run("print('p')");
    ASSERT_EQ(host.log.size(), 1u);
    EXPECT_TRUE(host.log[0].hasTrace);
}

TEST(VM, EveryTracedCallTracesItsErrorAndKeepsTheStack)
{
    // The handler is made once and pushed below every call: it must serve each of them,
    // script runs and native protected calls alike, and leave nothing behind.
    ScriptHost host(true);
    lua_State* L = host.L;
    Lua::VM& vm = Lua::VM::FromState(L);
    int top = qv_Lua_GetTop(L);
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        host.ClearLog();
        host.Run("error('script failed', 0)");
        int32_t status = vm.Protected(L, 0, 0, [](lua_State* L) { luaL_error(L, "native failed"); });
        host.Run("print('fine')");
        EXPECT_EQ(status, LUA_ERRRUN);
        ASSERT_EQ(host.log.size(), 3u);
        EXPECT_EQ(host.log[0].message, "script failed");
        EXPECT_EQ(host.log[1].message, "native failed");
        EXPECT_EQ(host.log[2].message, "fine");
        EXPECT_FALSE(host.log[0].trace.empty());
        EXPECT_TRUE(host.log[2].hasTrace);
        EXPECT_EQ(qv_Lua_GetTop(L), top);
    }
}

TEST(VM, ErrorWithoutTracebackHasEmptyTrace)
{
    ScriptHost host(false);
    host.Run("error('plain', 0)");
    ASSERT_EQ(host.log.size(), 1u);
    EXPECT_EQ(host.log[0].message, "plain");
    EXPECT_EQ(host.log[0].trace, "");
    host.ClearLog();
    host.Run("error({})");
    ASSERT_EQ(host.log.size(), 1u);
    EXPECT_EQ(host.log[0].message, Lua::kUnknownError);
}

TEST(VM, NonStringErrorWithTracebackFailsInTheHandler)
{
    ScriptHost host(true);
    int top = qv_Lua_GetTop(host.L);
    host.Run("error({})");
    EXPECT_EQ(host.ErrorTexts(), std::vector<std::string>{"unknown error from pcall (5)"});
    EXPECT_EQ(qv_Lua_GetTop(host.L), top);
}

TEST(VM, HostErrorIsReportedOnceAndUnwindsSilently)
{
    for (bool traceback : {false, true})
    {
        ScriptHost host(traceback);
        RegisterHost(host);
        host.Run("Host.Fail() print('not reached')");
        EXPECT_EQ(host.ErrorTexts(), std::vector<std::string>{"host failed"}) << traceback;
        EXPECT_TRUE(host.Prints().empty());
        EXPECT_EQ(Lua::VM::FromState(host.L).LastStatus(), 0);
    }
}

TEST(VM, ScriptPcallSeesReportedErrorAsEmptyMessage)
{
    ScriptHost host;
    RegisterHost(host);
    host.Run("local ok, message = pcall(Host.Fail) print(tostring(ok), tostring(message == ''))");
    EXPECT_EQ(host.ErrorTexts(), std::vector<std::string>{"host failed"});
    EXPECT_EQ(host.Prints(), std::vector<std::string>{"false true"});
}

TEST(VM, SucceedingProtectedCallClearsPendingStatus)
{
    ScriptHost clean;
    RegisterHost(clean);
    HostTypes types;
    types.Add("Probe").StaticMethod("Run", [](lua_State* L) {
        qv_Lua_Error(L, "first");
        lua_getglobal(L, "Host");
        qv_Lua_ToTypeCode(L, -1);
        lua_pop(L, 1);
        return 0;
    });
    types.Register(clean.L);
    clean.Run("Probe.Run() print('reached')");
    EXPECT_EQ(clean.ErrorTexts(), std::vector<std::string>{"first"});
    EXPECT_EQ(clean.Prints(), std::vector<std::string>{"reached"});
}

// A failure while no script runs belongs to no script: it is logged, and the next one
// runs to its end.
TEST(VM, FailureOutsideAnyScriptLeavesNothingPending)
{
    ScriptHost host;
    RegisterHost(host);
    qv_Lua_Error(host.L, "outside");
    HostTypes orphan;
    orphan.Add("Orphan", TypeFlagForeign, 0, "NoSuchBase");
    orphan.Register(host.L);
    qv_Lua_Pop(host.L, 1000);
    EXPECT_EQ(host.Errors().size(), 3u);
    EXPECT_EQ(Lua::VM::FromState(host.L).LastStatus(), 0);
    host.Run("Host.Answer() print('reached')");
    EXPECT_EQ(host.Prints(), std::vector<std::string>{"reached"});
    EXPECT_EQ(host.Errors().size(), 3u);
}

// Only the protected exports clear a pending failure; any other export called after it
// leaves it, or records its own, so the calling script still unwinds.
TEST(VM, OtherExportsNeverCancelAPendingFailure)
{
    using Call = void (*)(lua_State*);
    const std::pair<const char*, Call> cases[] = {
        {"GetTable after error",
         [](lua_State* L) {
             qv_Lua_Error(L, "first");
             qv_Lua_PushString(L, "k");
             qv_Lua_GetTable(L, LUA_GLOBALSINDEX);
         }},
        {"OptBoolean after error",
         [](lua_State* L) {
             qv_Lua_Error(L, "first");
             qv_Lua_OptBoolean(L, 1, 0);
         }},
        {"Next after error",
         [](lua_State* L) {
             qv_Lua_Error(L, "first");
             qv_Lua_NewTable(L);
             qv_Lua_PushNil(L);
             qv_Lua_Next(L, -2);
         }},
        {"failing GetTable",
         [](lua_State* L) {
             qv_Lua_PushInteger(L, 1);
             qv_Lua_PushString(L, "k");
             qv_Lua_GetTable(L, -2);
         }},
        {"host mistake", [](lua_State* L) { qv_Lua_Pop(L, 1000); }},
    };
    for (const auto& [name, call] : cases)
    {
        SCOPED_TRACE(name);
        ScriptHost host;
        probeBody = call;
        HostTypes types;
        types.Add("Probe").StaticMethod("Run", [](lua_State* L) {
            probeBody(L);
            return 0;
        });
        types.Register(host.L);
        host.Run("Probe.Run() print('not reached')");
        EXPECT_TRUE(host.Prints().empty());
        EXPECT_EQ(host.Errors().size(), 1u);
        EXPECT_EQ(Lua::VM::FromState(host.L).LastStatus(), 0);
    }
}

TEST(VM, RequireUsesTheHostCallback)
{
    ScriptHost host;
    host.modules["util"] = "return { answer = 41 + 1 }";
    host.Run("print(require('util').answer)");
    EXPECT_EQ(host.Prints(), std::vector<std::string>{"42"});
    host.Run("print(require('missing'))");
    EXPECT_EQ(host.Prints().back(), "");

    Lua::VMOptions options{[](lua_State*, int32_t, const char*, const char*) {}, nullptr, 0};
    lua_State* L = qv_Lua_CreateVM(&options);
    Lua::ByteCode* code = qv_Lua_Compile("local ok, e = pcall(require, 'x') ; result = e");
    qv_Lua_Run(L, code, 0);
    qv_Lua_FreeByteCode(code);
    Lua::Environment& root = *Lua::VM::FromState(L).RootEnvironment();
    root.PushTable(L);
    lua_getfield(L, -1, "result");
    EXPECT_STREQ(lua_tostring(L, -1), Lua::kRequireMethodIsNull);
    lua_pop(L, 2);
    delete qv_Lua_FreeVM(L);
}

TEST(VM, LoadErrorIsLoggedAsText)
{
    ScriptHost host;
    const char bad[] = "\0syntax error near '%d'";
    Lua::ByteCode* code = qv_Lua_CreateByteCode(bad, sizeof(bad) - 1, "=bad");
    EXPECT_EQ(qv_Lua_Run(host.L, code, 1), 0);
    qv_Lua_FreeByteCode(code);
    ASSERT_EQ(host.Errors().size(), 1u);
    EXPECT_NE(host.Errors()[0].find("'%d'"), std::string::npos) << host.Errors()[0];
    EXPECT_EQ(qv_Lua_GetTop(host.L), 1);
}

TEST(VM, RunResultCounts)
{
    ScriptHost host;
    EXPECT_EQ(host.Run("local x = 1", 0), 0);
    EXPECT_EQ(host.Run("return 1, 2", 2), 1);
    EXPECT_EQ(qv_Lua_ToNumber(host.L, -1), 2);
    qv_Lua_Pop(host.L, 2);
    EXPECT_EQ(host.Run("error('x')", 1), 0);
    EXPECT_EQ(qv_Lua_GetTop(host.L), 1);

    Lua::VM& vm = Lua::VM::FromState(host.L);
    Lua::ByteCode* code = qv_Lua_Compile("return 1, 2, 3");
    EXPECT_EQ(vm.Run(host.L, *code, -1, nullptr, "=multi"), 3);
    qv_Lua_FreeByteCode(code);
    qv_Lua_Pop(host.L, 3);
}

TEST(VM, RunInAReleasedEnvironmentFailsCleanly)
{
    ScriptHost host;
    lua_State* L = host.L;
    Lua::VM& vm = Lua::VM::FromState(L);
    auto sandbox = std::make_shared<Lua::Environment>(vm);
    // The sandbox's thread rides on the stack so that it outlives the release.
    lua_State* T = sandbox->Thread();
    lua_pushthread(T);
    lua_xmove(T, L, 1);
    sandbox->Release();
    int top = lua_gettop(L);

    Lua::ByteCode* code = qv_Lua_Compile("print('ran') return 1");
    EXPECT_EQ(vm.Run(L, *code, 1, sandbox, "=named"), 0);
    EXPECT_EQ(vm.Run(T, *code, 1, nullptr, "=thread"), 0);
    EXPECT_EQ(qv_Lua_Run(T, code, 1), 0);
    qv_Lua_FreeByteCode(code);

    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_EQ(lua_gettop(T), 0);
    EXPECT_TRUE(host.Prints().empty());
    EXPECT_EQ(host.Errors(), std::vector<std::string>(3, Lua::kMissingEnvironment));
    lua_settop(L, top - 1);
}

namespace {

constexpr int kTraceDepth = 19000;

// Runs source in host, the fastest of a few runs, in seconds.
double FastestRun(ScriptHost& host, const std::string& source)
{
    double fastest = 1e9;
    for (int run = 0; run < 5; ++run)
    {
        auto start = std::chrono::steady_clock::now();
        host.Run(source);
        fastest = std::min(fastest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return fastest;
}

} // namespace

// Host types put frames of their own into the stack's levels, which a walk must count; a
// full traceback still walks the stack once. Deep in a script's recursion, a traceback
// and an error (traced in full when the log's traceback is on) read the same with host
// types as without, and cost about the same: a walk from the top for each level would
// cost some seventy times as much at this depth.
TEST(VM, ADeepTracebackWalksTheStackOnceWithHostTypes)
{
    ScriptHost bare;
    ScriptHost hosted;
    RegisterHost(hosted);
    const std::string dive = "local function dive(n) if n == 0 then bottom() return end dive(n - 1) end\n";
    const std::string traced = "local function bottom() print(#debug.traceback('deep')) end\n" + dive +
                               "dive(" + std::to_string(kTraceDepth) + ")";
    const std::string failing = "local function bottom() error('deep', 0) end\n" + dive + "dive(" +
                                std::to_string(kTraceDepth) + ")";
    for (const std::string& source : {traced, failing})
    {
        double without = FastestRun(bare, source);
        double with = FastestRun(hosted, source);
        EXPECT_LT(with, 4 * without + 0.02) << source;
    }
    EXPECT_EQ(hosted.log.size(), bare.log.size());
    for (size_t i = 0; i < std::min(hosted.log.size(), bare.log.size()); ++i)
    {
        EXPECT_EQ(hosted.log[i].message, bare.log[i].message);
        EXPECT_EQ(hosted.log[i].trace, bare.log[i].trace);
    }
    EXPECT_EQ(hosted.ErrorTexts(), std::vector<std::string>(5, "deep"));
    // The traced error's trace names every level once.
    const std::string& trace = hosted.log.back().trace;
    if (Quorvale::Test::TracebackRun())
        EXPECT_GT(std::count(trace.begin(), trace.end(), '\n'), kTraceDepth);
    else
        EXPECT_EQ(trace, "");
}

namespace {

// One level of a stack as a walk reads it.
std::string LevelText(const lua_Debug& ar)
{
    return std::string(ar.what) + " " + ar.short_src + ":" + std::to_string(ar.currentline);
}

// Every level of L's stack, each found from the top.
std::vector<std::string> LevelsFromTheTop(lua_State* L)
{
    std::vector<std::string> levels;
    lua_Debug ar;
    for (int level = 0; lua_getinfo(L, level, "sl", &ar) != 0; ++level)
        levels.push_back(LevelText(ar));
    return levels;
}

// The walk Walker.Walk makes with a cursor, and what Walker.Peek finds with the same
// cursor from deeper down, beside what a search from the top finds there.
struct CursorWalk
{
    lua_StackCursor cursor = {};
    int level = 0;
    std::vector<std::string> walked;
    std::vector<std::string> fromTheTop;
    std::vector<std::string> peeked;
    std::vector<std::string> peekedFromTheTop;
};
CursorWalk* cursorWalk = nullptr;

// Walks the stack, calling its argument and collecting between every two steps.
int WalkWithCalls(lua_State* L)
{
    CursorWalk& walk = *cursorWalk;
    walk.fromTheTop = LevelsFromTheTop(L);
    lua_Debug ar;
    for (walk.level = 0; lua_getinfoat(L, walk.level, "sl", &ar, &walk.cursor) != 0; ++walk.level)
    {
        walk.walked.push_back(LevelText(ar));
        lua_pushvalue(L, 1);
        lua_call(L, 0, 0);
        qv_Lua_Collect(L);
    }
    return 0;
}

int PeekPastTheWalk(lua_State* L)
{
    CursorWalk& walk = *cursorWalk;
    lua_Debug ar;
    int level = walk.level + 1;
    walk.peeked.push_back(lua_getinfoat(L, level, "sl", &ar, &walk.cursor) != 0 ? LevelText(ar) : "");
    walk.peekedFromTheTop.push_back(lua_getinfo(L, level, "sl", &ar) != 0 ? LevelText(ar) : "");
    return 0;
}

} // namespace

// A walk down the stack with a cursor (as the traceback and the profiler walk) stays
// right when a call between two steps grows the call stack, which moves it, and a
// collection shrinks it again, and when a step is taken from a deeper stack: the cursor
// holds positions in the stack, never pointers into it.
TEST(VM, AStackWalkSurvivesCallsAndCollectionsBetweenItsSteps)
{
    ScriptHost host;
    HostTypes types;
    types.Add("Walker").StaticMethod("Walk", WalkWithCalls).StaticMethod("Peek", PeekPastTheWalk);
    types.Register(host.L);
    CursorWalk walk;
    cursorWalk = &walk;
    host.Run("local function deepen(n) if n == 0 then Walker.Peek() return end deepen(n - 1) end\n"
             "local function dive(n)\n"
             "  if n == 0 then Walker.Walk(function() deepen(3000) end) return end\n"
             "  dive(n - 1)\n"
             "end\n"
             "dive(20)");
    cursorWalk = nullptr;
    EXPECT_TRUE(host.Errors().empty());
    EXPECT_GT(walk.fromTheTop.size(), 20u);
    EXPECT_EQ(walk.walked, walk.fromTheTop);
    EXPECT_EQ(walk.peeked.size(), walk.walked.size());
    EXPECT_EQ(walk.peeked, walk.peekedFromTheTop);
}
