// What a full traceback costs deep in a script's recursion with host types registered
// (their framed C functions make every level count the frames below it) against the
// same traceback without them: the ratio stays near 1 at every depth when the stack is
// walked once, and grows with the depth when each level is found from the top.
#include "tests/support/ScriptHost.h"

#include <benchmark/benchmark.h>

#include <lua.h>

#include <string>

using namespace Quorvale;

namespace {

int HostAnswer(lua_State* L)
{
    qv_Lua_PushInteger(L, 42);
    return 1;
}

void RunTraceback(benchmark::State& state, bool hostTypes)
{
    Test::ScriptHost host(false);
    if (hostTypes)
    {
        Test::HostTypes types;
        types.Add("Host").StaticMethod("Answer", HostAnswer);
        types.Register(host.L);
    }
    // One call of the function dives to the depth and takes one traceback there.
    host.Eval("local function dive(n) if n == 0 then return #debug.traceback() end return (dive(n - 1)) end\n"
              "return function() return dive(" + std::to_string(state.range(0)) + ") end");
    int function = qv_Lua_ToFunctionRef(host.L, -1);
    lua_pop(host.L, 1);
    for (auto _ : state)
    {
        lua_getref(host.L, function);
        lua_call(host.L, 0, 1);
        benchmark::DoNotOptimize(lua_tonumber(host.L, -1));
        lua_pop(host.L, 1);
    }
}

void TracebackWithHostTypes(benchmark::State& state) { RunTraceback(state, true); }
void TracebackWithoutHostTypes(benchmark::State& state) { RunTraceback(state, false); }

} // namespace

BENCHMARK(TracebackWithHostTypes)->Arg(1000)->Arg(15000)->Unit(benchmark::kMicrosecond);
BENCHMARK(TracebackWithoutHostTypes)->Arg(1000)->Arg(15000)->Unit(benchmark::kMicrosecond);
