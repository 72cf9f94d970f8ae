// The game and behaviour the game-core benchmarks run: a game whose virtual operations do
// nothing, and a behaviour with its own object environment.
#pragma once

#include "game/core/Behaviour.h"
#include "game/core/Game.h"
#include "game/core/ObjectEnvironment.h"
#include "script/VM.h"

#include <memory>

namespace Quorvale::Bench {

class BenchGame : public Game
{
public:
    using Game::Game;
    void PushMessage(const MessageBuffer&) override {}
    void SyncValue(Value*) override {}
    int RequestOwnership(lua_State*) override { return 0; }
    int ClearOwnership(lua_State*) override { return 0; }
    int SetOwner(lua_State*) override { return 0; }
};

class BenchBehaviour : public Behaviour
{
public:
    explicit BenchBehaviour(std::shared_ptr<Lua::Environment> environment)
        : Behaviour(std::move(environment), false, 0, nullptr, 0)
    {
    }
    void Bind(Lua::VM& vm)
    {
        auto environment = std::make_shared<ObjectEnvironment>(&vm);
        SetScriptEnvironment(environment);
        environment->SetOwner(shared_from_this());
    }
    int32_t GetSceneId() override { return 0; }
    void PushGameObject(lua_State* L) override { lua_pushnil(L); }
    void PushTransform(lua_State* L) override { lua_pushnil(L); }
};

} // namespace Quorvale::Bench
