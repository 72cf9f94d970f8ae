// A client and a world server of one process, connected by a small test host: what the
// server forwards to the player goes into the client, and what the client builds goes
// back to the server as that player's messages. The client's scripts stand for the
// world's client scripts: each runs under the network id of its server counterpart, so
// the networked objects both make meet under the same ids.
#include "tests/client/ClientHost.h"

#include "tests/server/ServerHost.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace Quorvale::Test {
namespace {

using T = MessageType;

bool BuiltByClient(T type)
{
    return type == T::ServerEventFired || type == T::RemoteInvoke || type == T::RemoteResult ||
           type == T::RequestOwnership || type == T::ClearOwnership || type == T::TimeSyncRequest;
}

class Session
{
public:
    static constexpr uint32_t kPlayerId = 3;

    Session()
        : server(AgentWorld())
    {
        server.As("world", "hub.agentId = self.networkId hub.rootId = self.gameObject.networkId");
        agentId = server.host.Number("hub.agentId");
    }

    // Carries messages both ways until neither side has anything more to say.
    void Settle()
    {
        for (int round = 0; round < 6; ++round)
        {
            Deliver(server.Step());
            client.Update();
            for (Bytes& message : client.Take())
            {
                if (BuiltByClient(TypeOf(message)))
                    server.host.PushClient(kPlayerId, message);
                else
                    seen.push_back(TypeOf(message));
            }
        }
    }

    void Join()
    {
        server.host.Push(PlayerJoined(kPlayerId));
        Settle();
    }

    // Runs body as the server's agent script, then settles.
    void Server(const std::string& body)
    {
        ASSERT_TRUE(server.host.RunAs("world", body));
        Settle();
    }

    bool Seen(T type) const { return std::find(seen.begin(), seen.end(), type) != seen.end(); }

    WorldServer server;
    ClientHost client;
    uint32_t agentId = 0;
    std::vector<T> seen;

private:
    void Deliver(const std::vector<Forwarded>& forwarded)
    {
        for (const Forwarded& message : forwarded)
        {
            const auto& to = message.playerIds;
            if (to.empty() || std::find(to.begin(), to.end(), kPlayerId) != to.end())
                client.Push(message.message);
        }
    }
};

TEST(ClientWithWorld, AJoinBringsTheWelcomeTheLocalPlayerTheSceneAndTheClock)
{
    Session session;
    session.client.AddScript(session.agentId, 0, R"(
        game.PlayerConnected:Connect(function(p) table.insert(hub, p.id .. ':' .. tostring(p.isLocal)) end)
    )");
    session.Join();
    EXPECT_TRUE(session.Seen(T::Welcome));
    EXPECT_TRUE(session.Seen(T::SceneState));
    EXPECT_TRUE(session.Seen(T::WorldInfo));
    // The chat's state goes to the host as it came.
    EXPECT_TRUE(session.Seen(T::ChatState));
    EXPECT_TRUE(session.Seen(T::TimeSync));
    EXPECT_EQ(session.client.Eval("game.localPlayer.id"), "3");
    EXPECT_EQ(session.client.Eval("game.localPlayer.name"), "name3");
    EXPECT_EQ(session.client.Eval("table.concat(hub, ' ')"), "3:true");
    // The server answered the Welcome's time-sync request: the estimate follows its clock.
    EXPECT_GT(session.client.ClientGame().Time().serverTime, 0.0);
    EXPECT_TRUE(session.client.Errors().empty());
}

TEST(ClientWithWorld, EventsTravelBothWays)
{
    Session session;
    session.Join();
    session.Server(R"(
        hub.relay = new(Event, 'relay')
        hub.relay:Connect(function(p, x) hub.fromClient = p.id * 100 + x end)
    )");
    session.client.AddScript(session.agentId, 0, R"(
        hub.relay = Event.new('relay')
        hub.relay:Connect(function(x, y) table.insert(hub, x .. '/' .. y) end)
    )");
    session.Server("hub.relay:FireAllClients(7, 'seven')");
    EXPECT_EQ(session.client.Eval("table.concat(hub, ' ')"), "7/seven");

    ASSERT_TRUE(session.client.RunIn(session.client.scripts[0], "hub.relay:FireServer(9)"));
    session.Settle();
    EXPECT_EQ(session.server.host.Number("hub.fromClient"), 309u);
}

TEST(ClientWithWorld, RemoteCallsTravelBothWays)
{
    Session session;
    session.Join();
    session.Server(R"(
        hub.ask = new(RemoteFunction, 'ask')
        hub.ask.OnInvokeServer = function(p, a) return a * 2, p.id end
    )");
    session.client.AddScript(session.agentId, 0, R"(
        hub.ask = RemoteFunction.new('ask')
        hub.ask.OnInvokeClient = function(a) return a + 1 end
        hub.ask:InvokeServer(21, function(doubled, id) table.insert(hub, doubled .. ':' .. id) end)
    )");
    session.Settle();
    EXPECT_EQ(session.client.Eval("table.concat(hub, ' ')"), "42:3");

    session.Server("hub.ask:InvokeClient(game.players[1], 41, function(r) hub.answer = r end)");
    session.Settle();
    EXPECT_EQ(session.server.host.Number("hub.answer"), 42u);
}

TEST(ClientWithWorld, ValuesAndOwnershipFollowTheServer)
{
    Session session;
    session.Join();
    session.Server("hub.score = new(IntValue, 'score', 0)");
    session.client.AddScript(session.agentId, 0, R"(
        hub.score = IntValue.new('score', 0)
        hub.score.Changed:Connect(function(v) table.insert(hub, 'score:' .. v) end)
    )");
    session.Server("hub.score.value = 9");
    EXPECT_EQ(session.client.Eval("hub.score.value"), "9");

    // The world's root object is networked and owned by nobody: the client asks for it.
    session.client.AddObject("sceneObject", session.server.host.Number("hub.rootId"));
    ASSERT_TRUE(session.client.Run(
        "sceneObject:RequestOwnership(function(o, granted) table.insert(hub, 'owned:' .. tostring(granted)) end)"));
    session.Settle();
    EXPECT_EQ(session.client.Eval("sceneObject.owner and sceneObject.owner.id"), "3");
    EXPECT_NE(session.client.Eval("table.concat(hub, ' ')").find("owned:true"), std::string::npos);
    EXPECT_TRUE(session.Seen(T::OwnerChanged));
    EXPECT_TRUE(session.Seen(T::OwnershipResult));
}

} // namespace
} // namespace Quorvale::Test
