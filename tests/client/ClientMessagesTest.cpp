// What a client does with each game message its server sends, and when the host sees it:
// real message bytes pushed through qv_Game_PushMessage, script listeners in real
// sandboxes, and what reaches the host's message callback.
#include "tests/client/ClientHost.h"
#include "tests/server/ServerHost.h"

#include "client/GameClient.h"
#include "game/core/Game.h"
#include "game/network/Value.h"
#include "game/streams/LuaSerializer.h"
#include "schema/WireBuilder.h"

#include <lualib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace Quorvale::Test {
namespace {

using T = MessageType;

constexpr uint32_t kScriptId = 0x500;

// A script of scene 7 that writes every player it is told of into hub.
const char* kListener = R"(
    game.PlayerConnected:Connect(function(p) table.insert(hub, 'in:' .. p.id .. ':' .. tostring(p.isLocal)) end)
    game.PlayerDisconnected:Connect(function(p) table.insert(hub, 'out:' .. p.id) end)
)";

std::string Seen(ClientHost& host)
{
    return host.Eval("table.concat(hub, ' ')");
}

TEST(ClientMessages, WelcomeMakesTheLocalPlayerBeforeTheHostSeesItThenReplaysItsEntries)
{
    ClientHost host;
    host.AddScript(kScriptId, 7, kListener);
    host.Push(WelcomeMessage(5, {PlayerJoinedMessage(5), PlayerJoinedMessage(6)}));
    host.Update(1.0);

    EXPECT_EQ(host.Types(), (std::vector<T>{T::Welcome, T::PlayerJoined, T::PlayerJoined, T::TimeSyncRequest}));
    EXPECT_EQ(host.localPlayerFoundDuringWelcome, std::vector<bool>{true});
    // The local player is announced by the replay of its own PlayerJoined, not before.
    EXPECT_EQ(Seen(host), "in:5:true in:6:false");
    EXPECT_EQ(host.Eval("game.localPlayer.id"), "5");
    EXPECT_EQ(host.Eval("#game.players"), "2");
    const auto* request = GameMessageReader(host.received[3]).As<Wire::TimeSyncRequest>();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->client_time(), 1.0);
    EXPECT_TRUE(host.Errors().empty());
}

TEST(ClientMessages, ASpectatorsWelcomeMakesNoLocalPlayerButStillReplaysAndSyncs)
{
    ClientHost host;
    host.AddScript(kScriptId, 7, kListener);
    host.Push(WelcomeMessage(9, {PlayerJoinedMessage(6)}, true));
    host.Update();
    EXPECT_EQ(host.Types(), (std::vector<T>{T::Welcome, T::PlayerJoined, T::TimeSyncRequest}));
    EXPECT_EQ(host.Eval("game.localPlayer"), "nil");
    EXPECT_EQ(Seen(host), "in:6:false");
    EXPECT_EQ(dynamic_cast<Client::GameClient*>(&host.ClientGame())->GetLocalPlayerId(), 9u);
    EXPECT_TRUE(host.Errors().empty());
}

// A Welcome whose first entry cannot be the local player's join: no local player, an
// error for the host, and otherwise the Welcome goes on as a spectator's would.
TEST(ClientMessages, AWelcomeWithoutTheLocalPlayersJoinMakesNoLocalPlayer)
{
    struct Case
    {
        const char* name;
        Bytes welcome;
        std::vector<T> expected;
    };
    Bytes garbage{1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<Case> cases = {
        {"no list", WelcomeMessage(5, {}, false, false), {T::Welcome, T::TimeSyncRequest}},
        {"empty list", WelcomeMessage(5, {}), {T::Welcome, T::TimeSyncRequest}},
        {"wrong type", WelcomeMessage(5, {SpectatorCountMessage(2), PlayerJoinedMessage(6)}),
         {T::Welcome, T::SpectatorCount, T::PlayerJoined, T::TimeSyncRequest}},
        {"no message", WelcomeMessage(5, {garbage, PlayerJoinedMessage(6)}),
         {T::Welcome, T::PlayerJoined, T::TimeSyncRequest}},
    };
    for (const Case& item : cases)
    {
        SCOPED_TRACE(item.name);
        ClientHost host;
        host.Push(item.welcome);
        host.Update();
        EXPECT_EQ(host.Types(), item.expected);
        EXPECT_EQ(host.Eval("game.localPlayer"), "nil");
        EXPECT_TRUE(host.ErrorContains(Client::kWelcomeWithoutLocalPlayer));
    }
}

TEST(ClientMessages, AKnownPlayerJoiningAgainIsAnnouncedAgainAsTheSameObject)
{
    ClientHost host;
    host.AddScript(kScriptId, 7, R"(
        game.PlayerConnected:Connect(function(p)
            table.insert(hub, tostring(hub.first == nil or rawequal(hub.first, p)))
            hub.first = p
        end)
    )");
    host.Push(PlayerJoinedMessage(6));
    host.Push(PlayerJoinedMessage(6, "renamed"));
    host.Update();
    EXPECT_EQ(host.Types(), (std::vector<T>{T::PlayerJoined, T::PlayerJoined}));
    EXPECT_EQ(Seen(host), "true true");
    EXPECT_EQ(host.Eval("#game.players"), "1");
    EXPECT_EQ(host.Eval("hub.first.name"), "name6");
}

TEST(ClientMessages, APlayerLeavingIsAnnouncedThenRemovedAndStaysDisconnected)
{
    ClientHost host;
    host.AddScript(kScriptId, 7, kListener);
    host.Push(PlayerJoinedMessage(6));
    host.Update();
    ASSERT_TRUE(host.Run("hub.held = game.players[1]"));
    host.Take();
    host.Push(PlayerLeftMessage(6));
    host.Push(PlayerLeftMessage(77));
    host.Update();
    EXPECT_EQ(host.Types(), (std::vector<T>{T::PlayerLeft, T::PlayerLeft}));
    EXPECT_EQ(Seen(host), "in:6:false out:6");
    EXPECT_EQ(host.Eval("#game.players"), "0");
    EXPECT_EQ(host.Eval("hub.held.isDisconnected"), "true");
}

// A player that left can never change character again: what scripts connected to its
// CharacterChanged goes, and with it what kept the player alive (the usual connection
// names the player it watches). A script that still holds it keeps it, disconnected.
TEST(ClientMessages, APlayerWhoLeftIsNotKeptByItsOwnConnections)
{
    ClientHost host;
    host.AddScript(kScriptId, 7, R"(
        hub.weak = setmetatable({}, {__mode = "v"})
        game.PlayerConnected:Connect(function(p)
            hub.weak[p.id] = p
            p.CharacterChanged:Connect(function(_, c) print(p.name, c) end)
        end)
    )");
    for (uint32_t id : {6, 8, 9})
        host.Push(PlayerJoinedMessage(id));
    host.Update();
    ASSERT_TRUE(host.Run("hub.held = hub.weak[9]"));
    host.Push(PlayerLeftMessage(6));
    host.Push(PlayerLeftMessage(9));
    host.Update();
    qv_Game_Collect(host.game);
    EXPECT_EQ(host.Eval("hub.weak[6] == nil and hub.weak[8] ~= nil and hub.weak[9] == hub.held"), "true");
    EXPECT_EQ(host.Eval("hub.held.isDisconnected"), "true");
    // The one who stays still hears of its character.
    host.AddObject("crate", 0x700);
    host.Push(CharacterChangedMessage(8, 0x700));
    host.Update();
    EXPECT_EQ(host.Eval("game.players[1].character.networkId"), "1792");
    EXPECT_TRUE(host.Errors().empty());
}

// After the host has seen a scene's state, the scripts of that scene alone meet every
// player present; then the state's entries are replayed.
TEST(ClientMessages, SceneStateAnnouncesThePlayersToThatScenesScriptsAfterTheHost)
{
    ClientHost host;
    host.Push(PlayerJoinedMessage(6));
    host.Update();
    host.AddScript(0x501, 3, "game.PlayerConnected:Connect(function(p) table.insert(hub, 'three:' .. p.id) end)");
    host.AddScript(0x502, 4, "game.PlayerConnected:Connect(function(p) table.insert(hub, 'four:' .. p.id) end)");
    host.Take();
    host.Push(SceneStateMessage(3, {PlayerJoinedMessage(8)}));
    host.Update();
    EXPECT_EQ(host.Types(), (std::vector<T>{T::SceneState, T::PlayerJoined}));
    EXPECT_EQ(Seen(host), "three:6 three:8 four:8");
}

TEST(ClientMessages, ASceneStateWithoutItsListReachesTheHostAndDoesNothingMore)
{
    ClientHost host;
    host.Push(PlayerJoinedMessage(6));
    host.AddScript(0x501, 3, "game.PlayerConnected:Connect(function(p) table.insert(hub, 'three:' .. p.id) end)");
    host.Push(SceneStateMessage(3, {}, false));
    host.Update();
    EXPECT_EQ(host.Types(), (std::vector<T>{T::PlayerJoined, T::SceneState}));
    EXPECT_EQ(Seen(host), "three:6");
}

TEST(ClientMessages, EventFiredRunsTheEventsConnectionsBeforeTheHostSeesIt)
{
    ClientHost host;
    auto script = host.AddScript(kScriptId, 7, R"(
        hub.ev = Event.new('ping')
        hub.ev:Connect(function(...)
            local parts = {}
            for i = 1, select('#', ...) do parts[i] = tostring((select(i, ...))) end
            table.insert(hub, table.concat(parts, '/'))
        end)
    )");
    uint32_t id = uint32_t(std::stoul(host.Eval("hub.ev.networkId")));
    ASSERT_NE(id, 0u);
    Bytes args = host.Values("1, 'two', true");
    Bytes none;
    host.Push(EventFiredMessage(id, &args));
    // Absent arguments: the server always writes them, so this one is skipped.
    host.Push(EventFiredMessage(id, nullptr));
    // An event never announced: nothing runs.
    host.Push(EventFiredMessage(id + 1, &args));
    host.Push(EventFiredMessage(id, &none));
    host.Update();
    EXPECT_EQ(host.Types(), (std::vector<T>{T::EventFired, T::EventFired, T::EventFired, T::EventFired}));
    EXPECT_EQ(host.Eval("#hub"), "2");
    EXPECT_EQ(host.Eval("hub[1]"), "1/two/true");
    EXPECT_EQ(host.Eval("hub[2]"), "");
    EXPECT_TRUE(host.Errors().empty());
}

TEST(ClientMessages, RemoteInvokeAnswersWithAllTheHandlersResultsAndLeavesTheStack)
{
    ClientHost host;
    host.AddScript(kScriptId, 7, R"(
        hub.rf = RemoteFunction.new('ask')
        hub.rf.OnInvokeClient = function(a, b) return (a or 0) + 1, b end
    )");
    uint32_t id = uint32_t(std::stoul(host.Eval("hub.rf.networkId")));
    int top = lua_gettop(host.L);
    host.Push(RemoteInvokeMessage(41, id, host.Values("2, 'x'")));
    // Absent arguments are no arguments: peers leave an empty list out.
    host.Push(RemoteInvokeMessage(42, id, {}));
    // A function never announced gets no answer.
    host.Push(RemoteInvokeMessage(43, id + 1, {}));
    host.Update();
    EXPECT_EQ(lua_gettop(host.L), top);
    ASSERT_EQ(host.Types(), (std::vector<T>{T::RemoteResult, T::RemoteResult}));

    std::vector<std::pair<uint32_t, std::string>> answers;
    for (const Bytes& bytes : host.received)
    {
        GameMessageReader reader(bytes);
        const auto* result = reader.As<Wire::RemoteResult>();
        EXPECT_EQ(result->network_id(), id);
        int before = lua_gettop(host.L);
        int count = result->results() ? LuaSerializer::Deserialize(host.L, result->results()->data(),
                                                                     result->results()->size())
                                      : 0;
        std::string values;
        for (int i = before + 1; i <= before + count; ++i)
            values += (lua_isnil(host.L, i) ? std::string("nil") : std::string(luaL_tolstring(host.L, i, nullptr))) + ";";
        lua_settop(host.L, before);
        answers.push_back({result->request_id(), values});
    }
    EXPECT_EQ(answers[0], (std::pair<uint32_t, std::string>{41, "3;x;"}));
    EXPECT_EQ(answers[1], (std::pair<uint32_t, std::string>{42, "1;nil;"}));
}

// A value update is the value's own table; another client's value of the same script
// writes one here.
TEST(ClientMessages, ValueChangedAppliesToTheValueOfItsIdOnly)
{
    const char* script = R"(
        hub.score = IntValue.new('score', 0)
        hub.score.Changed:Connect(function(v) table.insert(hub, v) end)
    )";
    ClientHost host;
    ClientHost writer;
    host.AddScript(kScriptId, 7, script);
    writer.AddScript(kScriptId, 7, script);
    writer.AddScript(kScriptId + 1, 7, "hub.other = IntValue.new('other', 0) hub.other.value = 5");
    ASSERT_TRUE(writer.Run("hub.score.value = 9"));
    for (const char* name : {"hub.score", "hub.other"})
    {
        uint32_t id = uint32_t(std::stoul(writer.Eval(std::string(name) + ".networkId")));
        std::shared_ptr<Value> value = writer.ClientGame().GetRegistry()->FindValue(id);
        ASSERT_NE(value, nullptr);
        flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
        host.Push(FinishGameMessageBytes(builder, value->Serialize(builder)));
    }
    host.Update();
    EXPECT_EQ(host.Types(), (std::vector<T>{T::ValueChanged, T::ValueChanged}));
    EXPECT_EQ(host.Eval("hub.score.value"), "9");
    EXPECT_EQ(Seen(host), "9");
    EXPECT_TRUE(host.Errors().empty());
}

TEST(ClientMessages, OwnerChangedAndCharacterChangedApplyAfterTheirOrder)
{
    ClientHost host;
    host.AddObject("crate", 0x700);
    host.Push(PlayerJoinedMessage(6));
    host.Update();
    host.AddScript(kScriptId, 7, R"(
        local p = game.players[1]
        p.CharacterChanged:Connect(function(_, c) table.insert(hub, 'character:' .. tostring(c and c.networkId)) end)
    )");
    host.Take();
    host.Push(OwnerChangedMessage(0x700, 6));
    host.Push(OwnerChangedMessage(0x701, 6));
    host.Push(CharacterChangedMessage(6, 0x700));
    host.Push(CharacterChangedMessage(77, 0x700));
    host.Update();
    EXPECT_EQ(host.Types(),
              (std::vector<T>{T::OwnerChanged, T::OwnerChanged, T::CharacterChanged, T::CharacterChanged}));
    EXPECT_EQ(host.Eval("crate.owner and crate.owner.id"), "6");
    EXPECT_EQ(Seen(host), "character:1792");
    EXPECT_EQ(host.Eval("game.players[1].character.networkId"), "1792");
}

TEST(ClientMessages, TimeSyncFeedsTheServerClockEstimateThenReachesTheHost)
{
    ClientHost host;
    ClientHost unsynced;
    for (ClientHost* client : {&host, &unsynced})
        client->Update(10.0);
    host.Push(TimeSyncMessage(50.0, 10.0));
    for (ClientHost* client : {&host, &unsynced})
        client->Update(10.2);
    EXPECT_EQ(host.Types(), std::vector<T>{T::TimeSync});
    for (ClientHost* client : {&host, &unsynced})
        client->Update(10.4);
    EXPECT_GT(host.ClientGame().Time().serverTime, unsynced.ClientGame().Time().serverTime + 10.0);
}

// Every request is answered, a kind the game does not know without a reply table.
TEST(ClientMessages, ADebugRequestIsAnsweredToTheHostInTheNextUpdate)
{
    for (uint8_t kind : {2, 9})
    {
        SCOPED_TRACE(int(kind));
        ClientHost host;
        host.Push(DebugRequest(kind));
        host.Update();
        EXPECT_TRUE(host.received.empty());
        host.Update();
        ASSERT_EQ(host.received.size(), 1u);
        GameMessageReader answer(host.received[0]);
        EXPECT_EQ(answer.DeclaredType(), T::DebugResponse);
        EXPECT_EQ(answer.As<Wire::DebugReply>() != nullptr, kind == 2);
    }
}

TEST(ClientMessages, AMessageTheClientDoesNotHandleReachesTheHostUnchangedOnce)
{
    ClientHost host;
    Bytes count = SpectatorCountMessage(3);
    host.Push(count);
    host.Update();
    ASSERT_EQ(host.received.size(), 1u);
    EXPECT_EQ(host.received[0], count);
}

// Hostile or damaged bytes cost only themselves: nothing reaches the host for them, an
// error is logged, and the messages after them are handled.
TEST(ClientMessages, MessagesThatDoNotVerifyAreDroppedAndTheNextOneFollows)
{
    Bytes joined = PlayerJoinedMessage(6);
    Bytes truncated(joined.begin(), joined.begin() + long(joined.size() / 2));
    // Nested deeper than any reader follows: the innermost entries are dropped.
    Bytes deep = PlayerJoinedMessage(7);
    for (int level = 0; level < kMaxMessageNesting + 2; ++level)
        deep = SceneStateMessage(1, {deep});
    struct Case
    {
        const char* name;
        Bytes message;
        size_t passedOn;
    };
    std::vector<Case> cases = {
        {"truncated", truncated, 0},
        {"empty", {}, 0},
        {"garbage nested", SceneStateMessage(1, {Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}}), 1},
        {"too deep", deep, size_t(kMaxMessageNesting) + 1},
    };
    for (const Case& item : cases)
    {
        SCOPED_TRACE(item.name);
        ClientHost host;
        host.Push(item.message);
        host.Push(PlayerJoinedMessage(8));
        host.Update();
        std::vector<T> types = host.Types();
        ASSERT_EQ(types.size(), item.passedOn + 1);
        EXPECT_EQ(types.back(), T::PlayerJoined);
        EXPECT_TRUE(host.ErrorContains(Client::kDroppedServerMessage));
        EXPECT_EQ(host.Eval("#game.players"), "1");
    }
}

// Entries that share their bytes replay as fan-out to the power of the depth: the budget
// of the top-level message stops that, logs it once, and the next message follows.
TEST(ClientMessages, NestedEntriesThatShareTheirBytesStopAtTheMessagesBudget)
{
    for (int depth : {2, 8, 12})
    {
        SCOPED_TRACE(depth);
        Bytes hostile = SharedEntriesMessage(10, depth);
        ClientHost host;
        host.Push(hostile);
        host.Push(PlayerJoinedMessage(8));
        host.Update();
        std::vector<Bytes> received = host.Take();
        ASSERT_GE(received.size(), 2u);
        EXPECT_EQ(received.front(), hostile);
        EXPECT_EQ(TypeOf(received.back()), T::PlayerJoined);
        // At each depth the nested messages handled add up to the message's size at most.
        size_t nestedBytes = 0;
        for (size_t index = 1; index + 1 < received.size(); ++index)
            nestedBytes += received[index].size();
        EXPECT_LE(nestedBytes, size_t(kMaxMessageNesting) * hostile.size());
        EXPECT_LT(received.size(), 200u);
        std::vector<std::string> errors = host.Errors();
        EXPECT_EQ(std::count(errors.begin(), errors.end(), Client::kNestedBudgetSpent), 1);
    }
}

// Entries that do not share their bytes always fit: a Welcome's state with a SceneState
// of its own is replayed whole.
TEST(ClientMessages, HonestNestedEntriesAreReplayedWhole)
{
    std::vector<Bytes> players;
    for (uint32_t id = 10; id < 20; ++id)
        players.push_back(PlayerJoinedMessage(id));
    Bytes scene = SceneStateMessage(3, players);
    ClientHost host;
    host.Push(WelcomeMessage(5, {PlayerJoinedMessage(5), scene, scene, PlayerJoinedMessage(6)}));
    host.Update();
    EXPECT_EQ(host.Types().size(), 1 + 1 + 2 * 11 + 1 + 1u);
    EXPECT_EQ(host.Eval("#game.players"), "12");
    EXPECT_TRUE(host.Errors().empty());
}

// The type byte chooses the handler even when the member table is absent; its fields
// read as the schema's defaults. A Welcome reaches the host only from its handling, a
// remote call or result never, a debug request as its answer in the next update.
TEST(ClientMessages, AMessageWithoutItsTableIsHandledByItsTypeByte)
{
    struct Case
    {
        T type;
        std::vector<T> first;
        std::vector<T> next;
        const char* error;
    };
    const Case cases[] = {
        {T::Welcome, {T::Welcome, T::TimeSyncRequest}, {}, Client::kWelcomeWithoutLocalPlayer},
        {T::RemoteInvoke, {}, {}, nullptr},
        {T::RemoteResult, {}, {}, nullptr},
        {T::DebugRequest, {}, {T::DebugResponse}, nullptr},
        {T::PlayerLeft, {T::PlayerLeft}, {}, nullptr},
    };
    for (const Case& item : cases)
    {
        SCOPED_TRACE(int(item.type));
        ClientHost host;
        host.AddScript(kScriptId, 7, "hub.rf = RemoteFunction.new('ask') hub.rf.OnInvokeClient = function() end");
        Bytes message = TablelessMessage(item.type);
        host.Push(message);
        host.Update();
        EXPECT_EQ(host.Types(), item.first);
        host.Take();
        host.Update();
        // The answer to a request of kind 0 is a DebugResponse without a reply table.
        EXPECT_EQ(host.Types(), item.next);
        if (item.error != nullptr)
            EXPECT_TRUE(host.ErrorContains(item.error));
        else
            EXPECT_TRUE(host.Errors().empty());
        EXPECT_EQ(host.Eval("game.localPlayer"), "nil");
    }
}

// Only entry 0 joining the Welcome's own player makes the local player, and a client has
// one: a later Welcome is ignored.
TEST(ClientMessages, OnlyTheWelcomesOwnPlayerBecomesLocalAndOnlyOnce)
{
    ClientHost host;
    host.AddScript(kScriptId, 7, kListener);
    host.AddObject("crate", 0x700, 5);
    host.Push(WelcomeMessage(5, {PlayerJoinedMessage(6)}));
    host.Update();
    EXPECT_EQ(host.Eval("game.localPlayer"), "nil");
    EXPECT_TRUE(host.ErrorContains(Client::kWelcomeWithoutLocalPlayer));
    EXPECT_EQ(Seen(host), "in:6:false");
    // The object the Welcome's player owns is still the local player's to give up.
    host.Take();
    ASSERT_TRUE(host.Run("crate:ClearOwnership()"));
    EXPECT_EQ(host.Types(), std::vector<T>{T::ClearOwnership});

    ClientHost joined;
    joined.AddScript(kScriptId, 7, kListener);
    joined.Push(WelcomeMessage(5, {PlayerJoinedMessage(5)}));
    joined.Update(1.0);
    joined.Take();
    joined.Push(WelcomeMessage(7, {PlayerJoinedMessage(7), PlayerJoinedMessage(8)}));
    joined.Update(1.1);
    EXPECT_TRUE(joined.received.empty());
    EXPECT_TRUE(joined.ErrorContains(Client::kWelcomeAfterLocalPlayer));
    EXPECT_EQ(joined.Eval("game.localPlayer.id"), "5");
    EXPECT_EQ(joined.Eval("#game.players"), "1");
    EXPECT_EQ(Seen(joined), "in:5:true");
    EXPECT_EQ(dynamic_cast<Client::GameClient&>(joined.ClientGame()).GetLocalPlayerId(), 5u);
}

TEST(ClientMessages, ATimeSyncWhoseTimesAreNotFiniteIsIgnored)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    ClientHost host;
    host.Update(10.0);
    for (auto [server, client] : {std::pair{nan, 10.0}, {inf, 10.0}, {-inf, 10.0}, {50.0, nan}, {50.0, inf}})
        host.Push(TimeSyncMessage(server, client));
    host.Update(10.2);
    EXPECT_EQ(host.Types(), std::vector<T>(5, T::TimeSync));
    EXPECT_EQ(host.Eval("Time.serverTime < 1"), "true");
    host.Push(TimeSyncMessage(50.0, 10.0));
    host.Update(10.4);
    EXPECT_EQ(host.Eval("Time.serverTime > 49 and Time.serverTime < 51"), "true");
}

TEST(ClientMessages, AListenerThatRaisesCostsOnlyItsOwnMessage)
{
    ClientHost host;
    host.AddScript(kScriptId, 7, R"(
        game.PlayerConnected:Connect(function(p) if p.id == 6 then error('boom') end table.insert(hub, p.id) end)
    )");
    host.Push(SceneStateMessage(1, {PlayerJoinedMessage(6), PlayerJoinedMessage(7)}));
    host.Push(PlayerJoinedMessage(8));
    host.Update();
    EXPECT_EQ(Seen(host), "7 8");
    EXPECT_TRUE(host.ErrorContains("boom"));
    EXPECT_EQ(host.Types(), (std::vector<T>{T::SceneState, T::PlayerJoined, T::PlayerJoined, T::PlayerJoined}));
}

} // namespace
} // namespace Quorvale::Test
