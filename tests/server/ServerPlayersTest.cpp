// Joins, leaves, the welcome, spectators and their report, player data and appearance,
// driven with real envelopes through the exports.
#include "tests/server/ServerHost.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace Quorvale::Test {
namespace {

using Type = Wire::GameMessageType;

const Id96 kAgentWorldId = Id96::FromWords(0, 0, 1);

// A world whose world scene holds only the agent, which runs what a test queues as "world".
Tools::World AgentWorld()
{
    Tools::World content;
    content.assets.push_back(AgentScript());
    content.assets.push_back(
        {kAgentWorldId, Tools::AssetKind::World, "Worlds/Main.world", ChunkSource("Main", AgentLine("world"))});
    content.classes.push_back({kAgentScriptName});
    return content;
}

JoinOptions Spectator()
{
    JoinOptions options;
    options.spectator = true;
    return options;
}

JoinOptions Listing(std::vector<std::string> listA, std::vector<std::string> listB)
{
    JoinOptions options;
    options.listA = std::move(listA);
    options.listB = std::move(listB);
    return options;
}

std::vector<Type> NestedTypes(const Forwarded& welcome)
{
    std::vector<Type> types;
    GameMessageReader reader = welcome.Reader();
    for (const Wire::MessageBytes* nested : *reader.As<Wire::Welcome>()->messages())
        types.push_back(reader.Nested(nested).Type());
    return types;
}

const Wire::PlayerJoined* NestedJoin(const Forwarded& welcome, size_t index, GameMessageReader& holder)
{
    GameMessageReader reader = welcome.Reader();
    holder = reader.Nested(reader.As<Wire::Welcome>()->messages()->Get(flatbuffers::uoffset_t(index)));
    return holder.As<Wire::PlayerJoined>();
}

struct Loaded
{
    ServerHost host{ArchiveWorld()};
    Loaded()
    {
        host.Update();
        EXPECT_TRUE(host.Run(R"(
            events = {}
            server.PlayerConnected:Connect(function(p) table.insert(events, "+" .. p.id) end)
            server.PlayerDisconnected:Connect(function(p) table.insert(events, "-" .. p.id) end)
            server.SpectatorConnected:Connect(function(id) table.insert(events, "+s" .. id) end)
            server.SpectatorDisconnected:Connect(function(id) table.insert(events, "-s" .. id) end)
        )"));
    }
    std::vector<Forwarded> Step()
    {
        host.Update();
        return host.PopForwarded();
    }
};

TEST(ServerPlayers, ANewcomerIsAnnouncedAndWelcomedWithEveryoneElse)
{
    Loaded world;
    world.host.Push(PlayerJoined(1));
    world.Step();
    world.host.Push(PlayerJoined(2, Listing({"user1"}, {})));
    std::vector<Forwarded> sent = world.Step();
    ASSERT_EQ(sent.size(), 2u);

    // A hears of B, with A's user on B's first list.
    ASSERT_EQ(sent[0].Type(), Type::PlayerJoined);
    EXPECT_EQ(sent[0].playerIds, std::vector<uint32_t>{1});
    const auto* announced = sent[0].Reader().As<Wire::PlayerJoined>();
    EXPECT_EQ(announced->player_id(), 2u);
    EXPECT_EQ(announced->user()->id()->str(), "user2");
    EXPECT_TRUE(announced->listed_a());
    EXPECT_FALSE(announced->listed_b());

    ASSERT_EQ(sent[1].Type(), Type::Welcome);
    EXPECT_EQ(sent[1].playerIds, std::vector<uint32_t>{2});
    const auto* welcome = sent[1].Reader().As<Wire::Welcome>();
    EXPECT_EQ(welcome->player_id(), 2u);
    EXPECT_EQ(welcome->is_spectator(), 0);
    EXPECT_EQ(NestedTypes(sent[1]), (std::vector<Type>{Type::PlayerJoined, Type::TimeSync, Type::SpectatorCount,
                                                         Type::WorldInfo, Type::PlayerJoined, Type::ChatState}));
    GameMessageReader holder;
    const auto* self = NestedJoin(sent[1], 0, holder);
    EXPECT_EQ(self->player_id(), 2u);
    EXPECT_FALSE(self->listed_a());
    const auto* other = NestedJoin(sent[1], 4, holder);
    EXPECT_EQ(other->player_id(), 1u);
    EXPECT_TRUE(other->listed_a());
    EXPECT_TRUE(world.host.Run(R"(assert(table.concat(events, " ") == "+1 +2"))"));
}

TEST(ServerPlayers, SpectatorsWatchUnannouncedAndHearOfLaterPlayers)
{
    Loaded world;
    world.host.Push(PlayerJoined(1));
    world.host.Push(PlayerJoined(2));
    world.Step();
    world.host.Push(PlayerJoined(9, Spectator()));
    std::vector<Forwarded> sent = world.Step();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].playerIds, std::vector<uint32_t>{9});
    EXPECT_EQ(sent[0].Reader().As<Wire::Welcome>()->is_spectator(), 1);
    EXPECT_EQ(NestedTypes(sent[0]), (std::vector<Type>{Type::TimeSync, Type::SpectatorCount, Type::WorldInfo,
                                                         Type::PlayerJoined, Type::PlayerJoined, Type::ChatState}));

    world.host.Push(PlayerJoined(3));
    sent = world.Step();
    std::vector<std::vector<uint32_t>> announcedTo;
    for (const Forwarded& item : sent)
    {
        if (item.Type() == Type::PlayerJoined)
            announcedTo.push_back(item.playerIds);
    }
    EXPECT_EQ(announcedTo, (std::vector<std::vector<uint32_t>>{{1}, {2}, {9}}));
    // Without a spectator scene a spectator's arrival is not an event.
    EXPECT_TRUE(world.host.Run(R"(assert(table.concat(events, " ") == "+1 +2 +3"))"));
    EXPECT_TRUE(world.host.Run("assert(server.spectatorCount == 1)"));
}

TEST(ServerPlayers, LeavesTellEveryoneAndSpectatorLeavesAlwaysFire)
{
    Loaded world;
    world.host.Push(PlayerJoined(1));
    world.host.Push(PlayerJoined(2));
    world.host.Push(PlayerJoined(9, Spectator()));
    world.host.Push(PlayerJoined(9, Spectator())); // the same id twice is listed twice
    world.Step();
    EXPECT_TRUE(world.host.Run("assert(server.spectatorCount == 2)"));

    world.host.Push(PlayerLeft(1));
    world.host.Push(PlayerLeft(9));
    world.host.Push(PlayerLeft(77));
    std::vector<Forwarded> sent = world.Step();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Type(), Type::PlayerLeft);
    EXPECT_TRUE(sent[0].playerIds.empty());
    EXPECT_EQ(sent[0].Reader().As<Wire::PlayerLeft>()->player_id(), 1u);
    EXPECT_TRUE(world.host.Run(R"(assert(table.concat(events, " ") == "+1 +2 -1 -s9 -s77"))"));
    EXPECT_TRUE(world.host.Run("assert(server.spectatorCount == 0)"));
    EXPECT_EQ(world.host.Serialize(), "{\n\"players\": [\n{\n\"name\": \"name2\",\n\"networkId\": " +
                                          std::to_string(world.host.PlayerNetworkId(2)) +
                                          ",\n\"sessionId\": 2\n}\n],\n\"scenes\": []\n}");
}

// The count goes out at most every five seconds of game time, only when it changed, to
// every player and spectator.
TEST(ServerPlayers, SpectatorCountIsReportedWhenItChangesAtMostEveryFiveSeconds)
{
    Loaded world;
    world.host.Push(PlayerJoined(1));
    world.host.Push(PlayerJoined(8, Spectator()));
    world.host.Push(PlayerJoined(9, Spectator()));
    std::vector<uint32_t> reports;
    std::vector<std::vector<uint32_t>> recipients;
    std::vector<double> times;
    double time = 0.1; // the game time before the next update: the fixture ran one
    for (int i = 0; i < 200; ++i)
    {
        if (i == 80)
            world.host.Push(PlayerLeft(8));
        for (const Forwarded& item : world.Step())
        {
            if (item.Type() == Type::SpectatorCount)
            {
                reports.push_back(item.Reader().As<Wire::SpectatorCount>()->count());
                recipients.push_back(item.playerIds);
                times.push_back(time);
            }
        }
        time += 0.1f;
    }
    EXPECT_EQ(reports, (std::vector<uint32_t>{2, 1}));
    EXPECT_EQ(recipients, (std::vector<std::vector<uint32_t>>{{1, 8, 9}, {1, 9}}));
    ASSERT_EQ(times.size(), 2u);
    EXPECT_NEAR(times[0], 5.0, 0.15);
    // The leave at 8 waits until five seconds after the report's game time (5.1).
    EXPECT_NEAR(times[1], 10.1, 0.15);

}

TEST(ServerPlayers, PlayerDataAndAppearanceGoToEveryoneForKnownPlayersOnly)
{
    Loaded world;
    world.host.Push(PlayerJoined(1));
    world.Step();
    world.host.Push(PlayerDataChanged(1, 4));
    world.host.Push(PlayerDataChanged(77, 4));
    std::vector<Forwarded> sent = world.Step();
    ASSERT_EQ(sent.size(), 1u);
    const auto* changed = sent[0].Reader().As<Wire::PlayerDataChanged>();
    ASSERT_NE(changed, nullptr);
    EXPECT_TRUE(sent[0].playerIds.empty());
    EXPECT_EQ(changed->data_flag(), 4);
    ASSERT_EQ(changed->roles()->size(), 1u);
    EXPECT_EQ(changed->roles()->Get(0)->permissions()->Get(0), 3);

    world.host.Push(AppearanceChanged(1, "hat", ""));
    world.host.Push(AppearanceChanged(1, "scarf", "cat"));
    world.host.Push(AppearanceChanged(77, "hat", "cat"));
    sent = world.Step();
    ASSERT_EQ(sent.size(), 2u);
    const auto* plain = sent[0].Reader().As<Wire::AppearanceChanged>();
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(sent[0].playerIds.empty());
    EXPECT_EQ(plain->outfit()->clothing()->Get(0)->id()->str(), "hat");
    EXPECT_EQ(plain->pet(), nullptr);
    const auto* withPet = sent[1].Reader().As<Wire::AppearanceChanged>();
    ASSERT_NE(withPet, nullptr);
    EXPECT_EQ(withPet->pet()->skeleton_id()->str(), "cat");
}

TEST(ServerPlayers, ASecondJoinUnderAConnectedIdIsIgnored)
{
    Loaded world;
    world.host.Push(PlayerJoined(1));
    world.Step();
    world.host.Push(PlayerJoined(1));
    EXPECT_TRUE(world.Step().empty());
    EXPECT_TRUE(world.host.Run(R"(assert(table.concat(events, " ") == "+1"))"));
}

// Id 0 names nobody, so a join under it is refused with a reason, a player's or a
// spectator's; a join without a user table is a player with empty names and no outfit.
TEST(ServerPlayers, AJoinUnderIdZeroIsRefusedAndOneWithoutAUserTableIsAPlayer)
{
    struct Case
    {
        const char* what;
        uint32_t id;
        JoinOptions options;
        bool accepted;
    };
    JoinOptions withoutUser;
    withoutUser.withoutUser = true;
    JoinOptions spectatorWithoutId = Spectator();
    const Case cases[] = {
        {"a player under id 0", 0, {}, false},
        {"a spectator under id 0", 0, spectatorWithoutId, false},
        {"a player without a user table", 4, withoutUser, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Loaded world;
        ServerLog().clear();
        world.host.Push(PlayerJoined(c.id, c.options));
        std::vector<Forwarded> sent = world.Step();
        EXPECT_EQ(LogContains("warning: ignored a join under id 0, which names no player"), !c.accepted);
        EXPECT_EQ(sent.empty(), !c.accepted);
        if (!c.accepted)
        {
            EXPECT_TRUE(world.host.Run(R"(assert(#events == 0 and #game.players == 0 and server.spectatorCount == 0))"));
            continue;
        }
        EXPECT_TRUE(world.host.Run(R"(
            local p = game.players[1]
            assert(table.concat(events, " ") == "+4", table.concat(events, " "))
            assert(p.id == 4 and p.name == "" and p.user.id == "" and not p.hasPet, p.name)
        )"));
    }
}

// A leaver goes from its scene first, then from the chat, and only then do the server's
// scripts hear of it: the scene's handlers still find it chatting, the server's not.
TEST(ServerPlayers, ALeaverLeavesItsSceneThenTheChatThenIsReported)
{
    Tools::World content = AgentWorld();
    WorldServer server(content);
    server.As("world", R"(
        hub.here = scene
        hub.lobby = Chat:CreateChannel("lobby", true, true)
        hub.log = {}
        local function chatting(p) return tostring(hub.lobby:IsPlayerInChannel(p)) end
        scene.PlayerLeft:Connect(function(_, p) table.insert(hub.log, "scene:" .. chatting(p)) end)
        server.PlayerDisconnected:Connect(function(p) table.insert(hub.log, "server:" .. chatting(p)) end)
    )");
    server.Enter(1, "here", kAgentWorldId);
    server.As("world", "Chat:AddPlayerToChannel(hub.lobby, game.players[1])");
    server.host.Push(PlayerLeft(1));
    server.Step();
    EXPECT_TRUE(server.host.Run(R"(assert(table.concat(hub.log, " ") == "scene:true server:false",
                                          table.concat(hub.log, " ")))"));
}

// What a script sends to, or makes for, a Player object belongs to that connection:
// once the player has left, nothing addressed to the old object reaches a later
// connection under the same id, whether the host gives the id back to the same user or
// to another one. The new connection's own object is served as any player's.
TEST(ServerPlayers, WhatAScriptAddressesToAPlayerWhoLeftReachesNoLaterConnection)
{
    Tools::World content = AgentWorld();
    for (const char* rejoiner : {"user3", "someone else"})
    {
        SCOPED_TRACE(rejoiner);
        WorldServer server(content);
        server.Join(1);
        server.Join(3);
        server.As("world", R"(
            hub.ran = 0
            hub.ask = new(RemoteFunction, "Ask")
            hub.shout = new(Event, "Shout")
            for _, p in game.players do if p.id == 3 then hub.gone = p end end
            hub.own = new(IntValue, "own", 0, hub.gone)
            hub.own.value = 7
        )");
        uint32_t ownId = server.host.Number("hub.own.networkId");
        server.host.Push(PlayerLeft(3));
        server.Step();
        JoinOptions options;
        options.userId = rejoiner;
        server.host.Push(PlayerJoined(3, options));
        std::vector<Forwarded> joined = server.Step();
        // The new connection's scene state replays no value made for the old one.
        const Forwarded* state = nullptr;
        for (const Forwarded& item : joined)
            if (item.Type() == Type::SceneState)
                state = &item;
        ASSERT_NE(state, nullptr);
        for (const GameMessageReader& nested : NestedMessages(state->Reader()))
            EXPECT_NE(nested.Type(), Type::ValueChanged);

        std::vector<Forwarded> sent = server.As("world", R"(
            hub.ask:InvokeClient(hub.gone, "late", function() hub.ran += 1 end)
            hub.shout:FireClient(hub.gone, "to the old one")
            hub.shout:FireClients({hub.gone}, "to the old one")
            hub.own.value = 8
            server.MovePlayerToScene(hub.gone, scene)
            -- Leaving out the old object leaves out nobody who is here.
            hub.shout:FireAllOtherClients(hub.gone, "to all")
        )");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].Type(), Type::EventFired);
        EXPECT_EQ(sent[0].playerIds, (std::vector<uint32_t>{1, 3}));
        EXPECT_EQ(server.host.Number("hub.own.networkId"), ownId);

        // The new connection's own object: a call, a firing and a value reach it.
        sent = server.As("world", R"(
            for _, p in game.players do if p.id == 3 then hub.back = p end end
            hub.ask:InvokeClient(hub.back, "hello", function() hub.ran += 1 end)
            hub.shout:FireClient(hub.back, "hello")
            local own = new(IntValue, "own", 0, hub.back)
            own.value = 9
            hub.ownBack = own
        )");
        std::vector<Type> types;
        for (const Forwarded& item : sent)
        {
            types.push_back(item.Type());
            EXPECT_EQ(item.playerIds, std::vector<uint32_t>{3});
        }
        EXPECT_EQ(types, (std::vector<Type>{Type::RemoteInvoke, Type::EventFired, Type::ValueChanged}));
        // The value's id is derived as the client derives it: the same name, owner and id.
        EXPECT_EQ(server.host.Number("hub.ownBack.networkId"), ownId);
        uint32_t requestId = sent[0].Reader().As<Wire::RemoteInvoke>()->request_id();
        server.Client(3, RemoteResult(requestId, server.host.Number("hub.ask.networkId")));
        EXPECT_EQ(server.host.Number("hub.ran"), 1u);
    }
}

// A host may give a departed player's id to a new connection within the same update:
// what the server queued for the old connection and has not handed out goes with it, so
// the new client's batch starts with its own welcome. What the host was handed before
// stays readable until its next pop, and a message for others too still reaches them.
TEST(ServerPlayers, ALeaveAndAJoinUnderOneIdInOneUpdateKeepTheConnectionsApart)
{
    Tools::World content = AgentWorld();
    for (bool spectator : {false, true})
    {
        SCOPED_TRACE(spectator ? "spectator" : "player");
        WorldServer server(content);
        server.Join(1);
        server.Join(3, spectator);
        ASSERT_TRUE(server.host.Run(R"(
            shout = Event.new("Shout")
            shout:FireClients({3}, "handed out")
            shout:FireClients({1, 3}, "shared")
            shout:FireClients({3}, "held")
        )"));
        QvMessageBuffer handed{};
        ASSERT_EQ(qv_Game_PopMessages(server.host.Game(), &handed, 1), 1);
        Bytes handedCopy(handed.data, handed.data + handed.size);

        server.host.Push(PlayerLeft(3));
        JoinOptions options;
        options.userId = "someone else";
        options.spectator = spectator;
        server.host.Push(PlayerJoined(3, options));
        server.host.Update();
        // Handed out before the leave: unchanged until the next pop.
        EXPECT_EQ(Bytes(handed.data, handed.data + handed.size), handedCopy);

        std::vector<Forwarded> sent = server.host.PopForwarded();
        std::vector<Type> toThree;
        for (const Forwarded& item : sent)
        {
            if (item.Type() == Type::EventFired)
            {
                EXPECT_EQ(item.playerIds, std::vector<uint32_t>{1});
            }
            if (std::find(item.playerIds.begin(), item.playerIds.end(), 3u) != item.playerIds.end())
                toThree.push_back(item.Type());
        }
        EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                                [](const Forwarded& item) { return item.Type() == Type::EventFired; }),
                  1);
        ASSERT_FALSE(toThree.empty());
        EXPECT_EQ(toThree.front(), Type::Welcome);
        EXPECT_EQ(std::count(toThree.begin(), toThree.end(), Type::Welcome), 1);
    }
}

} // namespace
} // namespace Quorvale::Test
