// The game instance: frame order, defer, message queues, pending callbacks, teardown,
// the script type Game and the memory estimate.
#include "tests/support/GameHost.h"

#include "game/core/ObjectChecks.h"
#include "game/core/ObjectRef.h"
#include "game/core/Timer.h"
#include "game/network/Player.h"
#include "game/network/RemoteFunction.h"
#include "game/streams/LuaSerializer.h"
#include "schema/GameMessageReader.h"
#include "schema/WireBuilder.h"
#include "script/Type.h"
#include "script/VM.h"

#include <gtest/gtest.h>

namespace Quorvale::Test {
namespace {

using Strings = std::vector<std::string>;

// Wraps the string's bytes as a size and a pointer into the string's own storage, so the string
// must stay alive until the call that takes the buffer returns; every message text in these tests
// goes through it.
MessageBuffer Buffer(const std::string& text)
{
    return MessageBuffer{int32_t(text.size()), reinterpret_cast<const uint8_t*>(text.data())};
}

// A deferred function runs as the sandbox that deferred it: what it does to its thread
// and its environment's globals stays its own, and one deferred by a sandbox released
// meanwhile is dropped.
TEST(GameTest, DeferredFunctionsRunAsTheSandboxThatDeferredThem)
{
    // The same checks run with the host built without and with traceback, so the sandboxing must
    // hold whichever way GameHost is constructed.
    for (bool traceback : {false, true})
    {
        SCOPED_TRACE(traceback ? "traceback" : "no traceback");
        GameHost host(traceback);
        // The deferred function imports a library and replaces its thread's environment with
        // setfenv(0, ...). The checks after the update show that neither change reaches the shared
        // globals.
        host.AddBehaviour(R"(
            mine = "a"
            defer(function()
                print("deferred", mine)
                __import("string")
                setfenv(0, { planted = true })
            end)
        )");
        auto gone = host.AddBehaviour(R"(defer(function() print("released ran") end))");
        // Releasing this environment before the update drops its deferred function, so the only
        // expected print is "deferred a".
        gone->GetScriptEnvironment()->Release();
        host.game->Update(0.1f);
        EXPECT_EQ(host.Prints(), (Strings{"deferred a"}));

        // The shared globals are as they were, for the host and for a sandbox made later.
        EXPECT_EQ(qv_Lua_GetGlobal(host.State(), "string"), LUA_TTABLE);
        // qv_Lua_GetGlobal left the value on the stack; popping it keeps the host's stack balanced
        // for the later calls.
        lua_pop(host.State(), 1);
        // This sandbox is made after the deferred function ran. It should still see the standard
        // string table and print, and no planted global, giving "table function nil".
        host.AddBehaviour(R"(print(type(string), type(print), tostring(planted)))");
        EXPECT_EQ(host.Prints().back(), "table function nil");
        // The text after << is only built when the expectation fails, which means at least one
        // error exists, so front() has an element to read.
        EXPECT_TRUE(host.Errors().empty()) << host.Errors().front();
    }
}

TEST(GameTest, UpdateRunsDeferredThenTickersThenMessagesThenStartOnceThenUpdate)
{
    GameHost host;
    host.AddBehaviour(R"(
        function self:Start() print("start") end
        function self:Update() print("update") end
        Timer.Every(0, function() print("timer") end)
        defer(function() print("deferred") end)
    )");
    // A message pushed before the update is delivered in that same update. onMessage prints
    // through the VM, so its line lands in the same log as the script prints and their order can
    // be compared.
    host.game->PushMessage(Buffer("m1"));
    host.game->onMessage = [&](Message& message) {
        lua_State* L = host.State();
        lua_getglobal(L, "print");
        lua_pushstring(L, ("message " + std::string(message.bytes.begin(), message.bytes.end())).c_str());
        host.VM().PCall(L, 1, 0);
    };
    host.game->Update(0.1f);
    EXPECT_EQ(host.Prints(), (Strings{"deferred", "timer", "message m1", "start", "update"}));

    host.host.ClearLog();
    host.game->Update(0.1f);
    // On the second frame the deferred function, the message and Start are all spent. The timer
    // with interval 0 fires again, so only "timer" and "update" appear.
    EXPECT_EQ(host.Prints(), (Strings{"timer", "update"}));
    EXPECT_TRUE(host.Errors().empty());
}

TEST(GameTest, WorkQueuedDuringAPassWaitsForTheNextUpdate)
{
    GameHost host;
    // The nested defer is queued while "a" runs and so waits for the second Update. defer(5) and
    // defer() add nothing to the prints.
    host.Run(R"(
        defer(function() print("a"); defer(function() print("c") end) end)
        defer(function() print("b") end)
        defer(5)
        defer()
    )");
    host.game->onMessage = [&](Message& message) {
        // "first" and "later" are both five bytes, so each handled message queues another "later".
        // handled grows by just one entry per Update only because a message queued during a pass
        // waits for the next one.
        if (message.bytes.size() == 5)
            host.game->PushMessage(Buffer("later"));
    };
    host.game->PushMessage(Buffer("first"));
    host.game->Update(0);
    EXPECT_EQ(host.Prints(), (Strings{"a", "b"}));
    EXPECT_EQ(host.game->handled, (Strings{"first"}));
    host.game->Update(0);
    EXPECT_EQ(host.Prints(), (Strings{"a", "b", "c"}));
    EXPECT_EQ(host.game->handled, (Strings{"first", "later"}));
}

TEST(GameTest, DeferredErrorsAreReportedAndDoNotStopThePass)
{
    GameHost host;
    host.Run(R"(
        defer(function() error("boom") end)
        defer(function() print("after") end)
    )");
    host.game->Update(0);
    ASSERT_EQ(host.Errors().size(), 1u);
    // The failing deferred function is reported once, with its message, and the one after it still
    // runs.
    EXPECT_NE(host.Errors()[0].find("boom"), std::string::npos);
    EXPECT_EQ(host.Prints(), (Strings{"after"}));
}

TEST(GameTest, PopMessagesHandsOutBatchesThatLiveUntilTheNextCall)
{
    GameHost host;
    for (const char* text : {"one", "two", "three"})
        host.game->Send(std::make_unique<Message>(MessageKindGame, Buffer(text)));
    MessageBuffer out[4]{};
    // Only two of the three messages fit in the array of two. OutgoingCount stays 3 because popped
    // messages stay alive until the next PopMessages call, which keeps out[0] and out[1] readable.
    ASSERT_EQ(host.game->PopMessages(out, 2), 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out[0].data), size_t(out[0].size)), "one");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out[1].data), size_t(out[1].size)), "two");
    EXPECT_EQ(host.game->OutgoingCount(), 3u);

    // This call drops the earlier batch and hands out "three". The following empty call then
    // brings the count to 0.
    ASSERT_EQ(host.game->PopMessages(out, 4), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out[0].data), size_t(out[0].size)), "three");
    EXPECT_EQ(host.game->PopMessages(out, 4), 0);
    EXPECT_EQ(host.game->OutgoingCount(), 0u);

    host.game->Send(std::make_unique<Message>(MessageKindGame, Buffer("four")));
    // A capacity of 0 hands out nothing and leaves "four" queued for the call with room for one.
    EXPECT_EQ(host.game->PopMessages(out, 0), 0);
    EXPECT_EQ(host.game->PopMessages(out, 1), 1);
}

TEST(GameTest, MessagesAreCopiedAndEmptyOnesQueue)
{
    GameHost host;
    std::string text = "bytes";
    host.game->PushMessage(Buffer(text));
    // Changing the string after pushing does not change what is handled ("bytes"), so PushMessage
    // keeps its own copy.
    text[0] = 'X';
    host.game->PushMessage(MessageBuffer{0, nullptr});
    // A negative size, like a null buffer of size 0, is expected to queue and be handled as an
    // empty message.
    host.game->PushMessage(MessageBuffer{-4, reinterpret_cast<const uint8_t*>("abcd")});
    host.game->Update(0);
    EXPECT_EQ(host.game->handled, (Strings{"bytes", "", ""}));
    EXPECT_EQ(host.game->IncomingCount(), 0u);
}

TEST(GameTest, PendingCallbacksStartAtOneAndCallInTheOwnersEnvironment)
{
    GameHost host;
    auto behaviour = host.AddBehaviour(R"(
        marker = "behaviour"
        function onAnswer(a, b) print(marker, a, b) end
    )");
    lua_State* L = host.State();
    behaviour->GetScriptEnvironment()->GetGlobal(L, "onAnswer");
    // lua_ref takes a reference to the function on top of the stack; the pop that follows leaves
    // the stack as it was, and the game calls the function through the ref.
    int32_t ref = lua_ref(L, -1);
    lua_pop(L, 1);

    uint32_t first = host.game->AddPendingCallbackFromFunction(L, ref);
    uint32_t second = host.game->AddPendingCallback(behaviour, 0);
    // Ids start at 1 and count up per added callback. The second callback is registered with ref 0
    // and has no function.
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);

    int top = lua_gettop(L);
    lua_pushnumber(L, 1);
    lua_pushstring(L, "x");
    // Both pushed values are consumed and passed as a and b. The call sees marker from the
    // behaviour's environment, printing "behaviour 1 x".
    host.game->ResolvePendingCallback(L, first, 2);
    EXPECT_EQ(host.Prints(), (Strings{"behaviour 1 x"}));
    EXPECT_EQ(lua_gettop(L), top);

    // No function, an unknown id, an id already answered: the answers are only popped.
    for (uint32_t id : {second, 99u, first})
    {
        lua_pushnumber(L, 5);
        host.game->ResolvePendingCallback(L, id, 1);
        EXPECT_EQ(lua_gettop(L), top);
    }
    EXPECT_EQ(host.Prints().size(), 1u);
}

TEST(GameTest, CallbackOfADisposedOwnerIsDropped)
{
    GameHost host;
    auto behaviour = host.AddBehaviour("function onAnswer() print('called') end");
    lua_State* L = host.State();
    behaviour->GetScriptEnvironment()->GetGlobal(L, "onAnswer");
    int32_t ref = lua_ref(L, -1);
    lua_pop(L, 1);
    uint32_t id = host.game->AddPendingCallback(behaviour, ref);
    // Disposing the owner before the answer arrives drops the callback: the pushed nil is popped
    // and onAnswer never prints.
    behaviour->Dispose();
    int top = lua_gettop(L);
    lua_pushnil(L);
    host.game->ResolvePendingCallback(L, id, 1);
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_TRUE(host.Prints().empty());
}

TEST(GameTest, RemoteResultsAreAcceptedOnlyForARemoteCallFromItsResponder)
{
    GameHost host;
    auto behaviour = host.AddBehaviour(R"(
        function onResult(value) print("result", value) end
    )");
    auto environment = behaviour->GetScriptEnvironment();
    auto function = RemoteFunction::Create(behaviour, "answer", nullptr);
    lua_State* L = host.State();
    auto refOf = [&] {
        environment->GetGlobal(L, "onResult");
        int32_t ref = lua_ref(L, -1);
        lua_pop(L, 1);
        return ref;
    };
    // This call is added as a RemoteCall with 4 as its last argument, and only responder 4
    // completes it, at the end of the test. The back-end callback is added without a kind.
    uint32_t toPlayer = host.game->AddPendingCallback(function, refOf(), PendingKind::RemoteCall, 4);
    // A back-end request, even one a remote function owns.
    uint32_t backEnd = host.game->AddPendingCallback(function, refOf());
    int top = lua_gettop(L);

    struct Case
    {
        uint32_t responder;
        uint32_t request;
        bool kept;
    };
    // Another player, the server for a player's call, anyone for a back-end callback.
    for (Case c : {Case{5, toPlayer, true}, Case{0, toPlayer, true}, Case{0, backEnd, true}, Case{4, backEnd, true}})
    {
        lua_pushstring(L, "forged");
        host.game->HandleRemoteResult(L, c.responder, c.request, 1);
        EXPECT_EQ(lua_gettop(L), top);
        EXPECT_EQ(host.game->HasPendingCallback(c.request), c.kept);
    }
    EXPECT_TRUE(host.Prints().empty());

    lua_pushstring(L, "real");
    host.game->HandleRemoteResult(L, 4, toPlayer, 1);
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_FALSE(host.game->HasPendingCallback(toPlayer));
    EXPECT_EQ(host.Prints(), (Strings{"result real"}));
}

TEST(GameTest, RemoteResultMessageIsDecodedOnlyAfterItsChecks)
{
    GameHost host;
    auto behaviour = host.AddBehaviour("function onResult(a, b) print('result', a, b) end");
    auto environment = behaviour->GetScriptEnvironment();
    auto function = RemoteFunction::Create(behaviour, "answer", nullptr);
    lua_State* L = host.State();
    environment->GetGlobal(L, "onResult");
    // The callback is added without a responder argument. Of the two responders tried below, 3
    // leaves it pending and 0 completes it.
    uint32_t requestId = host.game->AddPendingCallback(function, lua_ref(L, -1), PendingKind::RemoteCall);
    lua_pop(L, 1);

    lua_pushstring(L, "answer");
    lua_pushnumber(L, 42);
    std::vector<uint8_t> values;
    // Serializes the two values pushed just before, starting at index top-1. After decoding they
    // reach onResult as a and b, giving "result answer 42".
    LuaSerializer::Serialize(values, L, lua_gettop(L) - 1, 2);
    lua_pop(L, 2);
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    auto member = Wire::CreateRemoteResult(builder, requestId, 0, builder.CreateVector(values));
    std::vector<uint8_t> bytes = FinishGameMessageBytes(builder, member);
    GameMessageReader reader(bytes);
    // The message is built once and handed to HandleRemoteResult twice. The first attempt, from
    // responder 3, must leave the callback in place for the second to resolve.
    ASSERT_TRUE(reader.IsValid());

    int top = lua_gettop(L);
    host.game->HandleRemoteResult(L, 3, reader.As<Wire::RemoteResult>());
    EXPECT_TRUE(host.game->HasPendingCallback(requestId));
    host.game->HandleRemoteResult(L, 0, reader.As<Wire::RemoteResult>());
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_FALSE(host.game->HasPendingCallback(requestId));
    EXPECT_EQ(host.Prints(), (Strings{"result answer 42"}));
}

// A function of behaviour A called from behaviour B's script: from script API 1.53.0 on
// what it creates belongs to A (where the function lives), before it to B (where it runs).
TEST(GameTest, ScriptCreatedObjectsTakeTheirOwnerByScriptApiVersion)
{
    struct Case
    {
        std::array<int32_t, 3> version;
        uint32_t expectedOwner;
    };
    // With version 1.53.0 the made objects should belong to a (id 100); with 1.52.9 they should
    // belong to b (id 200).
    for (Case c : {Case{{1, 53, 0}, 100}, Case{{1, 52, 9}, 200}})
    {
        GameHost host;
        host.game->apiVersion = c.version;
        auto a = host.AddBehaviour("function make(kind) return kind.new('thing') end");
        auto b = host.AddBehaviour("");
        a->SetNetworkId(100);
        b->SetNetworkId(200);
        lua_State* L = host.State();
        a->GetScriptEnvironment()->GetGlobal(L, "make");
        // Copies a's make into b's globals as makeInA, so the function lives in a's environment
        // but is called from b's script.
        b->GetScriptEnvironment()->SetGlobal(L, "makeInA");
        ASSERT_TRUE(host.RunIn(b->GetScriptEnvironment(), R"(
            made = {makeInA(Event), makeInA(RemoteFunction), makeInA(IntValue)}
        )"));
        auto owner = c.expectedOwner == 100 ? std::shared_ptr<Object>(a) : std::shared_ptr<Object>(b);
        for (int i = 1; i <= 3; ++i)
        {
            b->GetScriptEnvironment()->GetGlobal(L, "made");
            lua_rawgeti(L, -1, i);
            std::shared_ptr<Object> made = GetObjectArg(L, -1);
            lua_pop(L, 2);
            ASSERT_NE(made, nullptr);
            // Each made object's network id is derived from its owner and the name "thing" by
            // ChildNetworkId, so a match identifies which behaviour owns it.
            EXPECT_EQ(made->GetNetworkId(), Object::ChildNetworkId(owner, "thing")) << i;
        }
    }
}

TEST(GameTest, ScriptCreatedObjectsNeedAnOwner)
{
    for (bool modern : {true, false})
    {
        GameHost host;
        host.game->apiVersion = modern ? std::array<int32_t, 3>{1, 53, 0} : std::array<int32_t, 3>{1, 52, 0};
        // An object environment nothing was bound to (or whose owner is gone).
        auto environment = std::make_shared<ObjectEnvironment>(&host.VM());
        for (const char* kind : {"Event", "RemoteFunction", "IntValue"})
        {
            size_t before = host.Errors().size();
            EXPECT_FALSE(host.RunIn(environment, std::string(kind) + ".new('thing')")) << kind;
            ASSERT_EQ(host.Errors().size(), before + 1);
            // With the newer version the error names a missing LuaBehaviour; with the older one it
            // is kMissingOwner. Both are compared after ScriptHost::WithoutPosition.
            EXPECT_EQ(ScriptHost::WithoutPosition(host.Errors().back()),
                      modern ? "expected 'LuaBehaviour', got nil" : kMissingOwner)
                << kind;
        }
    }
}

TEST(GameTest, DebugRequestsAnswerHeapSnapshotsAndProfilerReportsOthersNothing)
{
    GameHost host;
    for (uint8_t kind : {uint8_t(0), uint8_t(1), uint8_t(2), uint8_t(9)})
    {
        flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
        auto member = Wire::CreateDebugRequest(builder, kind);
        std::vector<uint8_t> bytes = FinishGameMessageBytes(builder, member);
        GameMessageReader reader(bytes);
        flatbuffers::FlatBufferBuilder reply(kBuilderInitialSize);
        flatbuffers::Offset<void> offset = host.game->HandleDebugRequest(host.State(), reader.As<Wire::DebugRequest>(), reply);
        // Of kinds 0, 1, 2 and 9, only 1 and 2 produce a reply offset; the others give a null one.
        // After the loop the profiler is active.
        EXPECT_EQ(offset.IsNull(), kind != 1 && kind != 2) << int(kind);
    }
    EXPECT_TRUE(host.game->GetProfiler().IsActive());
}

TEST(GameTest, HeapSnapshotReplyReadsBackAsAVerifiedDebugResponse)
{
    GameHost host;
    flatbuffers::FlatBufferBuilder request(kBuilderInitialSize);
    std::vector<uint8_t> requestBytes = FinishGameMessageBytes(request, Wire::CreateDebugRequest(request, 1));
    GameMessageReader requestReader(requestBytes);
    flatbuffers::FlatBufferBuilder reply(kBuilderInitialSize);
    flatbuffers::Offset<void> offset =
        host.game->HandleDebugRequest(host.State(), requestReader.As<Wire::DebugRequest>(), reply);
    // HandleDebugRequest returns an untyped offset. Its raw value is rewrapped as a DebugReply
    // offset so the reply can be finished and read back as a verified message.
    std::vector<uint8_t> bytes = FinishGameMessageBytes(reply, flatbuffers::Offset<Wire::DebugReply>(offset.o));

    GameMessageReader reader(bytes);
    const Wire::DebugReply* answer = reader.As<Wire::DebugReply>();
    ASSERT_NE(answer, nullptr);
    const Wire::HeapSnapshot* snapshot = answer->reply_as_HeapSnapshot();
    ASSERT_NE(snapshot, nullptr);
    ASSERT_NE(snapshot->objects(), nullptr);
    ASSERT_GT(snapshot->objects()->size(), 0u);
    // The first object in the snapshot is expected to be the main thread, at the same address the
    // snapshot reports for it.
    EXPECT_EQ(snapshot->objects()->Get(0)->address(), snapshot->main_thread());
}

TEST(GameTest, GameScriptTypeReadsPlayersEditorInfoAndNetworkObjects)
{
    GameHost host;
    auto self = std::make_shared<Object>(host.VM().RootEnvironment(), TypeName("Game"), nullptr, 0);
    host.game->SetSelf(self);
    // 0x80000001 is 2147483649, above the int32 range, so lookups must keep the full unsigned id.
    auto high = host.NewObject(nullptr, 0x80000001u);
    auto low = host.NewObject(nullptr, 12);
    host.game->SetIsEditor(true);
    host.game->Push(host.State());
    Lua::NativeSetGlobal(host.State(), "game");
    host.Run(R"(
        print(game.playerCount, #game.players, tostring(game.isEditor), tostring(game.info))
        print(tostring(game:GetNetworkObject(0)), tostring(game:GetNetworkObject("text")), tostring(game:GetNetworkObject(77)))
        print(game:GetNetworkObject(12).networkId, game:GetNetworkObject(0x80000001).networkId)
        print(game:GetNetworkObject(-2147483647).networkId)
    )");
    // 0, a string and the unknown 77 all find nothing. -2147483647 finds the high object, matching
    // its unsigned 32-bit form: 4294967296 − 2147483647 = 2147483649.
    EXPECT_EQ(host.Prints(), (Strings{"0 0 true nil", "nil nil nil", "12 2147483649", "2147483649"}));

    auto newPlayer = [&](uint32_t id) {
        return std::make_shared<Player>(host.VM().RootEnvironment(), id, nullptr, nullptr, 0);
    };
    host.game->AddPlayer(host.State(), newPlayer(3));
    host.game->AddPlayer(host.State(), newPlayer(3));
    // Adding id 3 twice still yields two players, so a duplicate id does not add a second entry.
    host.game->AddPlayer(host.State(), newPlayer(4));
    host.host.ClearLog();
    host.Run("print(game.playerCount, #game.players)");
    EXPECT_EQ(host.Prints(), (Strings{"2 2"}));
    host.game->RemovePlayer(host.State(), host.game->GetPlayer(3));
    EXPECT_EQ(host.game->GetPlayers().size(), 1u);
    EXPECT_EQ(host.game->GetPlayer(3), nullptr);
    EXPECT_NE(host.game->GetPlayer(4), nullptr);
}

TEST(GameTest, ObjectOwnershipMembersReachTheGameSlots)
{
    GameHost host;
    host.SetGlobal("object", host.NewObject());
    host.Run(R"(
        object:RequestOwnership()
        object:ClearOwnership()
        object.owner = nil
        print(tostring(object.owner))
    )");
    // Each ownership member reaches its game slot in call order; assigning owner = nil goes
    // through SetOwner.
    EXPECT_EQ(host.game->calls, (Strings{"RequestOwnership", "ClearOwnership", "SetOwner"}));
    EXPECT_EQ(host.Prints(), (Strings{"nil"}));
}

TEST(GameTest, GameThatOwnsItsVmFreesItWithEverything)
{
    Lua::VMOptions options{nullptr, nullptr, 0};
    lua_State* L = qv_Lua_CreateVM(&options);
    // The VM is created here and handed to the game, so resetting the game below must free the VM
    // with everything in it.
    auto game = std::make_unique<TestGame>(L, nullptr);
    Object::Register(L);
    auto object = std::make_shared<Object>(Lua::VM::FromState(L).RootEnvironment(), Object::typeName, nullptr, 5);
    object->Push(L, false);
    Lua::NativeSetGlobal(L, "kept");
    // The "kept" global and this shared_ptr both hold the object when the game goes. Afterwards it
    // is detached, and its network id reads 0 instead of 5.
    game.reset();
    // The host still holds the object: detached, and safe to drop after the VM is gone.
    EXPECT_FALSE(object->IsAttached());
    EXPECT_EQ(object->GetNetworkId(), 0u);
}

TEST(GameTest, MemoryEstimateCountsQueuesAndRegistry)
{
    GameHost host;
    uint32_t before = host.game->GetMemoryUsage();
    host.game->Send(std::make_unique<Message>(MessageKindGame, Buffer("12345")));
    // The estimate is pinned to exact amounts: 45 more for one five-byte outgoing message, then 8
    // + 12 more once an object with network id 9 is made. Any change to the estimate must update
    // these numbers.
    EXPECT_EQ(host.game->GetMemoryUsage(), before + 45);
    auto object = host.NewObject(nullptr, 9);
    EXPECT_EQ(host.game->GetMemoryUsage(), before + 45 + 8 + 12);
}

} // namespace
} // namespace Quorvale::Test
