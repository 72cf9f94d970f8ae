// The game the message fuzz target drives and the seed generator builds its messages
// for: a world server with one connected player and a networked behaviour that owns an
// event, a remote function with a call out to that player, and one value of each class.
// Receive plays the world server's message handler for the messages a peer sends,
// through the game's receive layer.
#pragma once

#include "tests/support/GameHost.h"

#include "game/network/Player.h"
#include "game/network/Value.h"
#include "schema/GameMessageReader.h"

#include <memory>
#include <vector>

namespace Quorvale::Test {

class FuzzGame
{
public:
    // The player every received message comes from.
    static constexpr uint32_t kSenderId = 5;
    static constexpr uint32_t kBehaviourNetworkId = 0x2345;

    FuzzGame();

    lua_State* State() const { return host.State(); }
    TestGame& Game() const { return *host.game; }
    uint32_t EventId() const;
    uint32_t RemoteFunctionId() const;
    // The values of every class, in the order the behaviour's script makes them.
    std::vector<std::shared_ptr<Value>> Values() const;
    // The request id of the behaviour's call out to the sender, still waiting for its result.
    uint32_t PendingRequestId() const { return pendingRequestId; }
    // Runs source in the behaviour's environment; false when it failed.
    bool Run(const std::string& source) { return host.RunIn(behaviour->GetScriptEnvironment(), source); }

    GameHost host;
    std::shared_ptr<TestBehaviour> behaviour;
    std::shared_ptr<Player> sender;

private:
    void Receive(const Message& message);

    uint32_t pendingRequestId = 0;
};

} // namespace Quorvale::Test
