// What a call through the type binding costs: a native static method, an instance
// getter, an instance method and a host (foreign) method, each beside a bare C function
// doing the same work. The static and host methods are read against a bare function
// looked up as a global, as `Native` is; the getter and the method against one held in a
// local, since `c.value` and `c:Get()` look no global up; `c.plainValue` is the getter
// declared plain, as a native type declares its own. Each benchmark runs one script
// loop of 1000 calls; with repetitions, the "min" row of each is the one to read the
// ratios from.
#include "script/Type.h"
#include "script/VM.h"
#include "tests/support/ScriptHost.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace Quorvale;

namespace {

int Add(lua_State* L)
{
    lua_pushnumber(L, lua_tonumber(L, 1) + lua_tonumber(L, 2));
    return 1;
}

int GetValue(lua_State* L)
{
    auto* value = static_cast<TypedUserData*>(lua_touserdata(L, 1));
    lua_pushnumber(L, As<float>(value));
    return 1;
}

// The same read, declared plain: the lookup may run it in its own frame.
int GetPlainValue(lua_State* L)
{
    return GetValue(L);
}

int NewCounter(lua_State* L)
{
    TypedUserData* value = qv_Lua_CreateStruct(L, qv_Lua_GetTypeCode("Counter"));
    As<float>(value) = 1.0f;
    return 1;
}

struct Fixture
{
    Fixture()
        : host(std::make_unique<Test::ScriptHost>())
    {
        Test::HostTypes types;
        types.Add("Native", 0).StaticMethod("Add", Add);
        types.Add("Host").StaticMethod("Add", Add);
        types.Add("Counter", TypeFlagStruct, 4).StaticMethod("new", NewCounter).Getter("value", GetValue)
            .Getter("plainValue", GetPlainValue).Method("Get", GetValue);
        types.Register(host->L);
        static const lua_CFunction plain[] = {GetPlainValue};
        Lua::VM::FromState(host->L).FindType(qv_Lua_GetTypeCode("Counter"))->SetPlainGetters(plain);
        lua_pushcfunction(host->L, Add, "bareAdd");
        Lua::NativeSetGlobal(host->L, "bareAdd");
        lua_pushcfunction(host->L, GetValue, "bareGet");
        Lua::NativeSetGlobal(host->L, "bareGet");
    }

    // A function running loopBody 1000 times, kept as a registry reference.
    int Loop(const char* loopBody)
    {
        std::string source = std::string("local c = Counter.new() local get = bareGet "
                                         "return function() local s = 0 for i = 1, 1000 do ") +
                             loopBody + " end return s end";
        host->Eval(source);
        int ref = qv_Lua_ToFunctionRef(host->L, -1);
        lua_pop(host->L, 1);
        return ref;
    }

    std::unique_ptr<Test::ScriptHost> host;
};

void RunLoop(benchmark::State& state, const char* body)
{
    Fixture fixture;
    int ref = fixture.Loop(body);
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

void NativeStaticMethod(benchmark::State& state) { RunLoop(state, "s = Native.Add(s, 1)"); }
void BareStaticCall(benchmark::State& state) { RunLoop(state, "s = bareAdd(s, 1)"); }
void InstanceGetter(benchmark::State& state) { RunLoop(state, "s = s + c.value"); }
void InstancePlainGetter(benchmark::State& state) { RunLoop(state, "s = s + c.plainValue"); }
void InstanceMethod(benchmark::State& state) { RunLoop(state, "s = s + c:Get()"); }
void BareGetterCall(benchmark::State& state) { RunLoop(state, "s = s + bareGet(c)"); }
void BareLocalGetterCall(benchmark::State& state) { RunLoop(state, "s = s + get(c)"); }
void ForeignMethod(benchmark::State& state) { RunLoop(state, "s = Host.Add(s, 1)"); }
void BareForeignCall(benchmark::State& state) { RunLoop(state, "s = bareAdd(s, 1)"); }

// The machine is shared: the fastest repetition is the least disturbed one.
double Fastest(const std::vector<double>& times)
{
    return *std::min_element(times.begin(), times.end());
}

} // namespace

BENCHMARK(NativeStaticMethod)->ComputeStatistics("min", Fastest);
BENCHMARK(BareStaticCall)->ComputeStatistics("min", Fastest);
BENCHMARK(InstanceGetter)->ComputeStatistics("min", Fastest);
BENCHMARK(InstancePlainGetter)->ComputeStatistics("min", Fastest);
BENCHMARK(InstanceMethod)->ComputeStatistics("min", Fastest);
BENCHMARK(BareGetterCall)->ComputeStatistics("min", Fastest);
BENCHMARK(BareLocalGetterCall)->ComputeStatistics("min", Fastest);
BENCHMARK(ForeignMethod)->ComputeStatistics("min", Fastest);
BENCHMARK(BareForeignCall)->ComputeStatistics("min", Fastest);
