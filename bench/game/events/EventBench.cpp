// One local firing of an event with three connections and four arguments, against
// three bare lua_pcalls of the same three functions with the same arguments: the cost
// of the firing itself (the per-connection checks and the move onto the connection's
// environment thread). Then the row a script writer meets: a script loop of ev:Fire
// against the same loop of three pcalls of the handlers.
#include "game/core/ObjectRegistry.h"
#include "game/network/Event.h"
#include "script/Environment.h"
#include "tests/support/GameHost.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace Quorvale {
namespace {

const char* kScript = R"(
    local sum = 0
    local function a(w, x, y, z) sum = sum + w end
    local function b(w, x, y, z) sum = sum + x end
    local function c(w, x, y, z) if z then sum = sum - y end end
    ev = Event.new("Bench")
    ev:Connect(a)
    ev:Connect(b)
    ev:Connect(c)
    functions = {a, b, c}
    function fireLoop()
        local ev = ev
        for i = 1, 1000 do ev:Fire(1, 2, 3, true) end
    end
    function pcallLoop()
        local pcall = pcall
        for i = 1, 1000 do
            pcall(a, 1, 2, 3, true)
            pcall(b, 1, 2, 3, true)
            pcall(c, 1, 2, 3, true)
        end
    end
)";

struct Fixture
{
    Fixture()
        : L(host.State())
        , behaviour(host.AddBehaviour(kScript, false))
    {
        behaviour->GetScriptEnvironment()->GetGlobal(L, "ev");
        event = std::dynamic_pointer_cast<Event>(GetObjectArg(L, -1));
        lua_pop(L, 1);
        behaviour->GetScriptEnvironment()->GetGlobal(L, "functions");
        for (int i = 1; i <= 3; ++i)
        {
            lua_rawgeti(L, -1, i);
            functions.push_back(lua_ref(L, -1));
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
    }

    void PushArguments() const
    {
        lua_pushnumber(L, 1);
        lua_pushnumber(L, 2);
        lua_pushnumber(L, 3);
        lua_pushboolean(L, 1);
    }

    Test::GameHost host;
    lua_State* L;
    std::shared_ptr<Test::TestBehaviour> behaviour;
    std::shared_ptr<Event> event;
    std::vector<int> functions;
};

void EventInvoke(benchmark::State& state)
{
    Fixture fixture;
    for (auto _ : state)
    {
        fixture.PushArguments();
        fixture.event->Invoke(fixture.L, 4, -1);
    }
}

void BarePCalls(benchmark::State& state)
{
    Fixture fixture;
    lua_State* L = fixture.L;
    for (auto _ : state)
        for (int ref : fixture.functions)
        {
            lua_getref(L, ref);
            fixture.PushArguments();
            lua_pcall(L, 4, 1, 0);
            lua_pop(L, 1);
        }
}

// The loop named global runs in the behaviour's sandbox, as a script's own call would.
void RunScriptLoop(benchmark::State& state, const char* global)
{
    Fixture fixture;
    Lua::Environment& environment = *fixture.behaviour->GetScriptEnvironment();
    environment.GetGlobal(fixture.L, global);
    int loop = lua_ref(fixture.L, -1);
    lua_pop(fixture.L, 1);
    for (auto _ : state)
        environment.CallRef(fixture.L, loop, 0, 0);
    state.SetItemsProcessed(state.iterations() * 1000);
    if (!fixture.host.Errors().empty())
        state.SkipWithError(fixture.host.Errors()[0].c_str());
}

void ScriptFire(benchmark::State& state) { RunScriptLoop(state, "fireLoop"); }
void ScriptPCalls(benchmark::State& state) { RunScriptLoop(state, "pcallLoop"); }

BENCHMARK(EventInvoke);
BENCHMARK(BarePCalls);
BENCHMARK(ScriptFire);
BENCHMARK(ScriptPCalls);

} // namespace
} // namespace Quorvale
