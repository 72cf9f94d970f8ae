// What the VM's protected calls cost over a bare lua_pcall of the same small function:
// VM::PCall with traceback on and off, and VM::Protected (ProtectedCall) running the same
// call with traceback on. The traced calls put the error handler below the function.
#include "script/VM.h"
#include "tests/support/ScriptHost.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace Quorvale;

namespace {

struct Fixture
{
    explicit Fixture(bool traceback)
        : host(std::make_unique<Test::ScriptHost>(traceback))
        , L(host->L)
        , vm(Lua::VM::FromState(L))
    {
        host->Eval("return function(a, b) return a + b end");
        function = qv_Lua_ToFunctionRef(L, -1);
        lua_pop(L, 1);
    }

    void PushCall() const
    {
        lua_getref(L, function);
        lua_pushnumber(L, 1);
        lua_pushnumber(L, 2);
    }

    std::unique_ptr<Test::ScriptHost> host;
    lua_State* L;
    Lua::VM& vm;
    int function = 0;
};

void RunPCall(benchmark::State& state, bool traceback)
{
    Fixture fixture(traceback);
    lua_State* L = fixture.L;
    for (auto _ : state)
    {
        fixture.PushCall();
        fixture.vm.PCall(L, 2, 1);
        benchmark::DoNotOptimize(lua_tonumber(L, -1));
        lua_pop(L, 1);
    }
}

void TracedPCall(benchmark::State& state) { RunPCall(state, true); }
void UntracedPCall(benchmark::State& state) { RunPCall(state, false); }

void TracedProtectedCall(benchmark::State& state)
{
    Fixture fixture(true);
    lua_State* L = fixture.L;
    for (auto _ : state)
    {
        fixture.PushCall();
        fixture.vm.Protected(L, 3, 1, [](lua_State* L) { lua_call(L, 2, 1); });
        benchmark::DoNotOptimize(lua_tonumber(L, -1));
        lua_pop(L, 1);
    }
}

void BarePCall(benchmark::State& state)
{
    Fixture fixture(false);
    lua_State* L = fixture.L;
    for (auto _ : state)
    {
        fixture.PushCall();
        lua_pcall(L, 2, 1, 0);
        benchmark::DoNotOptimize(lua_tonumber(L, -1));
        lua_pop(L, 1);
    }
}

} // namespace

BENCHMARK(TracedPCall);
BENCHMARK(UntracedPCall);
BENCHMARK(TracedProtectedCall);
BENCHMARK(BarePCall);
