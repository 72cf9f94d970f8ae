// What Vector3 arithmetic costs a script: one loop of 1000 steps of a + b * 2, a dot
// product and a length, on the Vector3 Struct type and, beside it, on Luau's built-in
// vector type doing the same work.
#include "game/math/MathSupport.h"

#include "tests/support/ScriptHost.h"

#include <benchmark/benchmark.h>
#include <lualib.h>

#include <memory>
#include <string>

using namespace Quorvale;

namespace {

struct Fixture
{
    Fixture()
        : host(std::make_unique<Test::ScriptHost>())
    {
        RegisterMathTypes(host->L);
        // Scripts of the library never see the vector library; the comparison needs it.
        // Opening a library writes its table into the globals, which are read-only.
        lua_setreadonly(host->L, LUA_GLOBALSINDEX, false);
        lua_pushcfunction(host->L, luaopen_vector, nullptr);
        lua_pushstring(host->L, LUA_VECLIBNAME);
        lua_call(host->L, 1, 0);
        lua_setreadonly(host->L, LUA_GLOBALSINDEX, true);
    }

    // A function running the loop, kept as a registry reference.
    int Loop(const std::string& setup, const std::string& body)
    {
        std::string source = setup + " return function() local s = 0 for i = 1, 1000 do " + body +
                             " end return s end";
        host->Eval(source);
        int ref = qv_Lua_ToFunctionRef(host->L, -1);
        lua_pop(host->L, 1);
        return ref;
    }

    std::unique_ptr<Test::ScriptHost> host;
};

void RunLoop(benchmark::State& state, const char* setup, const char* body)
{
    Fixture fixture;
    int ref = fixture.Loop(setup, body);
    lua_State* L = fixture.host->L;
    for (auto _ : state)
    {
        qv_Lua_Call(L, ref, 0, 1);
        benchmark::DoNotOptimize(lua_tonumber(L, -1));
        lua_pop(L, 1);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    if (!fixture.host->Errors().empty())
        state.SkipWithError(fixture.host->Errors()[0].c_str());
}

void Vector3Arithmetic(benchmark::State& state)
{
    RunLoop(state, "local a, b = Vector3.new(1, 2, 3), Vector3.new(0.5, -1, 2)",
            "local c = a + b * 2 s += Vector3.Dot(a, c) + c.magnitude");
}

void BuiltinVectorArithmetic(benchmark::State& state)
{
    RunLoop(state, "local a, b = vector.create(1, 2, 3), vector.create(0.5, -1, 2)",
            "local c = a + b * 2 s += vector.dot(a, c) + vector.magnitude(c)");
}

} // namespace

BENCHMARK(Vector3Arithmetic);
BENCHMARK(BuiltinVectorArithmetic);
