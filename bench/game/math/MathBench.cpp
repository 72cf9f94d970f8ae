// What Vector3 arithmetic costs a script: one loop of 1000 steps of a + b * 2, a dot
// product and a length, on the Vector3 Struct type as scripts run it and, beside it, on
// Luau's built-in vector type doing the same work with the VM's fast paths on: loaded in
// the safe globals, where the compiler's builtin calls are taken.
#include "game/math/MathSupport.h"

#include "tests/support/ScriptHost.h"

#include <benchmark/benchmark.h>
#include <luacode.h>
#include <lualib.h>

#include <cstdlib>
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

    static std::string Source(const std::string& setup, const std::string& body)
    {
        return setup + " return function() local s = 0 for i = 1, 1000 do " + body + " end return s end";
    }

    // A function running the loop in a script sandbox, kept as a registry reference.
    int Loop(const std::string& setup, const std::string& body)
    {
        host->Eval(Source(setup, body));
        int ref = qv_Lua_ToFunctionRef(host->L, -1);
        lua_pop(host->L, 1);
        return ref;
    }

    // The same loop loaded straight into the state's globals, marked safe, so the
    // builtin calls and the imports of the vector library take their fast paths.
    int FastLoop(const std::string& setup, const std::string& body)
    {
        lua_State* L = host->L;
        std::string source = Source(setup, body);
        size_t size = 0;
        char* bytes = luau_compile(source.data(), source.size(), nullptr, &size);
        lua_setsafeenv(L, LUA_GLOBALSINDEX, true);
        int status = luau_load(L, "=fast", bytes, size, 0);
        std::free(bytes);
        if (status != 0 || lua_pcall(L, 0, 1, 0) != 0)
            return 0;
        int ref = lua_ref(L, -1);
        lua_pop(L, 1);
        return ref;
    }

    std::unique_ptr<Test::ScriptHost> host;
};

void RunLoop(benchmark::State& state, const char* setup, const char* body, bool fast)
{
    Fixture fixture;
    int ref = fast ? fixture.FastLoop(setup, body) : fixture.Loop(setup, body);
    lua_State* L = fixture.host->L;
    if (ref == 0)
        state.SkipWithError("the loop did not load");
    for (auto _ : state)
    {
        lua_getref(L, ref);
        if (lua_pcall(L, 0, 1, 0) != 0)
        {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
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
            "local c = a + b * 2 s += Vector3.Dot(a, c) + c.magnitude", false);
}

// The same with Vector3.Dot looked up once, as a sandbox's cached import would give it:
// the share of a step the import takes.
void Vector3ArithmeticLocalDot(benchmark::State& state)
{
    RunLoop(state, "local a, b = Vector3.new(1, 2, 3), Vector3.new(0.5, -1, 2) local Dot = Vector3.Dot",
            "local c = a + b * 2 s += Dot(a, c) + c.magnitude", false);
}

void BuiltinVectorArithmetic(benchmark::State& state)
{
    RunLoop(state, "local a, b = vector.create(1, 2, 3), vector.create(0.5, -1, 2)",
            "local c = a + b * 2 s += vector.dot(a, c) + vector.magnitude(c)", true);
}

} // namespace

BENCHMARK(Vector3Arithmetic);
BENCHMARK(Vector3ArithmeticLocalDot);
BENCHMARK(BuiltinVectorArithmetic);
