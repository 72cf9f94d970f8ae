// Events: local firing and its re-entrancy, the remote firings as the bytes that leave
// the game, the argument checks in their order, network ids, lifetime and memory.
#include "tests/support/GameHost.h"

#include "game/core/ObjectChecks.h"
#include "game/network/Event.h"
#include "game/network/Player.h"
#include "game/network/Receive.h"
#include "game/streams/LuaSerializer.h"
#include "schema/EnvelopeReader.h"
#include "schema/GameMessageReader.h"
#include "script/Type.h"
#include "script/VM.h"

#include <lualib.h>

#include <gtest/gtest.h>

namespace Quorvale::Test {
namespace {

using Strings = std::vector<std::string>;
using Ids = std::vector<uint32_t>;

// show(...): the values as tostring writes them (print itself skips nil and booleans).
const std::string kShow = R"(
    local function show(...)
        local parts = {}
        for i = 1, select("#", ...) do parts[i] = tostring((select(i, ...))) end
        return table.concat(parts, " ")
    end
)";

// dispose(object): what the host or the world server does to an object at any moment.
int DisposeObject(lua_State* L)
{
    if (std::shared_ptr<Object> object = GetObjectArg(L, 1))
        object->Dispose();
    return 0;
}

// The game fixture with the event, player and scene types a game registers.
class EventHost : public GameHost
{
public:
    EventHost()
    {
        lua_State* L = State();
        // The world server's Scene type; only its name and base matter here.
        TypeDescriptor scene{};
        scene.name = "Scene";
        scene.baseCode = Object::typeName.code;
        VM().RegisterType(scene, L);
        lua_pushcfunction(L, DisposeObject, "dispose");
        Lua::NativeSetGlobal(L, "dispose");
    }

    // A behaviour whose network id is set before its script runs, as networked ones are.
    std::shared_ptr<TestBehaviour> AddNetworked(uint32_t networkId, const std::string& source, int32_t sceneId = 7)
    {
        auto behaviour = std::make_shared<TestBehaviour>(VM().RootEnvironment(), false);
        behaviour->SetNetworkId(networkId);
        behaviour->sceneId = sceneId;
        behaviour->BindScript(VM());
        RunIn(behaviour->GetScriptEnvironment(), source);
        return behaviour;
    }

    std::shared_ptr<Object> NewScene(const char* global)
    {
        auto scene = std::make_shared<Object>(VM().RootEnvironment(), TypeName("Scene"), nullptr, 0);
        SetGlobal(global, scene);
        return scene;
    }

    std::shared_ptr<Player> NewPlayer(uint32_t id, const char* global)
    {
        auto player = std::make_shared<Player>(VM().RootEnvironment(), id, nullptr, nullptr, 0);
        SetGlobal(global, player);
        return player;
    }

    // A script global of the behaviour's sandbox, as an event.
    std::shared_ptr<Event> EventOf(const std::shared_ptr<TestBehaviour>& behaviour, const char* name)
    {
        lua_State* L = State();
        behaviour->GetScriptEnvironment()->GetGlobal(L, name);
        std::shared_ptr<Object> object = GetObjectArg(L, -1);
        lua_pop(L, 1);
        return std::dynamic_pointer_cast<Event>(object);
    }

    // The error (without its position) or "ok" of one call made from the root environment.
    std::string Try(const std::string& call)
    {
        host.ClearLog();
        Run("local ok, e = pcall(function() " + call + " end) print(ok and 'ok' or tostring(e))");
        Strings prints = Prints();
        return prints.empty() ? "<nothing printed>" : ScriptHost::WithoutPosition(prints.back());
    }
};

// The argument values of an event message, each written with tostring.
std::string DecodeArgs(lua_State* L, const flatbuffers::Vector<uint8_t>* args)
{
    if (args == nullptr)
        return "<absent>";
    int top = lua_gettop(L);
    int count = LuaSerializer::Deserialize(L, args->data(), args->size());
    std::string text;
    for (int i = 0; i < count; ++i)
    {
        size_t length = 0;
        const char* value = luaL_tolstring(L, top + 1 + i, &length);
        text += (i > 0 ? " " : "") + std::string(value, length);
        lua_pop(L, 1);
    }
    lua_settop(L, top);
    return text;
}

struct Fired
{
    uint32_t networkId = 0;
    std::string args = "<not an EventFired>";
};

Fired ReadEventFired(lua_State* L, const GameMessageReader& reader)
{
    const auto* fired = reader.As<Wire::EventFired>();
    if (fired == nullptr)
        return {};
    return {fired->network_id(), DecodeArgs(L, fired->args())};
}

// The ids of the ForwardToPlayers envelope the server queued last, and the event in it.
struct Forwarded
{
    Ids playerIds;
    Fired fired;
};

Forwarded PopForwarded(EventHost& host)
{
    MessageBuffer buffers[8];
    int32_t count = host.game->PopMessages(buffers, 8);
    if (count == 0)
        return {{}, {}};
    std::vector<uint8_t> bytes(buffers[count - 1].data, buffers[count - 1].data + buffers[count - 1].size);
    host.game->PopMessages(nullptr, 0);
    EnvelopeReader envelope(bytes);
    const auto* forward = envelope.As<Wire::ForwardToPlayers>();
    if (forward == nullptr)
        return {{}, {}};
    Forwarded result;
    if (forward->player_ids() != nullptr)
        result.playerIds.assign(forward->player_ids()->begin(), forward->player_ids()->end());
    result.fired = ReadEventFired(host.State(), envelope.Message(forward->message()));
    return result;
}

TEST(EventTest, FireCallsConnectionsInOrderAndLeavesTheStackAsItWas)
{
    EventHost host;
    auto behaviour = host.AddNetworked(0, kShow + R"(
        ev = Event.new("Hit")
        ev:Connect(function(...) print("a", select("#", ...), show(...)) end)
        ev:Connect(function(a, b, c, d) print("b", show(a, b, c, d)) return 1, 2, 3 end)
        ev:Fire(1, "two", nil, true)
        print(ev.name, ev.networkId)
        Event.new("Empty"):Fire(1, 2)
    )");
    EXPECT_EQ(host.Prints(), (Strings{"a 4 1 two nil true", "b 1 two nil true", "Hit 0"}));
    EXPECT_TRUE(host.Errors().empty());

    lua_State* L = host.State();
    int top = lua_gettop(L);
    lua_pushnumber(L, 5);
    lua_pushstring(L, "x");
    host.EventOf(behaviour, "ev")->Invoke(L, 2, -1);
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_EQ(host.Prints().back(), "b 5 x nil nil");
}

TEST(EventTest, FiringStopsOnlyAtTheBooleanTrue)
{
    struct Case
    {
        const char* second;
        Strings prints;
        size_t errors;
    };
    const Case cases[] = {
        {"print('b') return true", {"b"}, 0},
        {"print('b') return 1", {"b", "c"}, 0},
        {"print('b') return 'yes'", {"b", "c"}, 0},
        {"print('b') return {}", {"b", "c"}, 0},
        {"print('b') return false", {"b", "c"}, 0},
        {"print('b') return nil, true", {"b", "c"}, 0},
        {"error('boom')", {"c"}, 1},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.second);
        EventHost host;
        host.AddNetworked(0, std::string(R"(
            ev = Event.new("E")
            ev:Connect(function() end)
            ev:Connect(function() )") + test.second + R"( end)
            ev:Connect(function() print("c") end)
            ev:Fire()
        )");
        EXPECT_EQ(host.Prints(), test.prints);
        EXPECT_EQ(host.Errors().size(), test.errors);
    }
}

// A firing whose connections run on the firing script's own thread (its own event, a
// value's own Changed, a list that comes back to the firing sandbox or ends with it)
// leaves that thread's stack as it found it, with tracebacks off and on.
TEST(EventTest, FiringIntoTheFiringSandboxKeepsItsStackBalanced)
{
    struct Shape
    {
        const char* name;
        const char* other;  // the script of a sandbox that connects first
        const char* firing; // the script of the sandbox that fires
        Strings prints;
    };
    const Shape shapes[] = {
        {"own event", "",
         R"(local ev = Event.new("E")
            ev:Connect(function(a, b) print("got", tostring(a), tostring(b)) end)
            ev:Fire(1) ev:Fire(1, 2) print("after"))",
         {"got 1 nil", "got 1 2", "after"}},
        {"own value", "",
         R"(local v = IntValue.new("v", 0)
            v.Changed:Connect(function(new, old) print("changed", new, old) end)
            v.value = 5 print("after"))",
         {"changed 5 0", "after"}},
        {"last connection is the firing one", R"(shared:Connect(function(x) print("other", x) end))",
         R"(shared:Connect(function(x) print("own", x) end) shared:Fire(7, 8) print("after"))",
         {"other 7", "own 7", "after"}},
        {"the firing one, another, the firing one again", R"(shared:Connect(function(x) print("other", x) end))",
         R"(shared:Connect(function(x) print("own", x) end)
            local ev = shared
            ev:Fire(3) print("between")
            ev:Connect(function(x) print("own again", x) end)
            ev:Fire(4) print("after"))",
         {"other 3", "own 3", "between", "other 4", "own 4", "own again 4", "after"}},
    };
    for (bool traceback : {false, true})
    {
        for (const Shape& shape : shapes)
        {
            SCOPED_TRACE(std::string(shape.name) + (traceback ? ", traceback" : ""));
            GameHost host(traceback);
            host.SetGlobal("shared", Event::Create(host.VM().RootEnvironment(), nullptr, "Shared", nullptr));
            if (*shape.other != '\0')
                host.AddBehaviour(shape.other);
            host.AddBehaviour(shape.firing);
            EXPECT_EQ(host.Prints(), shape.prints);
            EXPECT_TRUE(host.Errors().empty()) << host.Errors().front();
        }
    }
}

// Sandboxes 1 to length, each a behaviour whose script makes its event chain[i] (as ev,
// with its own i) and then runs link.
void AddChain(GameHost& host, int length, const std::string& link)
{
    lua_State* L = host.State();
    lua_newtable(L);
    Lua::NativeSetGlobal(L, "chain");
    for (int i = 1; i <= length; ++i)
        host.AddBehaviour("local i = " + std::to_string(i) + "\nlocal ev = Event.new('Link')\nchain[i] = ev\n" + link);
}

// Each connection fires the next sandbox's event: a chain inside the VM's nesting bound
// runs to its end; a longer one fails at the bound with Luau's error, and the game goes on.
TEST(EventTest, AChainOfFiringsAcrossSandboxesIsBounded)
{
    for (bool traceback : {false, true})
    {
        SCOPED_TRACE(traceback ? "traceback" : "no traceback");
        GameHost host(traceback);
        AddChain(host, 400, R"(
                ev:Connect(function(n)
                    local nxt = chain[i + 1]
                    if nxt and n < chain.limit then nxt:Fire(n + 1) else print("end", n) end
                end)
            )");
        for (int limit : {100, 400, 50})
        {
            host.host.ClearLog();
            host.Run("chain.limit = " + std::to_string(limit) + " chain[1]:Fire(1) print('back')");
            if (limit < Lua::VM::kMaxNesting)
            {
                EXPECT_EQ(host.Prints(), (Strings{"end " + std::to_string(limit), "back"}));
                EXPECT_TRUE(host.Errors().empty());
            }
            else
            {
                EXPECT_EQ(host.Prints(), Strings{"back"});
                EXPECT_EQ(host.host.ErrorTexts(), Strings{Lua::kCStackOverflow});
            }
        }
    }
}

// Luau bounds the native calls nested on one thread; a sandbox's call runs on a thread
// lent to it, so the count must follow the chain, or each sandbox could nest close to the
// bound on its own thread and a chain of them would overflow the native stack.
TEST(EventTest, NativeNestingInsideEachSandboxCountsAlongTheChain)
{
    for (bool traceback : {false, true})
    {
        SCOPED_TRACE(traceback ? "traceback" : "no traceback");
        GameHost host(traceback);
        AddChain(host, 50, R"(
                local function dig(depth)
                    if depth == 0 then
                        local nxt = chain[i + 1]
                        if nxt then nxt:Fire() else print("end") end
                        return
                    end
                    local ok, message = pcall(dig, depth - 1)
                    if not ok then error(message, 0) end
                end
                ev:Connect(function() dig(chain.depth) end)
            )");
        for (int depth : {190, 1})
        {
            host.host.ClearLog();
            host.Run("chain.depth = " + std::to_string(depth) + " chain[1]:Fire() print('back')");
            if (depth == 1)
            {
                EXPECT_EQ(host.Prints(), (Strings{"end", "back"}));
                EXPECT_TRUE(host.Errors().empty());
                continue;
            }
            EXPECT_EQ(host.Prints(), Strings{"back"});
            Strings errors = host.host.ErrorTexts();
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_NE(errors[0].find(Lua::kCStackOverflow), std::string::npos) << errors[0];
        }
    }
}

// An event fired from its own handler nests until the bound on native calls: the
// innermost handler's error is reported once, not raised, so every firing outside it
// returns as usual. With the log's traceback on, the error handler that writes the stack
// may find no native calls left either, depending on how deep the first firing began (a
// world server's special method begins deeper than this script), and the call then ends
// in Luau's error-handler status instead.
TEST(EventTest, AnEventFiredFromItsOwnHandlerReportsOnceAndReturns)
{
    for (bool traceback : {false, true})
    {
        SCOPED_TRACE(traceback ? "traceback" : "no traceback");
        GameHost host(traceback);
        host.AddBehaviour(R"(
            echo = Event.new("Echo")
            depth = 0
            echo:Connect(function() depth += 1 echo:Fire() end)
            local ok = pcall(function() echo:Fire() end)
            print("pcall", tostring(ok), depth > 100 and "deep" or depth)
        )");
        EXPECT_EQ(host.Prints(), (Strings{"pcall true deep"}));
        Strings errors = host.host.ErrorTexts();
        ASSERT_EQ(errors.size(), 1u);
        bool overflow = errors[0].find(Lua::kCStackOverflow) != std::string::npos;
        bool handlerFailed = errors[0] == "unknown error from pcall (5)";
        EXPECT_TRUE(overflow || (traceback && handlerFailed)) << errors[0];
    }
}

TEST(EventTest, ConnectionsChangedDuringAFiringApplyFromTheNextOne)
{
    EventHost host;
    host.AddNetworked(0, R"(
        ev = Event.new("E")
        local b, once
        ev:Connect(function(x)
            print("a", x)
            if not once then
                once = true
                b:Disconnect()
                ev:Connect(function(y) print("d", y) end)
            end
        end)
        b = ev:Connect(function(x) print("b", x) end)
        ev:Connect(function(x) print("c", x) end)
        ev:Fire(1)
        ev:Fire(2)
    )");
    EXPECT_EQ(host.Prints(), (Strings{"a 1", "c 1", "a 2", "c 2", "d 2"}));
}

// count(ev): the connections the event still has, as the host's count reads them.
int CountConnections(lua_State* L)
{
    lua_pushinteger(L, lua_Integer(CheckEvent(L, 1)->ConnectionCount()));
    return 1;
}

// Connections removed during a firing stay in their places until it ends: every firing
// under way skips them, the count no longer has them, and the next firing finds the list
// closed up, with the one connected meanwhile at its end.
TEST(EventTest, ConnectionsRemovedDuringAFiringAreSkippedByEveryFiringUnderWay)
{
    EventHost host;
    lua_pushcfunction(host.State(), CountConnections, "count");
    Lua::NativeSetGlobal(host.State(), "count");
    host.AddNetworked(0, R"(
        ev = Event.new("E")
        local a, c
        a = ev:Connect(function(x)
            print("a", x, count(ev))
            if x == 1 then
                a:Disconnect()
                c:Disconnect()
                print("left", count(ev))
                ev:Fire(2)
                ev:Connect(function(y) print("d", y) end)
            end
        end)
        ev:Connect(function(x) print("b", x) end)
        c = ev:Connect(function(x) print("c", x) end)
        ev:Fire(1)
        print("after", count(ev))
        ev:Fire(3)
    )");
    EXPECT_EQ(host.Prints(), (Strings{"a 1 3", "left 1", "b 2", "b 1", "after 2", "b 3", "d 3"}));
    EXPECT_TRUE(host.Errors().empty());
}

TEST(EventTest, LongConnectionListsKeepEveryFiringRule)
{
    // Short lists are copied without allocating and long ones are not: lengths on both
    // sides of that line. Connection 1 disconnects the last one and connects a new one
    // during the first firing; connection 2 stops the third.
    for (int count : {3, 4, 5, 9})
    {
        SCOPED_TRACE(count);
        EventHost host;
        host.AddNetworked(0, "count = " + std::to_string(count) + R"(
            ev = Event.new("E")
            local list = {}
            for i = 1, count do
                list[i] = ev:Connect(function(x)
                    print(i, x)
                    if i == 1 and x == 1 then
                        list[count]:Disconnect()
                        ev:Connect(function(y) print("new", y) end)
                    end
                    return i == 2 and x == 3
                end)
            end
            ev:Fire(1)
            ev:Fire(2)
            ev:Fire(3)
        )");
        Strings expected;
        for (int firing : {1, 2})
            for (int i = 1; i < count; ++i)
                expected.push_back(std::to_string(i) + " " + std::to_string(firing));
        expected.push_back("new 2");
        expected.insert(expected.end(), {"1 3", "2 3"});
        EXPECT_EQ(host.Prints(), expected);
        EXPECT_TRUE(host.Errors().empty());
    }
}

TEST(EventTest, AFiringInsideAConnectionWorksOnItsOwnCopy)
{
    EventHost host;
    host.AddNetworked(0, R"(
        ev = Event.new("E")
        ev:Connect(function(x) print("a", x) if x == 1 then ev:Fire(2) end end)
        ev:Connect(function(x) print("b", x) end)
        ev:Fire(1)
    )");
    EXPECT_EQ(host.Prints(), (Strings{"a 1", "a 2", "b 2", "b 1"}));
}

// whoami(): the name the current environment's script gave itself.
int WhoAmI(lua_State* L)
{
    Lua::Environment::Current(L).GetGlobal(L, "name");
    return 1;
}

// Every call runs in the environment of the function's owner, however calls nest: a
// connection calls into another behaviour's script, which calls back into the script
// still running below it, and each side finds its own environment before and after.
TEST(EventTest, EveryCallFindsItsOwnEnvironmentHoweverCallsNest)
{
    EventHost host;
    lua_State* L = host.State();
    lua_newtable(L);
    Lua::NativeSetGlobal(L, "hub");
    lua_pushcfunction(L, WhoAmI, "whoami");
    Lua::NativeSetGlobal(L, "whoami");
    auto a = host.AddNetworked(0, R"(
        name = "A"
        hub.back = Event.new("Back")
        hub.back:Connect(function() print("back in", whoami()) end)
        function self:Update()
            print("update of", whoami())
            hub.go:Fire()
            print("after the firing", whoami())
        end
    )");
    auto b = host.AddNetworked(0, R"(
        name = "B"
        hub.go = Event.new("Go")
        hub.go:Connect(function()
            print("go in", whoami())
            hub.back:Fire()
            print("go still in", whoami())
        end)
        function self:Update() print("update of", whoami()) end
    )");
    host.Enable(a);
    host.Enable(b);
    host.game->Update(0);
    host.game->Update(0);
    const Strings frame{"update of A",   "go in B",           "back in A",
                        "go still in B", "after the firing A", "update of B"};
    Strings twice = frame;
    twice.insert(twice.end(), frame.begin(), frame.end());
    EXPECT_EQ(host.Prints(), twice);
    EXPECT_TRUE(host.Errors().empty());
}

TEST(EventTest, AnEventDisposedWhileFiringSkipsTheRestAndThenReadsAsNil)
{
    EventHost host;
    auto behaviour = host.AddNetworked(0, R"(
        ev = Event.new("E")
        c = ev:Connect(function() print("a") dispose(ev) end)
        ev:Connect(function() print("b") end)
        ev:Fire()
        print(select(2, pcall(function() ev:Fire() end)))
        print(select(2, pcall(function() c:Disconnect() end)))
    )");
    Strings prints = host.Prints();
    ASSERT_EQ(prints.size(), 3u);
    EXPECT_EQ(prints[0], "a");
    EXPECT_EQ(ScriptHost::WithoutPosition(prints[1]), "expected 'Event', got nil");
    EXPECT_EQ(ScriptHost::WithoutPosition(prints[2]), "expected 'EventConnection', got nil");
    EXPECT_EQ(behaviour->GetScriptEnvironment()->TrackedCount(), 0u);
}

TEST(EventTest, SceneFilterCallsOnlyConnectionsOfBehavioursInThatScene)
{
    EventHost host;
    auto owner = host.AddNetworked(0, "ev = Event.new('E')", 7);
    std::shared_ptr<Event> event = host.EventOf(owner, "ev");
    host.SetGlobal("shared", event);
    host.AddNetworked(0, "shared:Connect(function(x) print('scene 7', x) end)", 7);
    host.AddNetworked(0, "shared:Connect(function(x) print('scene 9', x) end)", 9);
    host.AddNetworked(0, "shared:Connect(function(x) print('scene 7 again', x) end)", 7);

    lua_State* L = host.State();
    struct Case
    {
        int filter;
        Strings prints;
    };
    const Case cases[] = {
        {9, {"scene 9 1"}},
        {7, {"scene 7 1", "scene 7 again 1"}},
        {3, {}},
        {-1, {"scene 7 1", "scene 9 1", "scene 7 again 1"}},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.filter);
        host.host.ClearLog();
        int top = lua_gettop(L);
        lua_pushnumber(L, 1);
        event->Invoke(L, 1, test.filter);
        EXPECT_EQ(lua_gettop(L), top);
        EXPECT_EQ(host.Prints(), test.prints);
    }
}

// Every check of the script methods, in its order, on each side: the first failing
// check names the error, and nothing leaves the game.
TEST(EventTest, ScriptMethodChecksComeInTheirOrderAndSendNothing)
{
    EventHost host;
    auto networked = host.AddNetworked(0x51, "ev = Event.new('Hit')");
    auto local = host.AddNetworked(0, "plain = Event.new('Plain')");
    host.SetGlobal("ev", host.EventOf(networked, "ev"));
    host.SetGlobal("plain", host.EventOf(local, "plain"));
    host.NewScene("scene");
    host.NewPlayer(3, "player3");
    std::shared_ptr<Object> object = host.NewObject();
    host.SetGlobal("object", object);
    host.Run("big = {} for i = 1, 4097 do big[i] = i end");

    struct Case
    {
        bool server;
        const char* call;
        const char* expected; // exact, or a part of Luau's own argument errors
        bool exact;
    };
    const Case cases[] = {
        {false, "ev:FireAllClients(1)", kNotSupportedOnClient, true},
        {true, "plain:FireAllClients(1)", "FireAllClients requires a networkable Event", true},
        {false, "plain:FireAllClients(1)", "FireAllClients requires a networkable Event", true},
        {true, "ev:FireServer(1)", kNotSupportedOnServer, true},
        {false, "plain:FireServer(1)", "FireServer requires a networkable Event", true},
        {true, "plain:FireServer(1)", "FireServer requires a networkable Event", true},
        {false, "plain:FireClient('x')", "number expected, got string", false},
        {false, "plain:FireClient(player3)", "FireClient requires a networkable Event", true},
        {false, "ev:FireClient(5, big)",
         "You cannot send tables with more than 4096 entries through events or remote functions.", true},
        {false, "ev:FireClient(5, 1)", kNotSupportedOnClient, true},
        {false, "ev:FireAllClients(big)", kNotSupportedOnClient, true},
        {false, "plain:FireClients(5)", kTableExpected, false},
        {false, "plain:FireClients({1, 'x'})", "number expected, got string", false},
        {false, "plain:FireClients({})", "FireClients requires a networkable Event", true},
        {false, "ev:FireClients({})", "ok", true},
        {false, "ev:FireClients({}, big)", "ok", true},
        {false, "ev:FireClients({player3})", kNotSupportedOnClient, true},
        {false, "plain:FireAllOtherClients({})", "number expected, got table", false},
        {false, "plain:FireAllOtherClients(3)", "FireAllOtherClients requires a networkable Event", true},
        {false, "ev:FireAllOtherClients(3)", kNotSupportedOnClient, true},
        {false, "plain:FireSceneClients(5)", "expected 'Scene', got nil", true},
        {false, "plain:FireSceneClients(object)", "expected 'Scene', got 'Object", true},
        {false, "plain:FireSceneClients(scene)", "FireSceneClients requires a networkable Event", true},
        {false, "ev:FireSceneClients(scene)", kNotSupportedOnClient, true},
        {false, "plain:FireAllOtherSceneClients(player3, 3)", "expected 'Scene', got 'Player", true},
        {false, "plain:FireAllOtherSceneClients(scene, 'x')", "number expected, got string", false},
        {false, "plain:FireAllOtherSceneClients(scene, 3)", "FireAllOtherSceneClients requires a networkable Event",
         true},
        {false, "ev:FireAllOtherSceneClients(scene, player3)", kNotSupportedOnClient, true},
        {false, "plain:FireAllSpectators()", "FireAllSpectators requires a networkable Event", true},
        {false, "ev:FireAllSpectators()", kNotSupportedOnClient, true},
        {true, "plain:FireAllOtherSpectators(player3)", "number expected", false},
        {false, "plain:FireAllOtherSpectators(3)", "FireAllOtherSpectators requires a networkable Event", true},
        {false, "ev:FireAllOtherSpectators(3)", kNotSupportedOnClient, true},
        {true, "ev:FireClient(3, print)", "ok", true},
        {false, "ev.Fire(5)", "expected 'Event', got nil", true},
        {false, "ev.FireServer(object)", "expected 'Event', got 'Object", true},
        {false, "ev:Connect(5)", kExpectedFunction, false},
        {false, "ev:Connect(function() end, 'x')", "invalid argument #3", false},
        {false, "ev:Connect(function() end)", "expected 'ObjectEnvironment, got 'Environment'", true},
        {false, "Event.new({})", "string expected, got table", false},
        {false, "Event.new('x')", "expected 'LuaBehaviour', got nil", true},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.call);
        host.game->SetServer(test.server);
        host.game->sent.clear();
        host.game->toHost.clear();
        std::string result = host.Try(test.call);
        if (test.exact)
            EXPECT_EQ(result, test.expected);
        else
            EXPECT_NE(result.find(test.expected), std::string::npos) << result;
        // The one call that passes on the server sends; every other sends nothing.
        EXPECT_EQ(host.game->sent.size(), std::string(test.call) == "ev:FireClient(3, print)" ? 1u : 0u);
        EXPECT_TRUE(host.game->toHost.empty());
    }
    EXPECT_TRUE(host.EventOf(networked, "ev")->GetConnections().empty());
}

TEST(EventTest, ServerFiringsReachTheirRecipients)
{
    EventHost host;
    host.game->SetServer(true);
    host.game->connectedIds = {1, 2, 3};
    std::shared_ptr<Object> world = host.NewScene("world");
    std::shared_ptr<Object> room = host.NewScene("room");
    std::shared_ptr<Object> empty = host.NewScene("emptyRoom");
    host.game->worldScene = world.get();
    host.game->scenePlayers[room.get()] = {2, 3};
    host.NewPlayer(2, "player2");
    host.NewPlayer(3, "player3");
    auto behaviour = host.AddNetworked(0x51, "ev = Event.new('Hit')");
    host.SetGlobal("ev", host.EventOf(behaviour, "ev"));
    uint32_t networkId = host.EventOf(behaviour, "ev")->GetNetworkId();

    struct Case
    {
        const char* call;
        Ids spectators;
        bool sent;
        Ids ids; // empty with sent: every player
    };
    const Case cases[] = {
        {"ev:FireAllClients('a', 2)", {8, 9}, true, {}},
        {"ev:FireClient(2, 'a', 2)", {8, 9}, true, {2}},
        {"ev:FireClient(player3, 'a', 2)", {8, 9}, true, {3}},
        {"ev:FireClients({1, player3}, 'a', 2)", {8, 9}, true, {1, 3}},
        {"ev:FireClients({}, 'a', 2)", {8, 9}, false, {}},
        {"ev:FireAllOtherClients(2, 'a', 2)", {8, 9}, true, {1, 3, 8, 9}},
        {"ev:FireAllOtherClients(player2, 'a', 2)", {8, 9}, true, {1, 3, 8, 9}},
        {"ev:FireSceneClients(world, 'a', 2)", {8, 9}, true, {}},
        {"ev:FireSceneClients(room, 'a', 2)", {8, 9}, true, {2, 3, 8, 9}},
        {"ev:FireSceneClients(emptyRoom, 'a', 2)", {}, false, {}},
        {"ev:FireAllOtherSceneClients(world, player2, 'a', 2)", {8, 9}, true, {1, 3, 8, 9}},
        {"ev:FireAllOtherSceneClients(room, 3, 'a', 2)", {8, 9}, true, {2, 8, 9}},
        {"ev:FireAllOtherSceneClients(room, 9, 'a', 2)", {9}, true, {2, 3, 9}},
        {"ev:FireAllSpectators('a', 2)", {8, 9}, true, {8, 9}},
        {"ev:FireAllSpectators('a', 2)", {}, false, {}},
        {"ev:FireAllOtherSpectators(8, 'a', 2)", {8, 9, 8}, true, {9}},
        {"ev:FireAllOtherSpectators(8, 'a', 2)", {8}, false, {}},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.call);
        host.game->spectatorIds = test.spectators;
        host.game->sent.clear();
        ASSERT_EQ(host.Try(test.call), "ok");
        if (!test.sent)
        {
            EXPECT_TRUE(host.game->sent.empty());
            EXPECT_EQ(host.game->OutgoingCount(), 0u);
            continue;
        }
        ASSERT_EQ(host.game->sent.size(), 1u);
        EXPECT_EQ(host.game->sent[0].playerIds, test.ids);
        Fired fired = ReadEventFired(host.State(), GameMessageReader(host.game->sent[0].bytes));
        EXPECT_EQ(fired.networkId, networkId);
        EXPECT_EQ(fired.args, "a 2");
        Forwarded forwarded = PopForwarded(host);
        EXPECT_EQ(forwarded.playerIds, test.ids);
        EXPECT_EQ(forwarded.fired.networkId, networkId);
        EXPECT_EQ(forwarded.fired.args, "a 2");
    }
}

TEST(EventTest, NativeFiringsTakeTopValuesAndRemoveThem)
{
    EventHost host;
    host.game->SetServer(true);
    auto behaviour = host.AddNetworked(0x51, "ev = Event.new('Hit')");
    std::shared_ptr<Event> event = host.EventOf(behaviour, "ev");
    lua_State* L = host.State();
    int top = lua_gettop(L);

    lua_pushstring(L, "kept");
    lua_pushnumber(L, 1);
    lua_pushstring(L, "b");
    event->FireToPlayers(L, -1, 2, {4});
    EXPECT_EQ(lua_gettop(L), top + 1);
    ASSERT_EQ(host.game->sent.size(), 1u);
    EXPECT_EQ(ReadEventFired(L, GameMessageReader(host.game->sent[0].bytes)).args, "1 b");

    // An empty list sends nothing, yet still takes its values off the stack.
    lua_pushnumber(L, 2);
    event->FireToPlayers(L, -1, 1, {});
    EXPECT_EQ(lua_gettop(L), top + 1);
    EXPECT_EQ(host.game->sent.size(), 1u);

    // Values given by position stay where they are.
    event->FireClient(L, top + 1, 1, 6);
    EXPECT_EQ(lua_gettop(L), top + 1);
    ASSERT_EQ(host.game->sent.size(), 2u);
    EXPECT_EQ(host.game->sent[1].playerIds, (Ids{6}));
    EXPECT_EQ(ReadEventFired(L, GameMessageReader(host.game->sent[1].bytes)).args, "kept");
    lua_settop(L, top);
}

TEST(EventTest, FireServerHandsTheMessageToTheHostAtOnce)
{
    EventHost host;
    auto behaviour = host.AddNetworked(0x51, "ev = Event.new('Hit') ev:FireServer(1, 'a', true)");
    EXPECT_TRUE(host.Errors().empty());
    ASSERT_EQ(host.game->toHost.size(), 1u);
    EXPECT_EQ(host.game->OutgoingCount(), 0u);
    GameMessageReader reader(host.game->toHost[0]);
    const auto* fired = reader.As<Wire::ServerEventFired>();
    ASSERT_NE(fired, nullptr);
    EXPECT_EQ(fired->network_id(), host.EventOf(behaviour, "ev")->GetNetworkId());
    EXPECT_EQ(DecodeArgs(host.State(), fired->args()), "1 a true");
}

// The same behaviour on two games names the same event, so a firing on one reaches
// the connections of the other.
TEST(EventTest, EventsOfNetworkedBehavioursShareTheirIdAcrossGames)
{
    EventHost server;
    server.game->SetServer(true);
    EventHost client;
    const std::string source = kShow + R"(
        ev = Event.new("Hit")
        ev:Connect(function(...) print("got", show(...)) end)
    )";
    auto serverBehaviour = server.AddNetworked(0x1234, source);
    auto clientBehaviour = client.AddNetworked(0x1234, source);
    std::shared_ptr<Event> serverEvent = server.EventOf(serverBehaviour, "ev");
    std::shared_ptr<Event> clientEvent = client.EventOf(clientBehaviour, "ev");
    uint32_t id = serverEvent->GetNetworkId();
    EXPECT_EQ(id, Object::ChildNetworkId(serverBehaviour, "Hit"));
    EXPECT_EQ(clientEvent->GetNetworkId(), id);
    EXPECT_EQ(id & 0xC0000000u, 0x80000000u);
    auto neighbour = client.AddNetworked(0x1235, "ev = Event.new('Hit')");
    EXPECT_NE(client.EventOf(neighbour, "ev")->GetNetworkId(), id);

    // Server to client: what a client does with an EventFired message.
    server.RunIn(serverBehaviour->GetScriptEnvironment(), "ev:FireAllClients('hello', 3)");
    ASSERT_EQ(server.game->sent.size(), 1u);
    GameMessageReader toClient(server.game->sent[0].bytes);
    const auto* fired = toClient.As<Wire::EventFired>();
    ASSERT_NE(fired, nullptr);
    std::shared_ptr<Event> found = client.game->GetRegistry()->FindTyped<Event>(fired->network_id());
    ASSERT_EQ(found, clientEvent);
    ReceiveEventFired(*client.game, fired, 0);
    EXPECT_EQ(client.Prints(), (Strings{"got hello 3"}));

    // Client to server: the server's connections receive the sender first.
    client.RunIn(clientBehaviour->GetScriptEnvironment(), "ev:FireServer('back')");
    ASSERT_EQ(client.game->toHost.size(), 1u);
    GameMessageReader toServer(client.game->toHost[0]);
    const auto* back = toServer.As<Wire::ServerEventFired>();
    ASSERT_NE(back, nullptr);
    found = server.game->GetRegistry()->FindTyped<Event>(back->network_id());
    ASSERT_EQ(found, serverEvent);
    // The server knows no player of that id, so its connections get nil for the sender.
    ReceiveServerEventFired(*server.game, back, 0);
    EXPECT_EQ(server.Prints(), (Strings{"got nil back"}));
}

TEST(EventTest, ConnectKeepsArgumentThreeAndDisconnectDisposesTheConnection)
{
    EventHost host;
    auto behaviour = host.AddNetworked(0, R"(
        ev = Event.new("E")
        c1 = ev:Connect(function() print("one") end, 42)
        c2 = ev:Connect(function() print("two") end)
    )");
    std::shared_ptr<Event> event = host.EventOf(behaviour, "ev");
    ASSERT_EQ(event->GetConnections().size(), 2u);
    std::shared_ptr<EventConnection> first = event->GetConnections()[0];
    EXPECT_EQ(first->GetUserValue(), 42);
    EXPECT_EQ(event->GetConnections()[1]->GetUserValue(), 0);
    EXPECT_NE(first->GetFunctionRef(), 0);
    EXPECT_EQ(behaviour->GetScriptEnvironment()->TrackedCount(), 3u);

    host.RunIn(behaviour->GetScriptEnvironment(), R"(
        c1:Disconnect()
        ev:Fire()
        print(select(2, pcall(function() c1:Disconnect() end)))
    )");
    Strings prints = host.Prints();
    ASSERT_EQ(prints.size(), 2u);
    EXPECT_EQ(prints[0], "two");
    EXPECT_EQ(ScriptHost::WithoutPosition(prints[1]), "expected 'EventConnection', got nil");
    EXPECT_EQ(event->GetConnections().size(), 1u);
    EXPECT_FALSE(first->IsAttached());
    EXPECT_EQ(first->GetFunctionRef(), 0);
    EXPECT_EQ(behaviour->GetScriptEnvironment()->TrackedCount(), 2u);
}

TEST(EventTest, ReleasingAnEnvironmentDisposesWhatItsScriptsMade)
{
    EventHost host;
    auto owner = host.AddNetworked(0, "ev = Event.new('E')");
    std::shared_ptr<Event> event = host.EventOf(owner, "ev");
    host.SetGlobal("shared", event);

    // The listener's environment goes: its connection leaves the event.
    auto listener = host.AddNetworked(0, "shared:Connect(function() print('listener') end)");
    ASSERT_EQ(event->GetConnections().size(), 1u);
    std::shared_ptr<EventConnection> gone = event->GetConnections()[0];
    listener->ReleaseScript();
    EXPECT_TRUE(event->GetConnections().empty());
    EXPECT_FALSE(gone->IsAttached());

    // The creating environment goes: the event and every connection are disposed.
    auto other = host.AddNetworked(0, "shared:Connect(function() print('other') end)");
    std::shared_ptr<EventConnection> connection = event->GetConnections()[0];
    owner->ReleaseScript();
    EXPECT_FALSE(event->IsAttached());
    EXPECT_TRUE(event->GetConnections().empty());
    EXPECT_FALSE(connection->IsAttached());
    EXPECT_EQ(connection->GetFunctionRef(), 0);
    EXPECT_EQ(other->GetScriptEnvironment()->TrackedCount(), 0u);
    EXPECT_EQ(host.Try("shared:Fire()"), "expected 'Event', got nil");
    EXPECT_TRUE(host.Errors().empty());
}

TEST(EventTest, MemoryUsageCountsConnectionsScriptsNoLongerHold)
{
    EventHost host;
    auto behaviour = host.AddNetworked(0, R"(
        ev = Event.new("Hit")
        held = ev:Connect(function() end)
        ev:Connect(function() end)
    )");
    std::shared_ptr<Event> event = host.EventOf(behaviour, "ev");
    host.Collect();
    EXPECT_EQ(event->GetMemoryUsage(), 136u + 3u + 16u + 16u + 104u);
    EXPECT_EQ(event->GetConnections()[0]->GetMemoryUsage(), 104u);
    event->Dispose();
    EXPECT_EQ(event->GetMemoryUsage(), 136u + 3u);
}

} // namespace
} // namespace Quorvale::Test
