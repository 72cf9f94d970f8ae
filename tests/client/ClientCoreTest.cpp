// The client game itself: creating it, its script API version, the time-sync cadence,
// ownership requests of scripts, its getters, and the host's player and user handles.
#include "tests/client/ClientHost.h"

#include "client/GameClient.h"
#include "game/core/ClientSide.h"
#include "game/core/ObjectRef.h"
#include "game/core/Game.h"
#include "game/network/Player.h"
#include "schema/WireBuilder.h"
#include "script/VM.h"
#include "tests/server/ServerHost.h"
#include "tests/support/AllocationFaults.h"
#include "tests/support/HostThread.h"

#include <gtest/gtest.h>

namespace Quorvale::Test {
namespace {

using T = MessageType;

Client::GameClient& ClientOf(ClientHost& host)
{
    return dynamic_cast<Client::GameClient&>(host.ClientGame());
}

void Welcome(ClientHost& host, uint32_t id, double time)
{
    host.Push(WelcomeMessage(id, {PlayerJoinedMessage(id)}));
    host.Update(time);
    host.Take();
}

TEST(GameClient, ApiVersionComparesMajorThenMinorThenPatch)
{
    ClientHost host;
    Client::GameClient& client = ClientOf(host);
    EXPECT_TRUE(client.IsApiVersionAtLeast(0, 0, 0));
    EXPECT_FALSE(client.IsApiVersionAtLeast(0, 0, 1));
    EXPECT_FALSE(client.IsApiVersionAtLeast(1, 53, 0));

    qv_GameClient_SetAPIVersion(host.L, 1, 60, 3);
    struct Case
    {
        int32_t major, minor, patch;
        bool atLeast;
    };
    const Case cases[] = {
        {1, 60, 3, true}, {1, 60, 0, true}, {1, 53, 9, true}, {0, 99, 99, true},
        {1, 60, 4, false}, {1, 61, 0, false}, {2, 0, 0, false},
    };
    for (const Case& item : cases)
        EXPECT_EQ(client.IsApiVersionAtLeast(item.major, item.minor, item.patch), item.atLeast)
            << item.major << "." << item.minor << "." << item.patch;
}

TEST(GameClient, CreationRefusesWhatAClientCannotBeMadeFrom)
{
    ClientHost host;
    QvGameClientCallbacks full{[](lua_State*, const QvMessageBuffer*) {}, nullptr,
                               [](QvGame*, int64_t) { return false; }};
    QvGameClientCallbacks withoutIsNil = full;
    withoutIsNil.isNilCallback = nullptr;
    QvGameClientCallbacks withoutMessages = full;
    withoutMessages.messageCallback = nullptr;

    EXPECT_EQ(qv_Game_CreateClient(nullptr, &full), nullptr);
    int top = lua_gettop(host.L);
    const QvGameClientCallbacks* refused[] = {nullptr, &withoutIsNil, &withoutMessages};
    for (const QvGameClientCallbacks* callbacks : refused)
        EXPECT_EQ(qv_Game_CreateClient(host.L, callbacks), nullptr);
    EXPECT_EQ(host.Errors().size(), 3u);
    // The VM of host.L belongs to a client already.
    EXPECT_EQ(qv_Game_CreateClient(host.L, &full), nullptr);
    EXPECT_EQ(host.Errors().size(), 4u);
    EXPECT_EQ(lua_gettop(host.L), top);
}

std::vector<std::string> creationLog;

void RecordLog(lua_State*, int32_t level, const char* message, const char*)
{
    if (level == 2)
        creationLog.push_back(message);
}

// A host's state may come too full to set a client up: before the game binds the VM
// (8000 values) or while the script types register (7990). Either way the host gets null,
// a logged cause, and its VM as it gave it: the same stack, no game, room for a client
// once it has made room, and closeable.
TEST(GameClient, AFailedCreationLeavesTheHostsVmAsItWas)
{
    struct Case
    {
        int values;
        const char* cause;
    };
    const Case cases[] = {{8000, kNoStackRoom}, {7990, "stack overflow (registering the client's script types)"}};
    QvGameClientCallbacks callbacks{[](lua_State*, const QvMessageBuffer*) {}, nullptr,
                                    [](QvGame*, int64_t) { return false; }};
    for (const Case& item : cases)
    {
        for (bool closeAfter : {false, true})
        {
            SCOPED_TRACE(std::to_string(item.values) + (closeAfter ? " closed" : " reused"));
            creationLog.clear();
            QvVMOptions options{RecordLog, nullptr, uint8_t(TracebackRun() ? 1 : 0)};
            lua_State* L = qv_Lua_CreateVM(&options);
            int base = lua_gettop(L);
            ASSERT_TRUE(lua_checkstack(L, item.values - base));
            while (lua_gettop(L) < item.values)
                lua_pushinteger(L, lua_gettop(L));

            EXPECT_EQ(qv_Game_CreateClient(L, &callbacks), nullptr);
            EXPECT_EQ(lua_gettop(L), item.values);
            EXPECT_EQ(lua_tointeger(L, -1), item.values - 1);
            EXPECT_EQ(qv_Game_Get(L), nullptr);
            ASSERT_FALSE(creationLog.empty());
            EXPECT_EQ(creationLog.back(), item.cause);
            lua_settop(L, base);
            if (closeAfter)
            {
                delete qv_Lua_FreeVM(L);
                continue;
            }
            QvGame* game = qv_Game_CreateClient(L, &callbacks);
            ASSERT_NE(game, nullptr);
            EXPECT_EQ(qv_Game_Get(L), game);
            QvByteCode* code = qv_Lua_Compile("assert(typeof(Time.time) == 'number' and IntValue ~= nil)");
            size_t errors = creationLog.size();
            qv_Lua_Run(L, code, 0);
            qv_Lua_FreeByteCode(code);
            EXPECT_EQ(creationLog.size(), errors);
            qv_Game_Update(game, 0.1f);
            qv_Game_Destroy(game);
        }
    }
}

// A client made on a stack too small for scripts is refused with the one line every call
// on such a stack logs, and the VM serves a client made on a stack that holds it.
TEST(GameClient, AClientMadeOnAStackTooSmallForScriptsIsRefusedWithItsReason)
{
    QvGameClientCallbacks callbacks{[](lua_State*, const QvMessageBuffer*) {}, nullptr,
                                    [](QvGame*, int64_t) { return false; }};
    creationLog.clear();
    QvVMOptions options{RecordLog, nullptr, uint8_t(TracebackRun() ? 1 : 0)};
    lua_State* L = qv_Lua_CreateVM(&options);
    QvGame* game = nullptr;
    HostThread(Lua::kMinimumNativeStack / 2).Run([&] { game = qv_Game_CreateClient(L, &callbacks); });
    EXPECT_EQ(game, nullptr);
    ASSERT_EQ(creationLog.size(), 1u);
    EXPECT_EQ(creationLog[0].rfind("C stack overflow: the calling thread has ", 0), 0u) << creationLog[0];
    game = qv_Game_CreateClient(L, &callbacks);
    ASSERT_NE(game, nullptr);
    qv_Game_Destroy(game);
}

// Memory may run short anywhere in a client's set-up on a fresh VM: for each request the
// whole set-up makes, one refused (or every one from it on, as in a process that has run
// out) gives null and a logged cause, and leaves the VM to the host as it was: the same
// stack, no game, and room for a client once memory is back. Nothing is left behind
// (LeakSanitizer watches the sanitizer tree).
TEST(GameClient, AClientThatMemoryRunsShortForIsNotMade)
{
    QvGameClientCallbacks callbacks{[](lua_State*, const QvMessageBuffer*) {}, nullptr,
                                    [](QvGame*, int64_t) { return false; }};
    QvVMOptions options{RecordFaultLog, nullptr, uint8_t(TracebackRun() ? 1 : 0)};
    for (Refusal refusal : {Refusal::Once, Refusal::FromThenOn})
    {
        bool refusedByState = false;
        bool refusedByRuntime = false;
        for (uint64_t n = 0;; ++n)
        {
            SCOPED_TRACE("request " + std::to_string(n) + (refusal == Refusal::Once ? " refused" : " on refused"));
            lua_State* L = qv_Lua_CreateVM(&options);
            ASSERT_NE(L, nullptr);
            int top = lua_gettop(L);
            FaultLog().clear();
            QvGame* game = nullptr;
            RefusedBy refused = RefusedBy::Nothing;
            {
                AllocationFault fault(n, refusal);
                game = qv_Game_CreateClient(L, &callbacks);
                refused = fault.Refused();
            }
            if (refused == RefusedBy::Nothing)
            {
                ASSERT_NE(game, nullptr);
                qv_Game_Destroy(game);
                break;
            }
            refusedByState |= refused == RefusedBy::State;
            refusedByRuntime |= refused == RefusedBy::Runtime;
            EXPECT_EQ(game, nullptr);
            EXPECT_EQ(lua_gettop(L), top);
            EXPECT_EQ(qv_Game_Get(L), nullptr);
            // Short in the protected registration, or before or after it: one line says so.
            ASSERT_EQ(FaultLog().size(), 1u);
            const FaultLogLine& cause = FaultLog().back();
            EXPECT_EQ(cause.level, 2);
            EXPECT_EQ(cause.message, Lua::kNotEnoughMemory);
            game = qv_Game_CreateClient(L, &callbacks);
            ASSERT_NE(game, nullptr);
            QvByteCode* code = qv_Lua_Compile("print(typeof(Time.time), tostring(IntValue ~= nil))");
            qv_Lua_Run(L, code, 0);
            qv_Lua_FreeByteCode(code);
            EXPECT_EQ(FaultLog().back().message, "number true");
            qv_Game_Destroy(game);
        }
        // Both ways of taking memory were met, each where it can fail.
        EXPECT_TRUE(refusedByState);
        EXPECT_TRUE(refusedByRuntime);
    }
}

TEST(GameClient, CreatingAClientSwitchesTheLegacyNetworkIdsOff)
{
    qv_GameClient_EnableLegacyNetworkId(true);
    ClientHost first;
    first.AddScript(0x500, 7, "hub.id = Event.new('e').networkId");
    ClientHost legacy;
    qv_GameClient_EnableLegacyNetworkId(true);
    legacy.AddScript(0x500, 7, "hub.id = Event.new('e').networkId");
    qv_GameClient_EnableLegacyNetworkId(false);
    EXPECT_NE(first.Eval("hub.id"), legacy.Eval("hub.id"));
}

TEST(GameClient, TimeSyncRequestsStartWithTheWelcomeAndFollowEveryFiveSeconds)
{
    ClientHost host;
    for (double time : {1.0, 50.0, 200.0})
        host.Update(time);
    EXPECT_TRUE(host.received.empty());

    host.Push(WelcomeMessage(5, {PlayerJoinedMessage(5)}));
    host.Update(210.0);
    EXPECT_EQ(host.Types().back(), T::TimeSyncRequest);
    host.Take();
    host.Update(214.9);
    EXPECT_TRUE(host.received.empty());
    host.Update(215.0);
    ASSERT_EQ(host.Types(), std::vector<T>{T::TimeSyncRequest});
    EXPECT_EQ(GameMessageReader(host.received[0]).As<Wire::TimeSyncRequest>()->client_time(), 215.0);
}

TEST(GameClient, TheClientsGettersShowItsEventsAndItsLocalPlayer)
{
    ClientHost host;
    EXPECT_EQ(host.Eval("game.localPlayer"), "nil");
    EXPECT_EQ(host.Eval("rawequal(game.PlayerConnected, game.PlayerConnected)"), "true");
    EXPECT_EQ(host.Eval("game.PlayerConnected.name .. ',' .. game.PlayerDisconnected.name"),
              "PlayerConnected,PlayerDisconnected");
    EXPECT_EQ(host.Eval("game.networkId"), std::to_string(0xFFFFFFFFu));
    Welcome(host, 5, 1.0);
    EXPECT_EQ(host.Eval("game.localPlayer.isLocal"), "true");
    EXPECT_EQ(host.Eval("rawequal(game.localPlayer, game.players[1])"), "true");
}

// A script asks for an object; only an unowned one is asked for over the network.
TEST(GameClient, RequestOwnershipAsksTheServerOnlyForAnUnownedObject)
{
    ClientHost host;
    Welcome(host, 5, 1.0);
    host.AddObject("free", 0x700);
    host.AddObject("theirs", 0x701, 6);
    host.AddObject("mine", 0x702, 5);
    ASSERT_TRUE(host.Run(R"(
        local function note(o, granted) table.insert(hub, o.networkId .. ':' .. tostring(granted)) end
        theirs:RequestOwnership(note)
        mine:RequestOwnership(note)
        free:RequestOwnership(note)
        free:RequestOwnership()
        free:RequestOwnership(42)
    )"));
    EXPECT_EQ(host.Eval("table.concat(hub, ' ')"), "1793:false 1794:true");
    ASSERT_EQ(host.Types(), (std::vector<T>{T::RequestOwnership, T::RequestOwnership, T::RequestOwnership}));
    std::vector<uint32_t> requestIds;
    for (const Bytes& bytes : host.received)
    {
        const auto* request = GameMessageReader(bytes).As<Wire::RequestOwnership>();
        EXPECT_EQ(request->network_id(), 0x700u);
        EXPECT_NE(request->request_id(), 0u);
        requestIds.push_back(request->request_id());
    }
    EXPECT_NE(requestIds[0], requestIds[1]);

    // The answer runs the callback once; the same id again does nothing.
    host.Push(OwnershipResultMessage(0x700, true, requestIds[0]));
    host.Push(OwnershipResultMessage(0x700, false, requestIds[0]));
    host.Push(OwnershipResultMessage(0x700, true, requestIds[1]));
    host.Update(1.5);
    EXPECT_EQ(host.Eval("table.concat(hub, ' ')"), "1793:false 1794:true 1792:true");
    EXPECT_TRUE(host.Errors().empty());
}

// The host may ask for the VM from inside its message callback: refused only while a
// script of the VM runs (a script's request passed on at once), answered while the
// client handles a message natively (a clock sample passed on after it).
TEST(GameClient, FreeVMInTheMessageCallbackIsRefusedOnlyWhileAScriptRuns)
{
    ClientHost host;
    Welcome(host, 5, 1.0);
    host.AddObject("free", 0x700);
    std::vector<Lua::VM*> answers;
    host.onMessage = [&](lua_State* L, const Bytes&) { answers.push_back(qv_Lua_FreeVM(L)); };

    host.Push(TimeSyncMessage(2.0, 1.0));
    host.Update(1.5);
    ASSERT_EQ(host.Types(), std::vector<T>{T::TimeSync});
    EXPECT_EQ(answers, std::vector<Lua::VM*>{&Lua::VM::FromState(host.L)});
    EXPECT_TRUE(host.log.empty());

    host.Take();
    answers.clear();
    // The refusal changes nothing: the script goes on.
    host.Run("free:RequestOwnership() print('after')");
    ASSERT_EQ(host.Types(), std::vector<T>{T::RequestOwnership});
    EXPECT_EQ(answers, std::vector<Lua::VM*>{nullptr});
    ASSERT_EQ(host.log.size(), 2u);
    EXPECT_EQ(host.log[0].level, 2);
    EXPECT_EQ(host.log[0].message, Lua::kVmIsRunning);
    EXPECT_EQ(host.log[0].hasTrace, TracebackRun());
    EXPECT_EQ(host.log[1].level, 0);
    EXPECT_EQ(host.log[1].message, "after");
}

TEST(GameClient, OwnershipErrorsAndClearingByTheOwnerOnly)
{
    ClientHost host;
    Welcome(host, 5, 1.0);
    host.AddObject("plain", 0);
    host.AddObject("theirs", 0x701, 6);
    host.AddObject("mine", 0x702, 5);
    ASSERT_TRUE(host.Run("theirs:ClearOwnership()"));
    EXPECT_TRUE(host.received.empty());
    ASSERT_TRUE(host.Run("mine:ClearOwnership()"));
    ASSERT_EQ(host.Types(), std::vector<T>{T::ClearOwnership});
    EXPECT_EQ(GameMessageReader(host.received[0]).As<Wire::ClearOwnership>()->network_id(), 0x702u);
    // The owner changes only when the server says so.
    EXPECT_EQ(host.Eval("mine.owner.id"), "5");

    struct Case
    {
        const char* source;
        const char* error;
    };
    const Case cases[] = {
        {"plain:RequestOwnership()", Client::kRequestOwnershipNotNetworked},
        {"plain:ClearOwnership()", Client::kRequestOwnershipNotNetworked},
        {"mine.owner = 5", Client::kOwnerIsReadOnly},
        {"mine.RequestOwnership(3)", "expected 'Object', got nil"},
    };
    for (const Case& item : cases)
    {
        SCOPED_TRACE(item.source);
        host.log.clear();
        EXPECT_FALSE(host.Run(item.source));
        EXPECT_TRUE(host.ErrorContains(item.error));
    }
}

// The one request counter serves remote calls too: an OwnershipResult may not take a
// waiting remote call's callback.
TEST(GameClient, AnOwnershipResultCannotTakeAPendingRemoteCall)
{
    ClientHost host;
    Welcome(host, 5, 1.0);
    host.AddScript(0x500, 7, R"(
        hub.rf = RemoteFunction.new('ask')
        hub.rf:InvokeServer(function(...) table.insert(hub, select('#', ...)) end)
    )");
    ASSERT_EQ(host.Types(), std::vector<T>{T::RemoteInvoke});
    uint32_t requestId = GameMessageReader(host.received[0]).As<Wire::RemoteInvoke>()->request_id();
    host.Push(OwnershipResultMessage(0, true, requestId));
    host.Update(1.5);
    EXPECT_EQ(host.Eval("#hub"), "0");
    EXPECT_TRUE(host.ClientGame().HasPendingCallback(requestId));
}

// Each pending entry knows its kind: a remote function's own ownership request is not
// answered by a RemoteResult with its id, only by an OwnershipResult.
TEST(GameClient, ARemoteResultCannotTakeAPendingOwnershipRequest)
{
    ClientHost host;
    Welcome(host, 5, 1.0);
    host.AddScript(0x500, 7, R"(
        hub.rf = RemoteFunction.new('ask')
        hub.rf:RequestOwnership(function(o, granted) table.insert(hub, tostring(granted)) end)
    )");
    ASSERT_EQ(host.Types(), std::vector<T>{T::RequestOwnership});
    const auto* request = GameMessageReader(host.received[0]).As<Wire::RequestOwnership>();
    uint32_t requestId = request->request_id();
    uint32_t networkId = request->network_id();
    Bytes values = host.Values("'forged'");
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    auto result = Wire::CreateRemoteResult(builder, requestId, networkId, builder.CreateVector(values));
    host.Push(FinishGameMessageBytes(builder, result));
    host.Update(1.5);
    EXPECT_EQ(host.Eval("#hub"), "0");
    EXPECT_TRUE(host.ClientGame().HasPendingCallback(requestId));
    host.Push(OwnershipResultMessage(networkId, true, requestId));
    host.Update(1.6);
    EXPECT_EQ(host.Eval("table.concat(hub, ' ')"), "true");
    EXPECT_TRUE(host.Errors().empty());
}

TEST(GameClient, PlayerHandlesBindTheFirstHostObjectAndAreTheHosts)
{
    ClientHost host;
    Welcome(host, 5, 1.0);
    host.Push(PlayerJoinedMessage(6));
    host.Update(1.1);
    int top = lua_gettop(host.L);
    auto* first = reinterpret_cast<void*>(0x10);
    auto* second = reinterpret_cast<void*>(0x20);
    QvObjectRef* a = qv_GameClient_GetPlayer(host.L, 6, first);
    QvObjectRef* b = qv_GameClient_GetPlayer(host.L, 6, second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->object, b->object);
    EXPECT_EQ(a->object->GetHostObject(), first);
    QvObjectRef* user = qv_GameClient_GetUser(host.L, 6, second);
    ASSERT_NE(user, nullptr);
    EXPECT_STREQ(dynamic_cast<User&>(*user->object).GetName(), "name6");
    EXPECT_EQ(user->object->GetHostObject(), second);
    EXPECT_EQ(qv_GameClient_GetPlayer(host.L, 77, first), nullptr);
    EXPECT_EQ(qv_GameClient_GetUser(host.L, 0, first), nullptr);
    EXPECT_EQ(qv_GameClient_GetPlayer(nullptr, 6, first), nullptr);
    EXPECT_EQ(lua_gettop(host.L), top);
    EXPECT_TRUE(host.Errors().empty());
    host.handles.insert(host.handles.end(), {a, b, user});
}

// The client's exports on a world server's state: refused with the log's error, the stack
// as it was.
TEST(GameClient, ClientExportsOnAWorldServerAreRefused)
{
    ServerLog().clear();
    ServerHost server(ArchiveWorld());
    server.Push(PlayerJoined(1));
    server.Update();
    lua_State* L = server.Game()->MainState();
    int top = lua_gettop(L);
    qv_GameClient_SetAPIVersion(L, 1, 60, 0);
    EXPECT_TRUE(LogContains(kNotSupportedOnServer));
    ServerLog().clear();
    EXPECT_EQ(qv_GameClient_GetPlayer(L, 1, nullptr), nullptr);
    EXPECT_TRUE(LogContains(kNotSupportedOnServer));
    ServerLog().clear();
    EXPECT_EQ(qv_GameClient_GetUser(L, 1, nullptr), nullptr);
    EXPECT_TRUE(LogContains(kNotSupportedOnServer));
    EXPECT_EQ(lua_gettop(L), top);
}

} // namespace
} // namespace Quorvale::Test
