// The native stack bound on every stack a host calls from: its own threads however small,
// fibers, and signal handlers on alternate stacks. Scripts run there, and a recursion that
// goes through the host at every level, or nests in Luau alone as deep as Luau lets it,
// ends in Luau's "C stack overflow" before the stack runs out; the script goes on.
#include "script/NativeStack.h"
#include "script/VM.h"
#include "tests/support/HostThread.h"
#include "tests/support/ScriptHost.h"

#include <Luau/NativeStack.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Quorvale;
using Test::HostThread;
using Test::HostTypes;
using Test::RunOnFiber;
using Test::RunOnSignalStack;
using Test::ScriptHost;

namespace {

constexpr size_t kKiB = size_t(1) << 10;
constexpr size_t kMiB = size_t(1) << 20;

// Probe.Index(t, k): t[k] read through the host's table lookup, metamethods and all, by a
// host function whose frame is as large as the library allows a host's to be between two
// calls into it (a buffer to format a key into).
int HostIndex(lua_State* L)
{
    volatile char frame[32 * 1024];
    frame[0] = 1;
    frame[sizeof(frame) - 1] = 1;
    qv_Lua_PushString(L, qv_Lua_ToString(L, 2));
    qv_Lua_GetTable(L, 1);
    return 1 + frame[0] - frame[sizeof(frame) - 1];
}

// What Probe.Elsewhere runs: the host's work on another stack, calling back into the VM.
std::function<void()> elsewhere;

int HostElsewhere(lua_State*)
{
    elsewhere();
    return 0;
}

void RegisterProbe(ScriptHost& host)
{
    HostTypes types;
    types.Add("Probe").StaticMethod("Index", HostIndex).StaticMethod("Elsewhere", HostElsewhere);
    types.Register(host.L);
}

// A lookup whose __index asks the host for the same key again: every level is a script
// frame, a host function and a protected export. The script catches the overflow and
// prints how deep it went.
constexpr const char* kRecursion = R"(
    local depth = 0
    local t = setmetatable({}, { __index = function(t, k) depth += 1 return Probe.Index(t, k) end })
    local ok = pcall(function() return t.anything end)
    print(if ok then 'no overflow' else 'caught', depth)
)";

// Luau's own nesting, which the library checks only where it started: string.gsub
// callbacks, the heaviest of Luau's nesting calls, each running the pattern matcher at
// its own bound.
constexpr const char* kLuauNesting = R"(
    local depth = 0
    local subject, pattern = string.rep('a', 199), string.rep('a?', 199)
    local function nest()
        depth += 1
        assert(string.find(subject, pattern) == 1)
        string.gsub('x', 'x', nest)
    end
    local ok, message = pcall(nest)
    print(if ok then 'no overflow' else 'caught', depth, tostring(string.find(message, 'C stack overflow', 1, true) ~= nil))
)";

// Runs the recursion through the host and gives the depth it reached; -1 when it did
// not end in one "C stack overflow" that the script caught.
int RecurseThroughTheHost(ScriptHost& host)
{
    host.ClearLog();
    host.Run(kRecursion);
    EXPECT_EQ(host.ErrorTexts(), std::vector<std::string>{Lua::kCStackOverflow});
    std::vector<std::string> prints = host.Prints();
    if (prints.size() != 1 || prints[0].rfind("caught ", 0) != 0)
    {
        ADD_FAILURE() << "the script did not catch the overflow";
        return -1;
    }
    // The next call on the same stack is served.
    EXPECT_EQ(host.EvalString("return 'still serving'"), "still serving");
    return std::stoi(prints[0].substr(7));
}

// What a host does on a stack: registers its types, runs a script, and runs both
// recursions to their end.
void ServeScripts(ScriptHost& host)
{
    RegisterProbe(host);
    host.ClearLog();
    host.Run("print('runs')");
    EXPECT_EQ(host.Prints(), std::vector<std::string>{"runs"});
    EXPECT_TRUE(host.Errors().empty());

    host.ClearLog();
    host.Run(kLuauNesting);
    std::vector<std::string> prints = host.Prints();
    ASSERT_EQ(prints.size(), 1u);
    EXPECT_EQ(prints[0].rfind("caught ", 0), 0u) << prints[0];
    EXPECT_EQ(prints[0].substr(prints[0].size() - 5), " true") << prints[0];
    EXPECT_TRUE(host.Errors().empty());

    EXPECT_GE(RecurseThroughTheHost(host), 1);
}

using StackRunner = std::function<void(const std::function<void()>&)>;

struct StackCase
{
    const char* name;
    StackRunner run;
};

StackRunner OnThread(size_t stackSize)
{
    return [stackSize](const std::function<void()>& work) {
        HostThread thread(stackSize);
        thread.Run(work);
    };
}

} // namespace

// A thread of 256 KiB or more runs scripts in every build, and a stack whose bounds the
// library cannot read (a fiber, an alternate signal stack) runs them from 256 KiB: deep
// nesting there ends in "C stack overflow" sooner, never in a crash. A fiber after a first
// call on the thread's own stack, whose bounds are known then, is bounded as any other.
TEST(NativeStack, EveryStackOfTheSmallestSizeRunsScriptsAndEndsDeepNestingInAnOverflow)
{
    const StackCase cases[] = {
        {"thread of 256 KiB", OnThread(256 * kKiB)},
        {"thread of 1 MiB", OnThread(1 * kMiB)},
        {"fiber of 256 KiB", [](const std::function<void()>& work) { RunOnFiber(256 * kKiB, work); }},
        {"fiber of 1 MiB", [](const std::function<void()>& work) { RunOnFiber(1 * kMiB, work); }},
        {"fiber of 512 KiB after a call on the thread's stack",
         [](const std::function<void()>& work) {
             HostThread thread(1 * kMiB);
             thread.Run([&] {
                 ScriptHost first;
                 first.Run("print('on the thread')");
                 EXPECT_EQ(first.Prints(), std::vector<std::string>{"on the thread"});
                 RunOnFiber(512 * kKiB, work);
             });
         }},
        {"signal handler on a 256 KiB stack",
         [](const std::function<void()>& work) { RunOnSignalStack(256 * kKiB, work); }},
    };
    for (const StackCase& stackCase : cases)
    {
        SCOPED_TRACE(stackCase.name);
        ScriptHost host;
        stackCase.run([&] { ServeScripts(host); });
        // The host's own stack serves the same VM afterwards.
        EXPECT_EQ(host.EvalString("return 'still serving'"), "still serving");
    }
}

// A stack too small even for the bounded nesting runs nothing: every call is refused with
// one logged reason naming the room the stack had and the minimum, and the host lives.
TEST(NativeStack, AStackTooSmallForScriptsIsRefusedWithItsReason)
{
    ScriptHost host;
    // Compiled here: the thread is to hold the call alone.
    std::unique_ptr<QvByteCode, void (*)(QvByteCode*)> code(qv_Lua_Compile("print('runs')"), qv_Lua_FreeByteCode);
    HostThread thread(Lua::kMinimumNativeStack / 2);
    for (int call = 0; call < 2; ++call)
    {
        host.ClearLog();
        int32_t ran = 1;
        thread.Run([&] { ran = qv_Lua_Run(host.L, code.get(), 0); });
        EXPECT_EQ(ran, 0);
        EXPECT_TRUE(host.Prints().empty());
        std::vector<std::string> errors = host.ErrorTexts();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind("C stack overflow: the calling thread has ", 0), 0u) << errors[0];
        EXPECT_NE(errors[0].find("scripts need " + std::to_string(Lua::kMinimumNativeStack / kKiB) + " KiB"),
                  std::string::npos)
            << errors[0];
    }
    EXPECT_EQ(host.EvalString("return 'still serving'"), "still serving");
}

// The host may call from another thread between two calls: each call is bounded by the
// stack of the thread it runs on, whichever thread called before.
TEST(NativeStack, EachThreadIsBoundedByItsOwnStack)
{
    ScriptHost host;
    RegisterProbe(host);
    HostThread small(512 * kKiB);
    HostThread larger(Lua::kNativeStackMargin + 1 * kMiB);
    int depths[4] = {-1, -1, -1, -1};
    small.Run([&] { depths[0] = RecurseThroughTheHost(host); });
    larger.Run([&] { depths[1] = RecurseThroughTheHost(host); });
    small.Run([&] { depths[2] = RecurseThroughTheHost(host); });
    depths[3] = RecurseThroughTheHost(host);
    for (int depth : depths)
        EXPECT_GE(depth, 1);
    // A thread goes as deep each time it calls, a larger one deeper, and the main
    // thread's 8 MiB deepest.
    EXPECT_EQ(depths[2], depths[0]);
    EXPECT_GT(depths[1], depths[0]);
    EXPECT_GE(depths[3], depths[1]);
}

namespace {

// Recursions a script can start, each caught by the script, which prints how deep it went
// and the error it ended in.
struct Recursion
{
    const char* name;
    const char* source;
    const char* endsIn; // the error text, without its position
};

const Recursion kRecursions[] = {
    {"plain", R"(
        local depth = 0
        local function f() depth += 1 return 1 + f() end
        local ok, message = pcall(f)
        print(depth, message)
    )",
     "stack overflow"},
    {"through pcall", R"(
        local depth, message = 0, nil
        local function f()
            depth += 1
            local ok, m = pcall(f)
            if not ok and not message then message = m end
        end
        f()
        print(depth, message)
    )",
     "C stack overflow"},
    {"through string.gsub, the pattern matcher at its bound at every level", R"(
        local depth, message = 0, nil
        local subject, pattern = string.rep('a', 199), string.rep('a?', 199)
        local function f()
            depth += 1
            assert(string.find(subject, pattern) == 1)
            local ok, m = pcall(string.gsub, 'x', 'x', f)
            if not ok and not message then message = m end
            return ''
        end
        f()
        print(depth, message)
    )",
     "C stack overflow"},
    // The host function's own call back into the VM fails and is logged; the script's
    // pcall sees the failure already reported.
    {"through a host function with a 32 KiB frame", R"(
        local depth = 0
        local t = setmetatable({}, { __index = function(t, k) depth += 1 return Probe.Index(t, k) end })
        local ok = pcall(function() return t.anything end)
        print(depth, if ok then 'no overflow' else 'C stack overflow')
    )",
     "C stack overflow"},
};

// Runs every recursion and a trivial script through the exports, as a host function does
// from wherever it stands, and checks how each ended.
void RunEveryRecursion(ScriptHost& host)
{
    host.Run("print('runs')");
    for (const Recursion& recursion : kRecursions)
    {
        SCOPED_TRACE(recursion.name);
        size_t printed = host.Prints().size();
        host.Run(recursion.source);
        std::vector<std::string> prints = host.Prints();
        ASSERT_EQ(prints.size(), printed + 1);
        const std::string& line = prints.back();
        size_t blank = line.find(' ');
        ASSERT_NE(blank, std::string::npos) << line;
        EXPECT_GE(std::stoi(line.substr(0, blank)), 2) << line;
        EXPECT_EQ(ScriptHost::WithoutPosition(line.substr(blank + 1)), recursion.endsIn) << line;
    }
}

} // namespace

// A host function may switch to a stack of its own (a fiber, or a signal it raises,
// handled on an alternate stack) and call back into the VM there: that call is bounded by
// the stack it stands on, not by the one the outermost call started on. Scripts run there
// and every recursion ends in an overflow the script catches; the outer script then goes
// on and the VM serves after. On the chain's own stack the same recursions end the same.
TEST(NativeStack, ACallNestedOnAnotherStackIsBoundedByThatStack)
{
    const StackCase cases[] = {
        {"the chain's own stack", [](const std::function<void()>& work) { work(); }},
        {"fiber of 256 KiB", [](const std::function<void()>& work) { RunOnFiber(256 * kKiB, work); }},
        {"fiber of 1 MiB", [](const std::function<void()>& work) { RunOnFiber(1 * kMiB, work); }},
        {"signal handler on a 256 KiB stack",
         [](const std::function<void()>& work) { RunOnSignalStack(256 * kKiB, work); }},
    };
    for (const StackCase& stackCase : cases)
    {
        SCOPED_TRACE(stackCase.name);
        ScriptHost host;
        RegisterProbe(host);
        elsewhere = [&] { stackCase.run([&] { RunEveryRecursion(host); }); };
        host.Run("print('before') Probe.Elsewhere() print('after')");
        elsewhere = nullptr;
        std::vector<std::string> prints = host.Prints();
        ASSERT_EQ(prints.size(), std::size(kRecursions) + 3);
        EXPECT_EQ(prints.front(), "before");
        EXPECT_EQ(prints[1], "runs");
        EXPECT_EQ(prints.back(), "after");
        EXPECT_EQ(host.ErrorTexts(), std::vector<std::string>{Lua::kCStackOverflow});
        EXPECT_EQ(host.EvalString("return 'still serving'"), "still serving");
    }
}

namespace {

std::string Repeated(const std::string& piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

} // namespace

// Luau's parser and compiler check the stack where they recurse: code nested deeper than
// the stack below qv_Lua_Compile takes compiles to a compile error, which the
// run reports at its line as it reports a syntax error. On a main thread's stack the same
// code compiles as before (a table nested 990 deep passes Luau's own register bound and
// gives its own error).
TEST(NativeStack, CodeNestedDeeperThanTheStackTakesCompilesToACompileError)
{
    struct Text
    {
        const char* name;
        std::string source;
        const char* onALargeStack; // the error there, or null: it runs
    };
    const Text texts[] = {
        {"a table nested 990 deep", "return " + std::string(990, '{') + std::string(990, '}'), "Out of registers"},
        {"400 nested functions", "return " + Repeated("function() x = 1 return ", 400) + "1" + Repeated(" end", 400),
         nullptr},
    };
    ScriptHost host;
    const std::string tooDeep = Luau::kNativeStackOverflow;
    for (const Text& text : texts)
    {
        SCOPED_TRACE(text.name);
        HostThread large(8 * kMiB);
        host.ClearLog();
        int32_t results = 0;
        large.Run([&] { results = host.Run(text.source, 1); });
        if (text.onALargeStack == nullptr)
        {
            EXPECT_EQ(results, 1);
            EXPECT_TRUE(host.Errors().empty());
            lua_pop(host.L, 1);
        }
        else
        {
            ASSERT_EQ(host.ErrorTexts().size(), 1u);
            EXPECT_EQ(host.ErrorTexts()[0].rfind(text.onALargeStack, 0), 0u) << host.ErrorTexts()[0];
        }

        HostThread small(256 * kKiB);
        host.ClearLog();
        small.Run([&] { results = host.Run(text.source, 1); });
        EXPECT_EQ(results, 0);
        std::vector<std::string> errors = host.Errors();
        ASSERT_EQ(errors.size(), 1u);
        // Where a syntax error is: the chunk's name and the line, then the reason.
        EXPECT_EQ(errors[0].rfind("test:1: " + tooDeep, 0), 0u) << errors[0];
    }
    // The same thread still compiles and runs what its stack takes.
    HostThread small(256 * kKiB);
    host.ClearLog();
    small.Run([&] { host.Run("print((function() return {{{'fits'}}} end)()[1][1][1])"); });
    EXPECT_EQ(host.Prints(), std::vector<std::string>{"fits"});
}
