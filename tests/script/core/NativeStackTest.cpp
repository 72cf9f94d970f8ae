// The native stack bound on the host's own threads: a recursion that goes through the
// host at every level ends in Luau's "C stack overflow" before the calling thread's
// stack runs out, however small that stack, and the script goes on.
#include "script/NativeStack.h"
#include "script/VM.h"
#include "tests/support/HostThread.h"
#include "tests/support/ScriptHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Quorvale;
using Test::HostThread;
using Test::HostTypes;
using Test::ScriptHost;

namespace {

constexpr size_t kKiB = size_t(1) << 10;
constexpr size_t kMiB = size_t(1) << 20;

// Probe.Index(t, k): t[k] read through the host's table lookup, metamethods and all, by a
// host function whose frame is as large as a host's may be (a buffer to format a key
// into). As deep as Luau lets the recursion go, 197 levels, it needs more than 2 MiB.
int HostIndex(lua_State* L)
{
    volatile char frame[12 * 1024];
    frame[0] = 1;
    frame[sizeof(frame) - 1] = 1;
    qv_Lua_PushString(L, qv_Lua_ToString(L, 2));
    qv_Lua_GetTable(L, 1);
    return 1 + frame[0] - frame[sizeof(frame) - 1];
}

void RegisterProbe(ScriptHost& host)
{
    HostTypes types;
    types.Add("Probe").StaticMethod("Index", HostIndex);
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

// Runs the recursion on the calling thread and gives the depth it reached; -1 when it did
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
    // The next call on the same thread is served.
    EXPECT_EQ(host.EvalString("return 'still serving'"), "still serving");
    return std::stoi(prints[0].substr(7));
}

} // namespace

// On threads of 1 and 2 MiB the recursion runs some way and ends in the overflow, which the
// script catches. A thread with less stack than the library keeps in reserve runs nothing:
// the call is refused with the same error, and the host lives.
TEST(NativeStack, RecursionThroughTheHostEndsInAStackOverflowOnSmallThreads)
{
    for (size_t stackSize : {256 * kKiB, 1 * kMiB, 2 * kMiB})
    {
        SCOPED_TRACE(std::to_string(stackSize / kKiB) + " KiB");
        ScriptHost host;
        RegisterProbe(host);
        HostThread thread(stackSize);
        if (stackSize <= Lua::kNativeStackMargin)
        {
            thread.Run([&] { host.Run(kRecursion); });
            EXPECT_EQ(host.ErrorTexts(), std::vector<std::string>{Lua::kCStackOverflow});
            EXPECT_TRUE(host.Prints().empty());
            EXPECT_EQ(host.EvalString("return 'still serving'"), "still serving");
            continue;
        }
        int depth = -1;
        thread.Run([&] { depth = RecurseThroughTheHost(host); });
        // It ran some way before it was refused.
        EXPECT_GE(depth, 5);
    }
}

// The host may call from another thread between two calls: each call is bounded by the
// stack of the thread it runs on, whichever thread called before.
TEST(NativeStack, EachThreadIsBoundedByItsOwnStack)
{
    ScriptHost host;
    RegisterProbe(host);
    HostThread small(Lua::kNativeStackMargin + 512 * kKiB);
    HostThread larger(Lua::kNativeStackMargin + 1 * kMiB);
    int depths[4] = {-1, -1, -1, -1};
    small.Run([&] { depths[0] = RecurseThroughTheHost(host); });
    larger.Run([&] { depths[1] = RecurseThroughTheHost(host); });
    small.Run([&] { depths[2] = RecurseThroughTheHost(host); });
    depths[3] = RecurseThroughTheHost(host);
    for (int depth : depths)
        EXPECT_GE(depth, 5);
    // A thread goes as deep each time it calls, and the main thread's 8 MiB deepest.
    EXPECT_EQ(depths[2], depths[0]);
    EXPECT_GE(depths[3], std::max(depths[0], depths[1]));
}
