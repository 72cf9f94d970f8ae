// Host envelopes and client game messages through qv_Game_PushMessage and
// qv_Game_Update, with what the server queues read back from qv_Game_PopMessages: the
// loading-time peek, every client message the server answers, the kinds it refuses,
// sends to chosen players, matchmaking and the back-end request round trip.
#include "schema/EnvelopeBuilder.h"
#include "schema/EnvelopeReader.h"
#include "schema/WireBuilder.h"
#include "game/streams/LuaSerializer.h"
#include "server/GameServer.h"
#include "tests/server/ServerHost.h"
#include "tests/support/HostThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace Quorvale::Test {
namespace {

using Type = Wire::GameMessageType;

// A world past its first update with players 1 and 2 joined, the queue emptied.
struct World
{
    ServerHost host{ArchiveWorld()};

    World(std::vector<uint32_t> players = {1, 2}, std::vector<int32_t> permissionsOfFirst = {})
    {
        host.Update();
        for (uint32_t id : players)
        {
            JoinOptions options;
            if (id == players.front())
                options.permissions = permissionsOfFirst;
            host.Push(PlayerJoined(id, options));
        }
        host.Update();
        host.Pop();
    }
};

// Whether a field was written (not left at its default).
template <class T> bool Has(const T* table, flatbuffers::voffset_t field)
{
    return reinterpret_cast<const flatbuffers::Table*>(table)->CheckField(field);
}

JoinOptions Spectator()
{
    JoinOptions options;
    options.spectator = true;
    return options;
}

std::vector<Forwarded> OfType(const std::vector<Forwarded>& sent, Type type)
{
    std::vector<Forwarded> result;
    for (const Forwarded& item : sent)
    {
        if (item.Type() == type)
            result.push_back(item);
    }
    return result;
}

TEST(ServerMessages, WorldFactsApplyAtOnceWhileLoadingAndJoinsWaitForTheWorld)
{
    ServerHost host(ArchiveWorld());
    host.Push(PlayerJoined(1));
    host.Push(WorldInstance(12));
    std::vector<Forwarded> sent = host.PopForwarded();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Type(), Type::WorldInfo);
    EXPECT_TRUE(sent[0].playerIds.empty());
    EXPECT_EQ(sent[0].Reader().As<Wire::WorldInfo>()->info()->max_players(), 12);

    // The join waited for the first update, and its welcome carries the facts.
    host.Update();
    sent = host.PopForwarded();
    std::vector<Forwarded> welcomes = OfType(sent, Type::Welcome);
    ASSERT_EQ(welcomes.size(), 1u);
    const auto* welcome = welcomes[0].Reader().As<Wire::Welcome>();
    GameMessageReader worldInfo = welcomes[0].Reader().Nested(welcome->messages()->Get(3));
    ASSERT_EQ(worldInfo.Type(), Type::WorldInfo);
    EXPECT_EQ(worldInfo.As<Wire::WorldInfo>()->info()->max_players(), 12);

    // Once loaded, the facts queue like any other envelope.
    host.Push(WorldInstance(20));
    EXPECT_TRUE(host.Pop().empty());
    host.Update();
    sent = host.PopForwarded();
    ASSERT_EQ(OfType(sent, Type::WorldInfo).size(), 1u);
}

// The facts count as received even when the envelope brings no table of them: scripts
// read the facts as they stand, and the clients are told them.
TEST(ServerMessages, AWorldInstanceEnvelopeWithoutItsTableStillMarksTheFactsReceived)
{
    const auto type = static_cast<uint8_t>(Wire::ServerEnvelopeType::WorldInstance);
    struct Case
    {
        const char* what;
        Bytes envelope;
    };
    std::vector<Case> cases;
    {
        flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
        cases.push_back({"without the member table", FinishBytes(builder, CreateUnionTable(builder, type, 0))});
    }
    {
        flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
        auto member = Wire::CreateWorldInstanceEnvelope(builder, 0);
        cases.push_back({"without the info table", FinishBytes(builder, CreateUnionTable(builder, type, member.Union()))});
    }
    for (const Case& c : cases)
    {
        // While the world loads and once it has loaded.
        for (bool loaded : {false, true})
        {
            ServerHost host(ArchiveWorld());
            if (loaded)
                host.Update();
            host.Push(c.envelope);
            host.Update();
            std::vector<Forwarded> sent = OfType(host.PopForwarded(), Type::WorldInfo);
            EXPECT_EQ(sent.size(), 1u) << c.what << loaded;
            EXPECT_TRUE(host.Run("assert(game.info ~= nil and game.info.maxPlayers == 0)")) << c.what << loaded;
        }
    }
}

TEST(ServerMessages, TimeSyncAnswersTheSenderOnly)
{
    World world;
    world.host.PushClient(2, TimeSyncRequest(0));
    world.host.PushClient(1, TimeSyncRequest(4.5));
    world.host.Update(0.5f);
    std::vector<Forwarded> sent = world.host.PopForwarded();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].playerIds, std::vector<uint32_t>{2});
    const auto* first = sent[0].Reader().As<Wire::TimeSync>();
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(Has(first, Wire::TimeSync::VT_CLIENT_TIME));
    EXPECT_NEAR(first->server_time(), 0.7, 1e-6); // two updates of 0.1, then this one
    EXPECT_EQ(sent[1].playerIds, std::vector<uint32_t>{1});
    EXPECT_DOUBLE_EQ(sent[1].Reader().As<Wire::TimeSync>()->client_time(), 4.5);
}

TEST(ServerMessages, OwnershipIsGrantedToTheFirstAskerAndClearedOnlyByTheOwner)
{
    World world;
    uint32_t object = world.host.PlayerNetworkId(1);

    world.host.PushClient(1, RequestOwnership(object, 7));
    world.host.Update();
    std::vector<Forwarded> sent = world.host.PopForwarded();
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(sent[0].Type(), Type::OwnerChanged);
    EXPECT_TRUE(sent[0].playerIds.empty());
    EXPECT_EQ(sent[0].Reader().As<Wire::OwnerChanged>()->owner_id(), 1u);
    ASSERT_EQ(sent[1].Type(), Type::OwnershipResult);
    EXPECT_EQ(sent[1].playerIds, std::vector<uint32_t>{1});
    EXPECT_TRUE(sent[1].Reader().As<Wire::OwnershipResult>()->granted());
    EXPECT_EQ(sent[1].Reader().As<Wire::OwnershipResult>()->request_id(), 7u);

    // Another player is refused, and cannot clear what it does not own.
    world.host.PushClient(2, RequestOwnership(object, 8));
    world.host.PushClient(2, ClearOwnership(object));
    world.host.Update();
    sent = world.host.PopForwarded();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].playerIds, std::vector<uint32_t>{2});
    EXPECT_FALSE(sent[0].Reader().As<Wire::OwnershipResult>()->granted());

    world.host.PushClient(1, ClearOwnership(object));
    world.host.Update();
    sent = world.host.PopForwarded();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(Has(sent[0].Reader().As<Wire::OwnerChanged>(), Wire::OwnerChanged::VT_OWNER_ID));

    // Spectators and unknown ids own nothing; unknown objects answer nothing.
    world.host.Push(PlayerJoined(9, Spectator()));
    world.host.Update();
    world.host.Pop();
    world.host.PushClient(9, RequestOwnership(object, 1));
    world.host.PushClient(77, RequestOwnership(object, 1));
    world.host.PushClient(1, RequestOwnership(0xABCDEF, 1));
    world.host.Update();
    EXPECT_TRUE(world.host.Pop().empty());
}

TEST(ServerMessages, RemoteInvokeRunsForPlayersAndAnswersTheCallerOnly)
{
    World world;
    world.host.Push(PlayerJoined(9, Spectator()));
    world.host.Update();
    world.host.Pop();
    ASSERT_TRUE(world.host.Run(R"(
        rf = RemoteFunction.new("Ping")
        calls = 0
        rf.OnInvokeServer = function(player, ...) calls = calls + 1 return player.id * 10 end
    )"));
    uint32_t id = world.host.Number("rf.networkId");
    ASSERT_NE(id, 0u);

    world.host.PushClient(2, RemoteInvoke(5, id));
    world.host.PushClient(9, RemoteInvoke(6, id)); // a spectator
    world.host.PushClient(77, RemoteInvoke(7, id)); // nobody
    world.host.PushClient(1, RemoteInvoke(8, id + 1)); // no such function
    world.host.Update();
    std::vector<Forwarded> sent = world.host.PopForwarded();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].playerIds, std::vector<uint32_t>{2});
    const auto* result = sent[0].Reader().As<Wire::RemoteResult>();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->request_id(), 5u);
    EXPECT_TRUE(world.host.Run("assert(calls == 1)"));
}

TEST(ServerMessages, RemoteResultIsTakenOnlyFromThePlayerCalled)
{
    World world;
    ASSERT_TRUE(world.host.Run(R"(
        rf = RemoteFunction.new("Ask")
        answers = 0
    )"));
    uint32_t id = world.host.Number("rf.networkId");
    // The call goes out to player 2 through the script API.
    world.host.Push(PlayerJoined(3));
    ASSERT_TRUE(world.host.Run(R"(
        server.PlayerConnected:Connect(function(player)
            rf:InvokeClient(player, function() answers = answers + 1 end)
        end)
    )"));
    world.host.Update();
    uint32_t requestId = 0;
    for (const Forwarded& item : world.host.PopForwarded())
    {
        if (item.Type() == Type::RemoteInvoke)
        {
            EXPECT_EQ(item.playerIds, std::vector<uint32_t>{3});
            requestId = item.Reader().As<Wire::RemoteInvoke>()->request_id();
        }
    }
    ASSERT_NE(requestId, 0u);
    world.host.PushClient(1, RemoteResult(requestId, id)); // forged by another player
    world.host.PushClient(77, RemoteResult(requestId, id)); // by nobody
    world.host.Update();
    EXPECT_TRUE(world.host.Run("assert(answers == 0)"));
    world.host.PushClient(3, RemoteResult(requestId, id));
    world.host.PushClient(3, RemoteResult(requestId, id)); // answered already
    world.host.Update();
    EXPECT_TRUE(world.host.Run("assert(answers == 1)"));
}

// A player that leaves can never answer the calls it still owes, and one that rejoins
// is a new connection: the calls go with the leaver, their callbacks released and never
// run, while the calls owed by the players who stay are still answered.
TEST(ServerMessages, ALeaverTakesTheCallsItOwesAlongUnanswered)
{
    World world({1, 2, 3});
    ASSERT_TRUE(world.host.Run(R"(
        rf = RemoteFunction.new("Ask")
        weak = setmetatable({}, {__mode = "v"})
        ran = 0
        for _, player in game.players do
            if player.id == 3 then gone = player end
            if player.id == 2 then stays = player end
        end
        function call(player, key)
            -- It names its key: a closure with no upvalue is shared, and never collected.
            local callback = function() ran += 1 return key end
            weak[key] = callback
            rf:InvokeClient(player, "hi", callback)
        end
        call(gone, "a")
        call(gone, "b")
        rf:InvokeClient(gone, "no callback")
        call(stays, "kept")
    )"));
    uint32_t networkId = world.host.Number("rf.networkId");
    std::vector<uint32_t> owedByLeaver;
    uint32_t owedByStayer = 0;
    for (const Forwarded& item : world.host.PopForwarded())
    {
        ASSERT_EQ(item.Type(), Type::RemoteInvoke);
        uint32_t requestId = item.Reader().As<Wire::RemoteInvoke>()->request_id();
        if (item.playerIds == std::vector<uint32_t>{3})
            owedByLeaver.push_back(requestId);
        else
            owedByStayer = requestId;
    }
    ASSERT_EQ(owedByLeaver.size(), 3u);
    ASSERT_NE(owedByStayer, 0u);

    world.host.Push(PlayerLeft(3));
    world.host.Update();
    world.host.Pop();
    qv_Game_Collect(world.host.Game());
    EXPECT_TRUE(world.host.Run(R"(assert(weak.a == nil and weak.b == nil and weak.kept ~= nil))"));

    // A script that still holds the leaver calls it: nothing goes out, nothing is kept.
    ASSERT_TRUE(world.host.Run(R"(call(gone, "late"))"));
    EXPECT_TRUE(world.host.PopForwarded().empty());
    qv_Game_Collect(world.host.Game());
    EXPECT_TRUE(world.host.Run(R"(assert(weak.late == nil))"));

    // Back under the same id, the player answers the old calls: nothing runs.
    world.host.Push(PlayerJoined(3));
    for (uint32_t requestId : owedByLeaver)
        world.host.PushClient(3, RemoteResult(requestId, networkId));
    world.host.PushClient(2, RemoteResult(owedByStayer, networkId));
    world.host.Update();
    EXPECT_TRUE(world.host.Run("assert(ran == 1, ran)"));
}

// Request ids are 32-bit on the wire, and a long-lived world wraps its counter: the next
// id then passes over 0 and over every call still pending, so each answer runs its own
// call's callback and no other.
TEST(ServerMessages, AWrappedRequestCounterSkipsZeroAndTheCallsStillPending)
{
    World world({1});
    ASSERT_TRUE(world.host.Run(R"(
        rf = RemoteFunction.new("Ask")
        answers = {}
        function call(key)
            rf:InvokeClient(game.players[1], key, function() table.insert(answers, key) end)
        end
    )"));
    uint32_t networkId = world.host.Number("rf.networkId");
    auto calls = [&](const std::string& keys) {
        world.host.Run("for _, key in {" + keys + "} do call(key) end");
        std::vector<uint32_t> ids;
        for (const Forwarded& item : world.host.PopForwarded())
            ids.push_back(item.Reader().As<Wire::RemoteInvoke>()->request_id());
        return ids;
    };
    Game& game = *world.host.Game();
    game.Pending().SetNextRequestId(0xFFFFFFFEu);
    // "held" is never answered before the counter comes round again.
    std::vector<uint32_t> first = calls(R"("held", "last", "wrapped")");
    ASSERT_EQ(first, (std::vector<uint32_t>{0xFFFFFFFEu, 0xFFFFFFFFu, 1u}));
    world.host.PushClient(1, RemoteResult(0xFFFFFFFFu, networkId));
    world.host.Update();

    game.Pending().SetNextRequestId(0xFFFFFFFEu);
    std::vector<uint32_t> second = calls(R"("again", "after")");
    // The held call keeps its id; 0 and the pending 1 are passed over.
    ASSERT_EQ(second, (std::vector<uint32_t>{0xFFFFFFFFu, 2u}));
    for (uint32_t requestId : {0xFFFFFFFFu, 0xFFFFFFFEu, 2u, 1u})
        world.host.PushClient(1, RemoteResult(requestId, networkId));
    world.host.Update();
    EXPECT_TRUE(world.host.Run(R"(
        assert(table.concat(answers, " ") == "last again held after wrapped", table.concat(answers, " "))
    )"));
    EXPECT_EQ(game.Pending().Count(), 0u);
}

TEST(ServerMessages, ServerEventsReachTheConnectionsWithTheSenderOrNil)
{
    World world;
    world.host.Push(PlayerJoined(9, Spectator()));
    world.host.Update();
    ASSERT_TRUE(world.host.Run(R"(
        ev = Event.new("Shout")
        senders = {}
        ev:Connect(function(player) table.insert(senders, player and player.id or "nil") end)
    )"));
    uint32_t id = world.host.Number("ev.networkId");
    world.host.PushClient(2, ServerEventFired(id));
    world.host.PushClient(9, ServerEventFired(id));
    // A client may not fire a server-to-client event.
    world.host.PushClient(1, EventFiredMessage(id));
    world.host.Update();
    EXPECT_TRUE(world.host.Run(R"(assert(#senders == 2 and senders[1] == 2 and senders[2] == "nil"))"));
}

// A client's literal nested deeper than the smallest thread a host may call from can
// parse (a chain of generic function types, which Luau's parser recurses into before the
// reader knows it is no literal) reads as nil there, with the value stream's one line for
// its unread literals; the values after it, the messages after it and the server's next
// update are handled as ever.
TEST(ServerMessages, ALiteralTooDeepForTheStackReadsAsNilAndTheServerGoesOn)
{
    World world;
    ASSERT_TRUE(world.host.Run(R"(
        ev = Event.new("Shout")
        got = {}
        ev:Connect(function(player, value, after) table.insert(got, {player.id, value, after}) end)
    )"));
    uint32_t id = world.host.Number("ev.networkId");
    std::string text = "(1 :: ";
    for (int i = 0; i < 200; ++i)
        text += "<U...>() -> ";
    text += "number)";
    std::vector<uint8_t> args = {uint8_t(LuaSerializer::Literal), uint8_t(text.size() & 0xff), uint8_t(text.size() >> 8)};
    args.insert(args.end(), text.begin(), text.end());
    args.push_back(uint8_t(LuaSerializer::True));
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    Bytes fired = FinishGameMessageBytes(builder, Wire::CreateServerEventFired(builder, id, builder.CreateVector(args)));
    ServerLog().clear();
    world.host.PushClient(2, fired);
    world.host.PushClient(2, TimeSyncRequest(1));
    HostThread smallest(256 * 1024);
    smallest.Run([&] { world.host.Update(); });
    EXPECT_TRUE(world.host.Run(R"(assert(#got == 1 and got[1][1] == 2 and got[1][2] == nil and got[1][3] == true))"));
    EXPECT_TRUE(LogContains("LuaSerializer::Deserialize: 1 literals not read"));
    std::vector<Forwarded> sent = world.host.PopForwarded();
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const Forwarded& item) { return item.Type() == Type::TimeSync; }));

    world.host.PushClient(2, fired);
    smallest.Run([&] { world.host.Update(); });
    EXPECT_TRUE(world.host.Run(R"(assert(#got == 2 and got[2][3] == true))"));
}

TEST(ServerMessages, DebugReportsGoOnlyToAPlayerWithThePermission)
{
    World world({1, 2}, {Server::kDebugPermission});
    world.host.PushClient(2, DebugRequest(1)); // no permission
    world.host.PushClient(1, DebugRequest(2));
    world.host.Update();
    std::vector<Forwarded> sent = world.host.PopForwarded();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Type(), Type::DebugResponse);
    EXPECT_EQ(sent[0].playerIds, std::vector<uint32_t>{1});
}

TEST(ServerMessages, MatchmakingPriorityIsClampedAndSentOnlyWhenItChanges)
{
    World world(std::vector<uint32_t>{});
    struct Step
    {
        const char* value;
        bool sent;
        float priority;
    };
    const Step steps[] = {{"1.5", false, 0}, {"0.25", true, 0.25f}, {"0.25", false, 0}, {"-3", true, 0},
                          {"0/0", true, 1}};
    for (const Step& step : steps)
    {
        ASSERT_TRUE(world.host.Run(std::string("server.SetMatchMakingPriority(") + step.value + ")"));
        std::vector<Bytes> queued = world.host.Pop();
        ASSERT_EQ(queued.size(), step.sent ? 1u : 0u) << step.value;
        if (!step.sent)
            continue;
        EnvelopeReader reader(queued[0]);
        const auto* envelope = reader.As<Wire::MatchmakingPriorityEnvelope>();
        ASSERT_NE(envelope, nullptr);
        EXPECT_EQ(envelope->priority(), step.priority);
        EXPECT_EQ(Has(envelope, Wire::MatchmakingPriorityEnvelope::VT_PRIORITY), step.priority != 0);
    }
    EXPECT_TRUE(world.host.Run("assert(server.GetMatchMakingPriority() == 1)"));
}

} // namespace
} // namespace Quorvale::Test
