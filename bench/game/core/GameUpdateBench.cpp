// One frame of Update over N behaviours with an empty Update, against a loop of bare
// lua_pcall of the same functions: the cost of the frame pass itself.
#include "tests/support/GameHost.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace Quorvale {
namespace {

struct Scene
{
    explicit Scene(int count)
    {
        lua_State* L = host.State();
        for (int i = 0; i < count; ++i)
        {
            std::shared_ptr<Test::TestBehaviour> behaviour = host.AddBehaviour("function self:Update() end");
            behaviour->Push(L, false);
            lua_getfield(L, -1, "Update");
            functions.push_back(lua_ref(L, -1));
            lua_pop(L, 2);
            behaviours.push_back(std::move(behaviour));
        }
        host.game->Update(0); // the one Start pass
    }

    Test::GameHost host;
    std::vector<std::shared_ptr<Test::TestBehaviour>> behaviours;
    std::vector<int> functions;
};

void GameUpdate(benchmark::State& state)
{
    Scene scene(int(state.range(0)));
    for (auto _ : state)
        scene.host.game->Update(0.016f);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BarePCall(benchmark::State& state)
{
    Scene scene(int(state.range(0)));
    lua_State* L = scene.host.State();
    for (auto _ : state)
        for (int ref : scene.functions)
        {
            lua_getref(L, ref);
            lua_pcall(L, 0, 0, 0);
        }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(GameUpdate)->Arg(1)->Arg(100)->Arg(10000);
BENCHMARK(BarePCall)->Arg(1)->Arg(100)->Arg(10000);

} // namespace
} // namespace Quorvale
