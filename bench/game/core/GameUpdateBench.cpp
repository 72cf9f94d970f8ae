// One frame of Update over N behaviours with an empty Update, against a loop of bare
// lua_pcall of the same functions: the cost of the frame pass itself.
#include "bench/game/BenchGame.h"
#include "game/core/Behaviour.h"
#include "game/core/Game.h"
#include "game/core/ObjectEnvironment.h"
#include "quorvale/script.h"
#include "script/Environment.h"
#include "script/VM.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace Quorvale {
namespace {

using Bench::BenchBehaviour;
using Bench::BenchGame;

struct Scene
{
    explicit Scene(int count)
    {
        Lua::VMOptions options{nullptr, nullptr, 0};
        L = qv_Lua_CreateVM(&options);
        game = std::make_unique<BenchGame>(L, nullptr);
        Object::Register(L);
        Behaviour::Register(L, Object::typeName.code);
        Lua::VM& vm = Lua::VM::FromState(L);
        Lua::ByteCode* code = qv_Lua_Compile("function self:Update() end");
        for (int i = 0; i < count; ++i)
        {
            auto behaviour = std::make_shared<BenchBehaviour>(vm.RootEnvironment());
            behaviour->Bind(vm);
            vm.Run(L, *code, 0, behaviour->GetScriptEnvironment(), "=bench");
            behaviour->CallSpecialMethod(L, SpecialMethodAwake, 0);
            behaviour->CallSpecialMethod(L, SpecialMethodOnEnable, 0);
            behaviour->Push(L, false);
            lua_getfield(L, -1, "Update");
            functions.push_back(lua_ref(L, -1));
            lua_pop(L, 2);
            behaviours.push_back(std::move(behaviour));
        }
        qv_Lua_FreeByteCode(code);
        game->Update(0); // the one Start pass
    }

    lua_State* L;
    std::unique_ptr<BenchGame> game;
    std::vector<std::shared_ptr<BenchBehaviour>> behaviours;
    std::vector<int> functions;
};

void GameUpdate(benchmark::State& state)
{
    Scene scene(int(state.range(0)));
    for (auto _ : state)
        scene.game->Update(0.016f);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BarePCall(benchmark::State& state)
{
    Scene scene(int(state.range(0)));
    lua_State* L = scene.L;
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
