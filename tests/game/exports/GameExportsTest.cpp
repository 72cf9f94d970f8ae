// The game instance exports as the host calls them: null games, the registry's safe point
// on entry, a full collection, destruction, the game's own object, the frame passes, the message queues and
// paired ids.
#include "tests/game/exports/ExportsHost.h"

#include "game/ExportSupport.h"
#include "game/core/Message.h"
#include "game/core/ObjectRegistry.h"
#include "schema/EnvelopeReader.h"
#include "schema/GameMessageReader.h"
#include "schema/WireBuilder.h"
#include "script/CStringBuffer.h"
#include "script/Type.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quorvale::Test {
namespace {

using Strings = std::vector<std::string>;

// Builds the finished bytes of a game message that holds one TimeSync carrying serverTime, with
// 0.0 in its second field; every message these tests push or queue is one of these, so the server
// time doubles as a mark that shows which message came back.
std::vector<uint8_t> TimeSyncBytes(double serverTime)
{
    flatbuffers::FlatBufferBuilder builder;
    return FinishGameMessageBytes(builder, Wire::CreateTimeSync(builder, serverTime, 0.0));
}

// Reads bytes back as a TimeSync and returns its server time, or -1.0 when the bytes hold some
// other message, so a wrong payload fails the comparison instead of dereferencing null.
double ServerTimeOf(const uint8_t* data, int32_t size)
{
    GameMessageReader reader(data, size_t(size));
    const Wire::TimeSync* sync = reader.As<Wire::TimeSync>();
    return sync != nullptr ? sync->server_time() : -1.0;
}

// Puts a game message straight on the game's outgoing queue through Send, without any script, so
// PopMessages has numbered messages to hand out in a known order.
void QueueOutgoing(ExportsHost& host, double serverTime)
{
    host.game->Send(std::make_unique<Message>(MessageKindGame, TimeSyncBytes(serverTime)));
}

// One named step run against the shared host, so a single fixture and stack are checked after each
// step.
struct Case
{
    const char* name;
    std::function<void(ExportsHost&)> run;
};

TEST(GameExportsTest, NullGameIsIgnoredByEveryGameExport)
{
    ExportsHost host;
    lua_State* L = host.State();
    int base = lua_gettop(L);
    // Four 'x' bytes with no terminator: any write by the export would show in the comparison at
    // the GetNetworkObjectName case.
    char name[4] = {'x', 'x', 'x', 'x'};
    // Size 7 is a marker: PopMessages on a null game must leave the caller's array untouched.
    MessageBuffer out[2] = {{7, nullptr}, {7, nullptr}};
    std::vector<uint8_t> bytes = TimeSyncBytes(1);
    MessageBuffer in{int32_t(bytes.size()), bytes.data()};

    const Case cases[] = {
        {"Destroy", [](ExportsHost&) { qv_Game_Destroy(nullptr); }},
        {"Push",
         [&](ExportsHost&) {
             qv_Game_Push(nullptr, L);
             EXPECT_TRUE(lua_isnil(L, -1));
             lua_pop(L, 1);
         }},
        {"GetSelf", [](ExportsHost&) { EXPECT_EQ(qv_Game_GetSelf(nullptr, Handle(1)), nullptr); }},
        {"SetTime", [](ExportsHost&) { qv_Game_SetTime(nullptr, 3.5); }},
        {"SetIsEditor", [](ExportsHost&) { qv_Game_SetIsEditor(nullptr, true); }},
        {"Update", [](ExportsHost&) { qv_Game_Update(nullptr, 0.1f); }},
        {"FixedUpdate", [](ExportsHost&) { qv_Game_FixedUpdate(nullptr, 0.1f); }},
        {"LateUpdate", [](ExportsHost&) { qv_Game_LateUpdate(nullptr); }},
        {"RegisterOverrideTypes", [](ExportsHost&) { qv_Game_RegisterOverrideTypes(nullptr); }},
        {"PushMessage", [&](ExportsHost&) { qv_Game_PushMessage(nullptr, &in); }},
        {"PopMessages",
         [&](ExportsHost&) {
             EXPECT_EQ(qv_Game_PopMessages(nullptr, out, 2), 0);
             EXPECT_EQ(out[0].size, 7);
         }},
        {"Collect", [](ExportsHost&) { qv_Game_Collect(nullptr); }},
        {"GetNetworkObjectName",
         [&](ExportsHost&) {
             EXPECT_FALSE(qv_Game_GetNetworkObjectName(nullptr, 1, name, 4));
             EXPECT_EQ(std::string(name, 4), "xxxx");
         }},
        {"GetNetworkObjectScene", [](ExportsHost&) { EXPECT_EQ(qv_Game_GetNetworkObjectScene(nullptr, 1), -1); }},
        {"GetNetworkObjectType", [](ExportsHost&) { EXPECT_EQ(qv_Game_GetNetworkObjectType(nullptr, 1), 0u); }},
        // The object exports with a null reference.
        {"CreateIntValue",
         [](ExportsHost&) { EXPECT_EQ(qv_Game_CreateIntValue(nullptr, "n", 1, nullptr, nullptr), nullptr); }},
        {"DisposeObject", [](ExportsHost&) { qv_Game_DisposeObject(nullptr); }},
        {"PushObjectRef",
         [&](ExportsHost&) {
             qv_Game_PushObjectRef(L, nullptr);
             EXPECT_TRUE(lua_isnil(L, -1));
             lua_pop(L, 1);
         }},
        {"GetEventConnectionCount", [](ExportsHost&) { EXPECT_EQ(qv_Game_GetEventConnectionCount(nullptr), 0); }},
        {"GetOwnerId", [](ExportsHost&) { EXPECT_EQ(qv_Object_GetOwnerId(nullptr), 0u); }},
        {"IsReferenced", [](ExportsHost&) { EXPECT_FALSE(qv_Object_IsReferenced(nullptr)); }},
        {"BufferFree", [](ExportsHost&) { qv_Buffer_Free(nullptr); }},
    };
    // After each case the stack is back at base and no error is logged: a null game is ignored
    // silently, unlike the refused calls of the next test, which log why.
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        test.run(host);
        EXPECT_EQ(lua_gettop(L), base);
        EXPECT_TRUE(host.Errors().empty());
    }
    // The PushMessage case with a null game queued nothing on the live game.
    EXPECT_EQ(host.game->IncomingCount(), 0u);
}

// A host mistake with a live game is refused with a log line; the values the call was to
// take are popped when the stack holds them all, and left alone otherwise.
TEST(GameExportsTest, RefusedCallsLogWhyAndTakeOnlyTheValuesThatAreThere)
{
    ExportsHost host;
    lua_State* L = host.State();
    // A thread of its own, so that the stack holds only what each case pushes.
    lua_State* T = lua_newthread(L);
    // Taken after lua_newthread, so base counts the thread value the call leaves on L.
    int base = lua_gettop(L);
    // pushed is how many strings go on T first, error the single log line expected, and left the
    // depth after the call. For example, FireEvent with count 2 over 2 values pops both (left 0),
    // while count 3 over 2 values is out of range and pops none (left 2).
    struct Case
    {
        const char* name;
        int pushed;
        std::function<void()> call;
        const char* error;
        int left;
    };
    const Case cases[] = {
        {"CreateEvent on an empty stack", 0, [&] { EXPECT_EQ(qv_Game_CreateEvent(T, Handle(1)), nullptr); },
         "an event needs a name and an owner on the stack, which holds 0", 0},
        {"CreateEvent with a name alone", 1, [&] { EXPECT_EQ(qv_Game_CreateEvent(T, Handle(1)), nullptr); },
         "an event needs a name and an owner on the stack, which holds 1", 1},
        {"FireEvent without the event", 2, [&] { EXPECT_EQ(qv_Game_FireEvent(T, 2), LUA_ERRRUN); },
         "no event below the 2 arguments", 0},
        {"FireEvent past the stack", 2, [&] { EXPECT_EQ(qv_Game_FireEvent(T, 3), LUA_ERRRUN); },
         "count 3 is out of range", 2},
        {"FireEvent negative", 1, [&] { EXPECT_EQ(qv_Game_FireEvent(T, -1), LUA_ERRRUN); },
         "count -1 is out of range", 1},
        {"SetObjectProperties null handle", 2, [&] { qv_Game_SetObjectProperties(T, nullptr, 2); },
         "null object handle", 0},
        {"SetObjectProperties past the stack", 2, [&] { qv_Game_SetObjectProperties(T, nullptr, 3); },
         "count 3 is out of range", 2},
        {"PushMessage null buffer", 1, [&] { qv_Game_PushMessage(host.HostGame(), nullptr); },
         "null message buffer", 1},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        // Clears the log so ErrorTexts holds only the line this case produced.
        host.host.ClearLog();
        for (int i = 0; i < test.pushed; ++i)
            lua_pushstring(T, "value");
        test.call();
        EXPECT_EQ(host.host.ErrorTexts(), Strings{test.error});
        EXPECT_EQ(lua_gettop(T), test.left);
        // Empties T so the next case starts from a depth of 0.
        lua_settop(T, 0);
    }
    // The cases worked only on T, so L is unchanged.
    EXPECT_EQ(lua_gettop(L), base);
    // The refused PushMessage with a null buffer queued nothing.
    EXPECT_EQ(host.game->IncomingCount(), 0u);
}

// A plain script host with no game behind its state: Get gives null, and CreateObject gives null
// and logs the missing environment.
TEST(GameExportsTest, StateWithoutGameGivesNoGameAndNoObjects)
{
    ScriptHost host;
    lua_State* L = host.L;
    int base = lua_gettop(L);
    // Widget is registered so the type code is valid and CreateObject can fail only for want of a
    // game.
    HostTypes types;
    types.Add("Widget");
    types.Register(L);

    EXPECT_EQ(qv_Game_Get(L), nullptr);
    EXPECT_EQ(qv_Game_CreateObject(L, CodeOf("Widget"), Handle(1), 0, 0), nullptr);
    EXPECT_EQ(host.ErrorTexts(), Strings{Lua::kMissingEnvironment});
    EXPECT_EQ(lua_gettop(L), base);
}

// Each export runs the registry's safe point before anything else, so the host hears of
// an object its scripts dropped on its very next call into the game.
TEST(GameExportsTest, EveryExportReachingAGameSettlesDroppedObjectsFirst)
{
    // Shared output buffers for the cases that write; their contents are not checked here.
    MessageBuffer out[1];
    char name[8];
    const std::vector<std::pair<const char*, std::function<void(ExportsHost&, ObjectRef*)>>> cases = {
        {"Get", [](ExportsHost& host, ObjectRef*) { qv_Game_Get(host.State()); }},
        {"Push",
         [](ExportsHost& host, ObjectRef*) {
             qv_Game_Push(host.HostGame(), host.State());
             lua_pop(host.State(), 1);
         }},
        {"SetTime", [](ExportsHost& host, ObjectRef*) { qv_Game_SetTime(host.HostGame(), 1); }},
        {"SetIsEditor", [](ExportsHost& host, ObjectRef*) { qv_Game_SetIsEditor(host.HostGame(), false); }},
        {"PopMessages", [&](ExportsHost& host, ObjectRef*) { qv_Game_PopMessages(host.HostGame(), out, 1); }},
        {"Collect", [](ExportsHost& host, ObjectRef*) { qv_Game_Collect(host.HostGame()); }},
        {"GetNetworkObjectName",
         [&](ExportsHost& host, ObjectRef*) { qv_Game_GetNetworkObjectName(host.HostGame(), 5, name, 8); }},
        {"GetNetworkObjectScene",
         [](ExportsHost& host, ObjectRef*) { qv_Game_GetNetworkObjectScene(host.HostGame(), 5); }},
        {"GetNetworkObjectType", [](ExportsHost& host, ObjectRef*) { qv_Game_GetNetworkObjectType(host.HostGame(), 5); }},
        {"GetOwnerId", [](ExportsHost&, ObjectRef* ref) { qv_Object_GetOwnerId(ref); }},
        {"IsReferenced", [](ExportsHost&, ObjectRef* ref) { qv_Object_IsReferenced(ref); }},
        {"GetEventConnectionCount", [](ExportsHost&, ObjectRef* ref) { qv_Game_GetEventConnectionCount(ref); }},
        {"PushObjectRef",
         [](ExportsHost& host, ObjectRef* ref) {
             qv_Game_PushObjectRef(host.State(), ref);
             lua_pop(host.State(), 1);
         }},
    };
    // Each case gets a fresh host, and the empty check before the call means the single release
    // seen afterwards comes from that one export.
    for (const auto& [exportName, call] : cases)
    {
        SCOPED_TRACE(exportName);
        ExportsHost host;
        lua_State* L = host.State();
        // Made before the dropped object, so the object exports have a live reference to work on.
        ObjectRef* ref = qv_Game_CreateObject(L, CodeOf("Object"), nullptr, 0, 0);
        // The object with host handle 0x51 is bound to a global, unbound, then collected by a full
        // Lua GC; the host is not told yet, because only the registry's safe point reports it.
        auto dropped = host.NewObject(Handle(0x51));
        host.SetGlobal("dropped", dropped);
        host.ClearGlobal("dropped");
        lua_gc(L, LUA_GCCOLLECT, 0);
        ASSERT_TRUE(GameHost::released.empty());

        // This export is the first call into the game after the collection, so its safe point is
        // what reports 0x51.
        call(host, ref);
        ASSERT_EQ(GameHost::released.size(), 1u);
        EXPECT_EQ(GameHost::released[0].hostObject, 0x51);
        // The reference was handed to the host, so the host disposes it.
        qv_Game_DisposeObject(ref);
    }
}

// What the collection frees is settled before the export returns: the host hears of it,
// and an object Lua owned is disposed, with no later call into the game.
TEST(GameExportsTest, CollectSettlesWhatNoScriptHoldsBeforeItReturns)
{
    ExportsHost host;
    auto kept = host.NewObject(Handle(0x71));
    auto owned = host.NewObject(Handle(0x72));
    auto borrowed = host.NewObject(Handle(0x73));
    // The true flag gives Lua ownership, as the ownedByLua values checked below show for kept and
    // owned.
    host.SetGlobal("kept", kept, true);
    host.SetGlobal("owned", owned, true);
    host.SetGlobal("borrowed", borrowed);
    // owned and borrowed lose their only script reference; kept stays reachable through its
    // global.
    host.ClearGlobal("owned");
    host.ClearGlobal("borrowed");

    // No lua_gc beforehand: Collect runs the full collection and the safe point itself.
    qv_Game_Collect(host.HostGame());
    std::vector<std::pair<int64_t, bool>> released;
    for (const ReleasedCall& call : GameHost::released)
        released.emplace_back(call.hostObject, call.ownedByLua);
    // Sorted by handle, since the order of the releases is not part of what is checked.
    std::sort(released.begin(), released.end());
    EXPECT_EQ(released, (std::vector<std::pair<int64_t, bool>>{{0x72, true}, {0x73, false}}));
    // The Lua-owned object is disposed and detached; the borrowed one stays attached because the
    // host still owns it; kept is untouched.
    EXPECT_TRUE(kept->IsAttached());
    EXPECT_FALSE(owned->IsAttached());
    EXPECT_TRUE(borrowed->IsAttached());
    EXPECT_TRUE(host.Errors().empty());
}

TEST(GameExportsTest, DestroySettlesDroppedObjectsThenDeletesTheGame)
{
    ExportsHost host;
    lua_State* L = host.State();
    ASSERT_EQ(qv_Game_Get(L), host.HostGame());
    auto kept = host.NewObject(Handle(0x61));
    auto dropped = host.NewObject(Handle(0x62));
    host.SetGlobal("dropped", dropped);
    host.ClearGlobal("dropped");
    lua_gc(L, LUA_GCCOLLECT, 0);
    ASSERT_TRUE(GameHost::released.empty());

    // The fixture gives up the game so it is not deleted twice; Destroy reports 0x62 through the
    // safe point first, then deletes the game, which detaches even kept and leaves the state with
    // no game.
    qv_Game_Destroy(host.game.release());
    ASSERT_EQ(GameHost::released.size(), 1u);
    EXPECT_EQ(GameHost::released[0].hostObject, 0x62);
    EXPECT_EQ(qv_Game_Get(L), nullptr);
    EXPECT_FALSE(kept->IsAttached());
}

// A host callback that destroys the game it was called from is refused: the failure is
// logged and unwinds the calling script, and the game stays whole for the next update.
TEST(GameExportsTest, DestroyFromInsideTheGamesOwnCallbacksIsRefused)
{
    // Two routes back into Destroy from inside an Update: a deferred script function calling a
    // host static method, and the game's message handler fed by a pushed message.
    const std::pair<const char*, std::function<void(ExportsHost&)>> callbacks[] = {
        {"deferred function",
         [](ExportsHost& host) {
             HostTypes types;
             types.Add("Host").StaticMethod("Destroy", [](lua_State* L) {
                 qv_Game_Destroy(qv_Game_Get(L));
                 return 0;
             });
             types.Register(host.State());
             // The deferred function runs during the next Update; 'not reached' is never printed,
             // because the refused Destroy unwinds it.
             ASSERT_TRUE(host.Run("defer(function() Host.Destroy() print('not reached') end)"));
         }},
        {"message handler",
         [](ExportsHost& host) {
             host.game->onMessage = [&host](Message&) { qv_Game_Destroy(host.HostGame()); };
             std::vector<uint8_t> bytes = TimeSyncBytes(1);
             MessageBuffer buffer{int32_t(bytes.size()), bytes.data()};
             qv_Game_PushMessage(host.HostGame(), &buffer);
         }},
    };
    for (const auto& [kind, arrange] : callbacks)
    {
        SCOPED_TRACE(kind);
        ExportsHost host;
        arrange(host);
        host.AddBehaviour("function self:Update() print('update') end");
        // Destroy is refused with kGameIsRunning, logged once, yet the behaviour's Update still
        // prints and the game is still the state's game.
        qv_Game_Update(host.HostGame(), 0);
        EXPECT_EQ(host.Errors(), Strings{kGameIsRunning});
        EXPECT_EQ(host.Prints(), Strings{"update"});
        EXPECT_EQ(qv_Game_Get(host.State()), host.HostGame());

        // The handler is cleared and the deferred function has already run, so the second frame
        // prints again and adds no error.
        host.game->onMessage = nullptr;
        qv_Game_Update(host.HostGame(), 0);
        EXPECT_EQ(host.Prints(), (Strings{"update", "update"}));
        EXPECT_EQ(host.Errors().size(), 1u);
    }
}

TEST(GameExportsTest, GetSelfBindsTheFirstHandleAndHandsOutOwnedReferences)
{
    ExportsHost host;
    lua_State* L = host.State();
    // Before SetSelf there is no self object to hand out.
    EXPECT_EQ(qv_Game_GetSelf(host.HostGame(), Handle(1)), nullptr);

    auto self = host.NewObject();
    host.game->SetSelf(self);
    // The first handle binds the self object; a later call with handle 2 gets a new reference but
    // keeps host handle 1, because the object keeps its first binding.
    ObjectRef* first = qv_Game_GetSelf(host.HostGame(), Handle(1));
    ObjectRef* second = qv_Game_GetSelf(host.HostGame(), Handle(2));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->object, self);
    EXPECT_EQ(second->object, self);
    EXPECT_EQ(self->GetHostObject(), Handle(1));
    EXPECT_EQ(first->hostObject, 1);
    EXPECT_EQ(second->hostObject, 1);
    // Handed to the host, so not Lua-owned.
    EXPECT_FALSE(second->IsOwnedByLua());
    EXPECT_EQ(host.game->GetRegistry()->FindByHostObject(Handle(1)), self);

    // Push gives Lua a reference to the same self object, under the same handle 1.
    qv_Game_Push(host.HostGame(), L);
    ObjectRef* pushed = ObjectRegistry::ToObjectRef(L, -1);
    ASSERT_NE(pushed, nullptr);
    EXPECT_EQ(pushed->object, self);
    EXPECT_EQ(pushed->hostObject, 1);
    lua_pop(L, 1);

    // A reference the host was given is the host's to dispose, with its object.
    qv_Game_DisposeObject(first);
    // Disposing one reference detaches the object, yet the second reference still has to be
    // disposed.
    EXPECT_FALSE(self->IsAttached());
    qv_Game_DisposeObject(second);
}

TEST(GameExportsTest, SetTimeAndSetIsEditorReachTheGame)
{
    ExportsHost host;
    qv_Game_SetTime(host.HostGame(), 12.25);
    qv_Game_SetIsEditor(host.HostGame(), true);
    EXPECT_EQ(host.game->Time().time, 12.25);
    EXPECT_TRUE(host.game->IsEditor());
    // Lua's Time.time reads the value the export set.
    ASSERT_TRUE(host.Run("print(Time.time)"));
    EXPECT_EQ(host.Prints(), Strings{"12.25"});
}

TEST(GameExportsTest, FramePassesRunTheBehaviours)
{
    ExportsHost host;
    host.AddBehaviour(R"(
        function self:Start() print("start") end
        function self:Update() print("update") end
        function self:FixedUpdate() print("fixed") end
        function self:LateUpdate() print("late") end
    )");
    // Start runs once, before the first Update only, so the second Update prints just 'update'.
    qv_Game_Update(host.HostGame(), 0.5f);
    qv_Game_FixedUpdate(host.HostGame(), 0.02f);
    qv_Game_LateUpdate(host.HostGame());
    qv_Game_Update(host.HostGame(), 0.5f);
    EXPECT_EQ(host.Prints(), (Strings{"start", "update", "fixed", "late", "update"}));
    // The fixed step is stored from the float 0.02f widened to double, so it is compared against
    // double(0.02f) rather than 0.02.
    EXPECT_EQ(host.game->Time().fixedDeltaTime, double(0.02f));
    EXPECT_TRUE(host.Errors().empty());
}

// A message handler that raises (a Luau error or a C++ exception) drops its own message
// only: the failure is logged once and never reaches the host, and the rest of the batch
// and the frame's Start and Update passes still run, frame after frame.
TEST(GameExportsTest, FailuresInsideAnUpdateAreLoggedOnceAndStayInside)
{
    // One handler raises a Luau error, the other a C++ exception.
    const std::pair<const char*, std::function<void(lua_State*)>> failures[] = {
        {"luau", [](lua_State* L) { luaL_error(L, "handler broke"); }},
        {"native", [](lua_State*) { throw std::runtime_error("handler broke"); }},
    };
    for (const auto& [kind, fail] : failures)
    {
        SCOPED_TRACE(kind);
        ExportsHost host;
        lua_State* L = host.State();
        int base = lua_gettop(L);
        // Update reads a property, which unwinds the script if a host error were still pending.
        host.AddBehaviour(R"(
            function self:Start() print("start") end
            function self:Update() print("update", self.transform) end
        )");
        // Frame 1 fails its first message, frame 2 its last.
        size_t failing = 0;
        // Counts the handler calls in the current frame; the call whose count equals failing is
        // the one that raises, counting from 1.
        size_t seen = 0;
        // The init-capture copies fail, since a C++17 lambda cannot capture a structured binding
        // directly.
        host.game->onMessage = [&, fail = fail](Message&) {
            if (++seen == failing)
                fail(L);
        };
        std::vector<uint8_t> bytes = TimeSyncBytes(1);
        MessageBuffer buffer{int32_t(bytes.size()), bytes.data()};

        for (size_t frame = 1; frame <= 2; ++frame)
        {
            SCOPED_TRACE(frame);
            seen = 0;
            failing = frame;
            // Two copies of the same message each frame: frame 1 fails the first, frame 2 the
            // second.
            qv_Game_PushMessage(host.HostGame(), &buffer);
            qv_Game_PushMessage(host.HostGame(), &buffer);
            qv_Game_Update(host.HostGame(), 0);
            // Both messages reached the handler, so a failure skips only its own message.
            EXPECT_EQ(seen, 2u);
            // Exactly one new error per frame.
            ASSERT_EQ(host.Errors().size(), frame);
            EXPECT_NE(host.Errors().back().find("handler broke"), std::string::npos) << host.Errors().back();
            // The failure left nothing on the stack.
            EXPECT_EQ(lua_gettop(L), base);
        }
        // Start once and an Update per frame, with the property read succeeding after each
        // failure.
        EXPECT_EQ(host.Prints(), (Strings{"start", "update transform", "update transform"}));
    }
}

TEST(GameExportsTest, PushMessageCopiesTheHostsBytes)
{
    ExportsHost host;
    std::vector<uint8_t> bytes = TimeSyncBytes(42.5);
    MessageBuffer buffer{int32_t(bytes.size()), bytes.data()};
    qv_Game_PushMessage(host.HostGame(), &buffer);
    // The null buffer is refused and adds nothing to the queue.
    qv_Game_PushMessage(host.HostGame(), nullptr);
    // The source bytes are zeroed and released, so the handled message can only decode as 42.5 if
    // PushMessage copied them when it was called.
    std::fill(bytes.begin(), bytes.end(), uint8_t(0));
    bytes.clear();
    bytes.shrink_to_fit();

    qv_Game_Update(host.HostGame(), 0);
    // One message handled: the null push added nothing.
    ASSERT_EQ(host.game->handled.size(), 1u);
    const std::string& handled = host.game->handled[0];
    // Copied into a byte vector to get the uint8_t pointer ServerTimeOf takes.
    std::vector<uint8_t> copy(handled.begin(), handled.end());
    EXPECT_EQ(ServerTimeOf(copy.data(), int32_t(copy.size())), 42.5);
}

TEST(GameExportsTest, PopMessagesHandsOutBatchesThatLiveUntilTheNextCall)
{
    ExportsHost host;
    Game* game = host.HostGame();
    for (double time : {1.0, 2.0, 3.0})
        QueueOutgoing(host, time);

    MessageBuffer out[2] = {};
    // Hands out times 1.0 and 2.0 and leaves 3.0 waiting; the handed-out entries stay valid until
    // the next call.
    ASSERT_EQ(qv_Game_PopMessages(game, out, 2), 2);
    // Work queued while the host reads does not move what it was handed.
    QueueOutgoing(host, 4.0);
    EXPECT_EQ(ServerTimeOf(out[0].data, out[0].size), 1.0);
    EXPECT_EQ(ServerTimeOf(out[1].data, out[1].size), 2.0);
    // 3 queued, 2 handed out, 1 more queued, yet the count is 4: the handed-out batch still counts
    // until the next call frees it.
    EXPECT_EQ(host.game->OutgoingCount(), 4u);

    ASSERT_EQ(qv_Game_PopMessages(game, out, 2), 2);
    // 2 here is the batch just handed out (3.0 and 4.0); the previous batch has been freed.
    EXPECT_EQ(host.game->OutgoingCount(), 2u);
    EXPECT_EQ(ServerTimeOf(out[0].data, out[0].size), 3.0);
    EXPECT_EQ(ServerTimeOf(out[1].data, out[1].size), 4.0);

    // max 0 (or less) hands out nothing and still frees the previous batch.
    EXPECT_EQ(qv_Game_PopMessages(game, out, -1), 0);
    EXPECT_EQ(host.game->OutgoingCount(), 0u);
    EXPECT_EQ(qv_Game_PopMessages(game, out, 2), 0);

    // Many batches with more queued while the host reads each: every message once, in
    // queue order, full batches while enough wait, each entry whole until the next call.
    constexpr int32_t kBatch = 32;
    // Times 5 through 304 go on the queue; expected tracks the next time the host should read.
    double queued = 5.0;
    double expected = queued;
    for (int i = 0; i < 300; ++i)
        QueueOutgoing(host, queued++);
    MessageBuffer batch[kBatch] = {};
    // Each round pops up to 32 and, in the first 20 rounds, queues 7 more before reading the
    // batch, so the entries must stay whole while the queue grows. Waiting goes 300, 275, and so
    // on down to 25, then holds at 7 until round 20 pops the last 7.
    for (int round = 0;; ++round)
    {
        // Computed before the pop, so the expected count is min(waiting, 32).
        auto waiting = int32_t(queued - expected);
        int32_t count = qv_Game_PopMessages(game, batch, kBatch);
        ASSERT_EQ(count, std::min(waiting, kBatch)) << "round " << round;
        if (count == 0)
            break;
        for (int i = 0; round < 20 && i < 7; ++i)
            QueueOutgoing(host, queued++);
        for (int32_t i = 0; i < count; ++i)
            ASSERT_EQ(ServerTimeOf(batch[i].data, batch[i].size), expected++) << "round " << round;
    }
    // 5 + 300 + 20 × 7 = 445: every queued message was read exactly once.
    EXPECT_EQ(expected, 445.0);
    EXPECT_EQ(host.game->OutgoingCount(), 0u);
}

TEST(GameExportsTest, PoppedEnvelopeCarriesTheEventAScriptFired)
{
    ExportsHost host;
    lua_State* L = host.State();
    // The game acts as the server, with clients 3 and 4 connected, so firing to all clients
    // produces an outgoing envelope.
    host.game->SetServer(true);
    host.game->connectedIds = {3, 4};
    ObjectRef* owner = qv_Game_CreateObject(L, CodeOf("Object"), nullptr, 90, 0);
    // CreateEvent takes the name and then the owner from the stack.
    lua_pushstring(L, "Scored");
    qv_Game_PushObjectRef(L, owner);
    ObjectRef* event = qv_Game_CreateEvent(L, nullptr);
    ASSERT_NE(event, nullptr);
    // The event is exposed to scripts as the global 'scored'.
    qv_Game_PushObjectRef(L, event);
    Lua::NativeSetGlobal(L, "scored");
    ASSERT_TRUE(host.Run("scored:FireAllClients(7)"));

    MessageBuffer out[4] = {};
    // A single envelope: a ForwardToPlayers wrapping the EventFired.
    ASSERT_EQ(qv_Game_PopMessages(host.HostGame(), out, 4), 1);
    EnvelopeReader envelope(out[0].data, size_t(out[0].size));
    const Wire::ForwardToPlayers* forward = envelope.As<Wire::ForwardToPlayers>();
    ASSERT_NE(forward, nullptr);
    GameMessageReader message = envelope.Message(forward->message());
    const Wire::EventFired* fired = message.As<Wire::EventFired>();
    ASSERT_NE(fired, nullptr);
    // The fired message carries the event's own nonzero network id.
    EXPECT_EQ(fired->network_id(), event->object->GetNetworkId());
    EXPECT_NE(fired->network_id(), 0u);

    qv_Game_DisposeObject(event);
    qv_Game_DisposeObject(owner);
}

TEST(GameExportsTest, PairedIdIsTheSameForBothOrders)
{
    // The larger id goes in the high 32 bits and the smaller in the low 32, so 5,3 and 3,5 both
    // give 0x0000000500000003, and 0 with 0xFFFFFFFF gives 0xFFFFFFFF00000000.
    const struct
    {
        uint32_t a, b;
        uint64_t expected;
    } cases[] = {
        {5, 3, 0x0000000500000003ull},
        {3, 5, 0x0000000500000003ull},
        {7, 7, 0x0000000700000007ull},
        {0, 0xFFFFFFFFu, 0xFFFFFFFF00000000ull},
    };
    for (const auto& test : cases)
        EXPECT_EQ(qv_Game_CreatePairedId(test.a, test.b), test.expected) << test.a << ", " << test.b;
}

TEST(GameExportsTest, BufferFreeReleasesAHandedOutText)
{
    auto* buffer = new CStringBuffer(std::string(4096, 'j'));
    // The length counts the terminator: 4096 characters give 4097.
    EXPECT_EQ(buffer->length, 4097);
    qv_Buffer_Free(buffer);
}

} // namespace
} // namespace Quorvale::Test
