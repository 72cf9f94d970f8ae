// One frame of Update over N behaviours with an empty Update, against a loop of bare
// lua_pcalls of the same functions with the same self: the cost of the frame pass itself.
// Beside them, what one behaviour with an empty Update costs in memory.
#include "tests/support/GameHost.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace Quorvale {
namespace {

constexpr const char* kEmptyUpdate = "function self:Update() end";

struct Scene
{
    explicit Scene(int count)
    {
        lua_State* L = host.State();
        for (int i = 0; i < count; ++i)
        {
            std::shared_ptr<Test::TestBehaviour> behaviour = host.AddBehaviour(kEmptyUpdate);
            behaviour->Push(L, false);
            lua_getfield(L, -1, "Update");
            calls.push_back({lua_ref(L, -1), lua_ref(L, -2)});
            lua_pop(L, 2);
            behaviours.push_back(std::move(behaviour));
        }
        host.game->Update(0); // the one Start pass
    }

    struct BareCall
    {
        int function;
        int self;
    };

    Test::GameHost host;
    std::vector<std::shared_ptr<Test::TestBehaviour>> behaviours;
    std::vector<BareCall> calls;
};

void GameUpdate(benchmark::State& state)
{
    Scene scene(int(state.range(0)));
    for (auto _ : state)
        scene.host.game->Update(0.016f);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// What a script host without a game would do: each function called with its self.
void BarePCall(benchmark::State& state)
{
    Scene scene(int(state.range(0)));
    lua_State* L = scene.host.State();
    for (auto _ : state)
        for (const Scene::BareCall& call : scene.calls)
        {
            lua_getref(L, call.function);
            lua_getref(L, call.self);
            lua_pcall(L, 1, 0, 0);
        }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(GameUpdate)->Arg(100)->Arg(10000)->Arg(100000);
BENCHMARK(BarePCall)->Arg(100)->Arg(10000)->Arg(100000);

size_t ResidentBytes()
{
    long pages = 0;
    long resident = 0;
    if (FILE* file = std::fopen("/proc/self/statm", "r"))
    {
        if (std::fscanf(file, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(file);
    }
    return size_t(resident) * 4096;
}

// Bytes per behaviour with an empty Update, as the allocator sees them (Luau's heap and
// ours, both through malloc) and as resident memory grows; the scene is built and freed
// once per iteration, after a full collection on both sides of the count.
void BehaviourMemory(benchmark::State& state)
{
    const int count = int(state.range(0));
    double heapPerBehaviour = 0;
    double residentPerBehaviour = 0;
    double luauPerBehaviour = 0;
    for (auto _ : state)
    {
        Test::GameHost host;
        host.Collect();
        malloc_trim(0);
        size_t heapBefore = mallinfo2().uordblks;
        size_t residentBefore = ResidentBytes();
        size_t luauBefore = size_t(lua_gc(host.State(), LUA_GCCOUNT, 0)) * 1024;
        std::vector<std::shared_ptr<Test::TestBehaviour>> behaviours;
        behaviours.reserve(size_t(count));
        for (int i = 0; i < count; ++i)
            behaviours.push_back(host.AddBehaviour(kEmptyUpdate));
        host.game->Update(0);
        host.Collect();
        heapPerBehaviour = double(mallinfo2().uordblks - heapBefore) / count;
        residentPerBehaviour = double(ResidentBytes() - residentBefore) / count;
        luauPerBehaviour = double(size_t(lua_gc(host.State(), LUA_GCCOUNT, 0)) * 1024 - luauBefore) / count;
    }
    state.counters["heap_bytes_per_behaviour"] = heapPerBehaviour;
    state.counters["rss_bytes_per_behaviour"] = residentPerBehaviour;
    state.counters["luau_bytes_per_behaviour"] = luauPerBehaviour;
}

BENCHMARK(BehaviourMemory)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Quorvale
