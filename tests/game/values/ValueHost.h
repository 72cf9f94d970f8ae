// The values fixture: a game host and one behaviour whose script environment the tests
// run their source in.
#pragma once

#include "tests/support/GameHost.h"

#include "game/network/Player.h"
#include "game/network/Value.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Quorvale::Test {

class ValueHost
{
public:
    explicit ValueHost(bool server = false);

    lua_State* State() const { return game.State(); }
    TestGame& Game() const { return *game.game; }
    const std::shared_ptr<ObjectEnvironment>& Environment() const { return behaviour->GetScriptEnvironment(); }

    // Runs source in the behaviour's environment, where describe(x) is defined: nil,
    // booleans, numbers and texts as tostring shows them ("NaN" for any NaN), tables as
    // "{#t}", objects as "#networkId", math values as their components "(x y ...)".
    bool Script(const std::string& source) { return game.RunIn(Environment(), source); }
    // Makes object a global of the behaviour's script.
    void Expose(const char* name, const std::shared_ptr<Object>& object);
    // The object a global of the behaviour's script holds, or empty.
    std::shared_ptr<Object> Global(const char* name);
    template <class T> std::shared_ptr<T> GlobalAs(const char* name)
    {
        return std::dynamic_pointer_cast<T>(Global(name));
    }

    std::shared_ptr<Player> NewPlayer(uint32_t id);
    // A plain object with the given network id (0: not networked).
    std::shared_ptr<Object> NewObject(uint32_t networkId) { return game.NewObject(nullptr, networkId); }
    // Runs body on the state inside a protected call, as a message handler would.
    void Protected(const std::function<void(lua_State*)>& body);

    std::vector<std::string> Prints() const { return game.Prints(); }
    std::vector<std::string> ErrorTexts() const { return game.host.ErrorTexts(); }
    void ClearLog() { game.host.ClearLog(); }

    GameHost game;
    std::shared_ptr<TestBehaviour> behaviour;
};

} // namespace Quorvale::Test
