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

TEST(ClientMessages, ADebugRequestIsAnsweredToTheHostInTheNextUpdate)
{
    ClientHost host;
    host.Push(DebugRequest(2));
    host.Update();
    EXPECT_TRUE(host.received.empty());
    host.Update();
    EXPECT_EQ(host.Types(), std::vector<T>{T::DebugResponse});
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
