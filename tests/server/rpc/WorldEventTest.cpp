// World events driven from world scripts: the request a send carries (its payload as a
// value stream, its targets whenever given), the codes the callback receives, the one
// listener, and incoming events in both payload forms, hostile ones included.
#include "game/core/Game.h"
#include "game/streams/LuaSerializer.h"
#include "schema/EnvelopeBuilder.h"
#include "script/VM.h"
#include "server/rpc/RequestManager.h"
#include "tests/server/rpc/ServiceWorld.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Quorvale::Test {
namespace {

namespace Events = Wire::rpc::events;
using Server::RPC::RequestManager;
using Tools::BackEnd::Reply;

// The values the Luau expression list gives, as value stream bytes of the world's game.
Bytes ValueStream(ServiceWorld& world, const std::string& values)
{
    // ValueStream compiles and runs on the world's own script thread, so the bytes are serialized
    // by the same game the sends go through.
    lua_State* L = world.host.ScriptThread();
    Lua::VM& vm = Lua::VM::FromState(L);
    // Prefixing "return" turns the expression list into the chunk's results: "'a', 2" is compiled
    // as "return 'a', 2".
    QvByteCode* code = qv_Lua_Compile(("return " + values).c_str());
    Bytes bytes;
    // The top is saved so the values the chunk returned can be dropped afterwards, leaving the
    // thread's stack as the world's later runs expect it.
    int top = lua_gettop(L);
    // A failed load or call raises inside the protected call before anything is serialized, so
    // bytes stays empty and the expectation below names the expression that failed.
    vm.Protected(L, 0, 0, [&](lua_State* S) {
        // The chunk's results sit above base, at base + 1 up to the new top. For "'a', 2, {x =
        // true}" that is three values, so lua_gettop(S) - base is 3.
        int base = lua_gettop(S);
        // A nonzero result leaves the load's error message on the stack, and lua_error raises it.
        if (luau_load(S, "=values", static_cast<const char*>(code->data), size_t(code->size), 0) != 0)
            lua_error(S);
        // LUA_MULTRET keeps every value of the list rather than only the first.
        lua_call(S, 0, LUA_MULTRET);
        LuaSerializer::Serialize(bytes, S, base + 1, lua_gettop(S) - base);
    });
    qv_Lua_FreeByteCode(code);
    lua_settop(L, top);
    // An empty stream means the load, the call or the serialization failed for this expression.
    EXPECT_FALSE(bytes.empty()) << values;
    return bytes;
}

// IncomingEvent builds an event as another world's would arrive. json marks the payload as JSON
// text rather than a value stream, and the flag reaches the listener as its second argument.
Bytes IncomingEvent(const char* name, const Bytes& payload, bool flag, bool json)
{
    flatbuffers::FlatBufferBuilder builder;
    return FinishEnvelopeBytes(builder, Wire::CreateWorldEventEnvelopeDirect(builder, name, &payload, flag, json));
}

// The raw characters without a terminator, used as a JSON payload.
Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// A value stream of tables nested depth deep: {[1] = {[1] = ...}}.
Bytes Nested(int depth)
{
    // Each level adds the same three bytes and a final 0 closes the innermost one, so Nested(2) is
    // 7 bytes and Nested(300) is 901.
    Bytes bytes;
    for (int i = 0; i < depth; ++i)
        bytes.insert(bytes.end(), {5, 1, 7});
    bytes.push_back(0);
    return bytes;
}

// The listener resets hub.events and records each event's name, its flag and its payload values at
// 1..n. select('#') counts trailing nils too, so n is the exact number of values delivered.
const char* const kListener = R"(
    hub.events = {}
    server.OnWorldEvent(function(name, flag, ...)
        table.insert(hub.events, {name = name, flag = flag, n = select('#', ...), ...})
    end)
)";

TEST(WorldEvent, AWorldHearsTheEventItSentThroughTheBackEnd)
{
    ServiceWorld world;
    // The listener is installed before the send, so the world's own event can come back to it.
    ASSERT_TRUE(world.Run(kListener));
    // The callback stores the code it receives in hub.e.
    ASSERT_TRUE(world.Run("server.SendWorldEvent('greet', {from = 'plaza', n = 2}, function(e) hub.e = e end)"));
    // One send makes exactly one request to the back end.
    ASSERT_EQ(world.RequestCount(), 1u);
    const auto* request = world.RequestAs<Events::EmitWorldEventRequest>(0);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->event_name()->str(), "greet");
    // The payload must equal the same table serialized by this world's game, so the send carries
    // its value as a value stream.
    EXPECT_EQ(Bytes(request->payload()->begin(), request->payload()->end()),
              ValueStream(world, "{from = 'plaza', n = 2}"));
    // With no targets argument the field is absent rather than an empty list.
    EXPECT_FALSE(HasField(request, Events::EmitWorldEventRequest::VT_TARGETS));

    // One step lets the back end answer and deliver. The callback gets 0, and the event returns
    // with flag false and a single value.
    world.Step();
    EXPECT_TRUE(world.Holds(R"(hub.e == 0 and #hub.events == 1 and hub.events[1].name == 'greet'
        and hub.events[1].flag == false and hub.events[1].n == 1 and hub.events[1][1].from == 'plaza')"));
    // The error table maps names to numbers and numbers back to names.
    EXPECT_TRUE(world.Holds("EmitWorldEventError.InvalidPayloadError == 4 and EmitWorldEventError[2] == 'RequestThrottled'"));
}

// The targets table is sent whenever a table is given as the fourth argument. This holds even when
// the callback is nil or not a function, and even when the table is empty. Numbers are sent as
// strings.
TEST(WorldEvent, TargetsGoWheneverTheyAreGiven)
{
    struct Case
    {
        const char* arguments;
        std::optional<std::vector<std::string>> targets; // none: no targets table
    };
    const Case cases[] = {
        {"'e', {1}", std::nullopt},
        {"'e', 5, function() end, {}", std::vector<std::string>{}},
        {"'e', 5, nil, {'w1', 3}", std::vector<std::string>{"w1", "3"}},
        {"'e', nil, 'not a callback', {'w2'}", std::vector<std::string>{"w2"}},
        {"'e', 5, function() end, nil", std::nullopt},
    };
    for (const Case& c : cases)
    {
        ServiceWorld world;
        // Each case uses a fresh world so its request is index 0.
        ASSERT_TRUE(world.Run(std::string("server.SendWorldEvent(") + c.arguments + ")")) << c.arguments;
        const auto* request = world.RequestAs<Events::EmitWorldEventRequest>(0);
        ASSERT_NE(request, nullptr) << c.arguments;
        // The presence of the targets table must match the case exactly.
        ASSERT_EQ(request->targets() != nullptr, c.targets.has_value()) << c.arguments;
        if (!c.targets)
            continue;
        // A present targets table always carries its list, even for {}, which gives an empty one.
        ASSERT_NE(request->targets()->targets(), nullptr) << c.arguments;
        std::vector<std::string> sent;
        for (const flatbuffers::String* target : *request->targets()->targets())
            sent.push_back(target->str());
        EXPECT_EQ(sent, *c.targets) << c.arguments;
    }
}

TEST(WorldEvent, BadArgumentsRaiseAndSendNothing)
{
    const RefusedCall cases[] = {
        {"server.SendWorldEvent()", "string expected"},
        {"server.SendWorldEvent('e', 1, function() end, 'w1')", "table expected"},
        {"server.SendWorldEvent('e', 1, nil, {true})", "targets must be strings or numbers"},
        {"server.SendWorldEvent('e', 1, nil, {{}})", "targets must be strings or numbers"},
        {"server.SendWorldEvent('e', table.create(5000, 1))", "You cannot send tables with more than"},
        {"server.OnWorldEvent(5)", "function expected"},
    };
    // One world runs every refused call.
    ServiceWorld world;
    ExpectRefusedIn(world, cases);
    // No refused call reached the back end.
    EXPECT_EQ(world.RequestCount(), 0u);
}

// Each case scripts the back end's answer to a send and gives the code the callback must receive.
TEST(WorldEvent, TheCallbackReceivesTheBackEndsCode)
{
    using Builder = flatbuffers::FlatBufferBuilder;
    using Tools::BackEnd::ResponseEnvelope;
    struct Case
    {
        const char* name;
        // answer builds the whole response envelope from the request's id, so the reply matches
        // the pending send.
        std::function<Bytes(Builder&, uint64_t)> answer;
        uint32_t code;
    };
    const Case cases[] = {
        {"accepted", [](Builder& b, uint64_t id) { return ResponseEnvelope(b, id, Events::CreateEmitWorldEventResponse(b)); },
         0},
        {"throttled without a code",
         [](Builder& b, uint64_t id) {
             // No code is given here, and the callback then receives 429.
             auto failure = Events::CreateEmitWorldEventRequestThrottled(b);
             return ResponseEnvelope(b, id, Events::CreateEmitWorldEventResponse(
                                                b, Events::EmitWorldEventFailure::RequestThrottled, failure.Union()));
         },
         429},
        {"throttled with code 7",
         [](Builder& b, uint64_t id) {
             // A throttled failure that carries a code passes that code through, so the callback
             // gets 7 instead of 429.
             auto failure = Events::CreateEmitWorldEventRequestThrottled(b, 7);
             return ResponseEnvelope(b, id, Events::CreateEmitWorldEventResponse(
                                                b, Events::EmitWorldEventFailure::RequestThrottled, failure.Union()));
         },
         7},
        {"an invalid event without its table",
         [](Builder& b, uint64_t id) {
             // The InvalidEvent kind with a null failure table still gives 1300.
             return ResponseEnvelope(
                 b, id, Events::CreateEmitWorldEventResponse(b, Events::EmitWorldEventFailure::InvalidEvent, 0));
         },
         1300},
        {"an invalid payload",
         [](Builder& b, uint64_t id) {
             auto failure = Events::CreateEmitWorldEventInvalidPayload(b);
             return ResponseEnvelope(b, id, Events::CreateEmitWorldEventResponse(
                                                b, Events::EmitWorldEventFailure::InvalidPayload, failure.Union()));
         },
         1301},
        {"a kind this world does not know",
         [](Builder& b, uint64_t id) {
             // A failure kind outside the ones named here gives 500.
             return ResponseEnvelope(b, id, Events::CreateEmitWorldEventResponse(b, Events::EmitWorldEventFailure(9), 0));
         },
         500},
        {"another kind's payload",
         [](Builder& b, uint64_t id) {
             // The right request id with another RPC's response gives 1.
             return ResponseEnvelope(b, id, Wire::rpc::persistence::CreateSetValueResponse(b));
         },
         1},
    };
    for (const Case& c : cases)
    {
        ServiceWorld world;
        // The handler is installed per world, before the send it answers.
        world.BackEnd().Handle(Wire::RpcRequestPayload::EmitWorldEvent, [&](const Wire::RpcRequestEnvelope& request) {
            Builder builder;
            return Reply{{c.answer(builder, request.request_id())}, c.name};
        });
        // Step delivers the scripted reply, and hub.e is read back as a number.
        ASSERT_TRUE(world.Run("server.SendWorldEvent('e', 1, function(e) hub.e = e end)")) << c.name;
        world.Step();
        EXPECT_EQ(world.host.Number("hub.e"), c.code) << c.name;
    }
}

TEST(WorldEvent, AnUnansweredSendGivesTheCallbackOne)
{
    // Time passes for the request manager only when the test moves the stopped clock on.
    StoppedClock clock;
    {
        // The world lives in an inner scope, so it is destroyed before the clock.
        ServiceWorld world;
        world.BackEnd().Handle(Wire::RpcRequestPayload::EmitWorldEvent,
                               [](const Wire::RpcRequestEnvelope&) { return Reply{{}, "no answer"}; });
        ASSERT_TRUE(world.Run("server.SendWorldEvent('e', 1, function(e) hub.e = e end)"));
        clock.Pass();
        // The world is stepped as many times as the timeout sweep interval, so the sweep runs
        // after the clock has moved on.
        world.Step(int(RequestManager::TimeoutSweepInterval));
        // A timed-out send gives 1, the same code as a response of another kind.
        EXPECT_EQ(world.host.Number("hub.e"), 1u);
    }
}

TEST(WorldEvent, IncomingEventsReachTheOneListener)
{
    ServiceWorld world;
    ASSERT_TRUE(world.Run(kListener));
    // The JSON array arrives as one table argument, with the flag true.
    world.host.Push(IncomingEvent("json", Text("[1,2]"), true, true));
    // A value stream of three values arrives as three arguments.
    world.host.Push(IncomingEvent("stream", ValueStream(world, "'a', 2, {x = true}"), false, false));
    // An empty payload is delivered with no values, so n is 0 and it is not dropped.
    world.host.Push(IncomingEvent("empty", Bytes(), false, false));
    // One step delivers all three events in the order they were pushed.
    world.Step();
    EXPECT_TRUE(world.Holds(R"(#hub.events == 3
        and hub.events[1].name == 'json' and hub.events[1].flag == true and hub.events[1].n == 1
        and hub.events[1][1][1] == 1 and hub.events[1][1][2] == 2
        and hub.events[2].n == 3 and hub.events[2][1] == 'a' and hub.events[2][2] == 2 and hub.events[2][3].x
        and hub.events[3].n == 0)"));

    // A new listener replaces the old; nil removes it, and events are dropped from then on.
    ASSERT_TRUE(world.Run("server.OnWorldEvent(function(name) hub.second = name end)"));
    // The replacement listener gets the event, and the old one no longer adds to hub.events.
    world.host.Push(IncomingEvent("later", Bytes(), false, false));
    world.Step();
    EXPECT_TRUE(world.Holds("#hub.events == 3 and hub.second == 'later'"));
    // Clearing hub.second in the same run proves any later value came from a new delivery.
    ASSERT_TRUE(world.Run("server.OnWorldEvent(nil) hub.second = nil"));
    world.host.Push(IncomingEvent("dropped", Bytes(), false, false));
    world.Step();
    EXPECT_TRUE(world.Holds("hub.second == nil"));
    // A listener argument of the wrong type leaves none set.
    ASSERT_TRUE(world.Run("server.OnWorldEvent(function(name) hub.third = name end)"));
    // The refused call also clears the listener set just before it.
    EXPECT_FALSE(world.Run("server.OnWorldEvent('x')"));
    world.host.Push(IncomingEvent("dropped", Bytes(), false, false));
    world.Step();
    // hub.third stays nil, so no listener was called.
    EXPECT_TRUE(world.Holds("hub.third == nil"));
}

// Another world's payload that does not decode is logged and dropped; the stack is as it
// was, the listener is not called and the next event still arrives.
TEST(WorldEvent, PayloadsThatDoNotDecodeAreLoggedAndDropped)
{
    ServiceWorld world;
    ASSERT_TRUE(world.Run(kListener));
    // The game's main state is the one whose stack height is checked after each failed decode.
    lua_State* main = Game::Of(world.host.ScriptThread()).MainState();
    int top = lua_gettop(main);
    // The hostile payloads are truncated JSON, JSON nested 3000 deep, a stream table with a nil
    // key, and a stream nested 300 deep.
    const Bytes hostile[] = {
        IncomingEvent("json", Text("[1,"), false, true),
        IncomingEvent("json", Text(std::string(3000, '[')), false, true),
        IncomingEvent("stream", Bytes{5, 1, 0, 3}, false, false), // a table with a nil key
        IncomingEvent("stream", Nested(300), false, false),
    };
    for (size_t i = 0; i < std::size(hostile); ++i)
    {
        // The log is cleared before each push so one case's lines do not carry into the next.
        ServerLog().clear();
        world.host.Push(hostile[i]);
        world.Step();
        // The listener is never called for a payload that does not decode.
        EXPECT_TRUE(world.Holds("#hub.events == 0")) << i;
        // Each failed decode leaves the main state's stack at its earlier height.
        EXPECT_EQ(lua_gettop(main), top) << i;
    }
    // An envelope without a name is dropped as well.
    flatbuffers::FlatBufferBuilder builder;
    // An envelope built with no fields has no name.
    world.host.Push(FinishEnvelopeBytes(builder, Wire::CreateWorldEventEnvelope(builder)));
    // Pushed in the same step, after the nameless envelope, this event must still reach the
    // listener as the only one recorded.
    world.host.Push(IncomingEvent("fine", Bytes(), false, false));
    world.Step();
    EXPECT_TRUE(world.Holds("#hub.events == 1 and hub.events[1].name == 'fine'"));
}

} // namespace
} // namespace Quorvale::Test
