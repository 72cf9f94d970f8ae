// The wall between a world's sandboxes, as hostile scripts push on it: the chunk
// functions of prefabs and scenes, threads a script replaced the globals of, native
// recursion through instantiation, and a seeded random walk of scripts that fire, defer,
// spawn and destroy across sandboxes. Each runs with tracebacks off and on.
#include "tests/server/TreeWorld.h"

#include "game/core/Game.h"
#include "script/VM.h"

#include <lua.h>

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace Quorvale::Test {
namespace {

void LogLine(const char* text)
{
    ServerLog().push_back(text);
}

void LogTracedLine(const char* text, const char*)
{
    ServerLog().push_back(text);
}

// A fresh log, then a server of the world with the traceback mode given, its world loaded.
struct ModeServer
{
    ServerHost host;
    ModeServer(const TreeWorld& world, bool traceback)
        : host((ServerLog().clear(), world.Pack()), traceback ? QvGameServerCallbacks{nullptr, nullptr, LogTracedLine}
                                                               : QvGameServerCallbacks{nullptr, LogLine, nullptr})
    {
        host.Update();
    }
};

std::string Chunk(const std::string& lines)
{
    return "local root = OP_G('Root', '', 0, OP_P, 0, 1, 0)\nlocal b = {}\n" + lines + "\nreturn root, b\n";
}

const char* const kCrate = "local root = OP_G('Crate', 'Box', 2, OP_P, OP_NID(), 1, 0)\nreturn root, {}\n";

size_t CountContaining(const std::vector<std::string>& lines, const std::string& text)
{
    size_t count = 0;
    for (const std::string& line : lines)
        count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
}

// After a recursion ended at the bound, the server goes on: it updates and runs scripts.
void ExpectStillServing(ServerHost& host)
{
    host.Update();
    EXPECT_TRUE(host.Run("print('still serving')"));
    EXPECT_EQ(ServerLog().back(), "still serving");
}

TEST(SandboxWall, ChunkFunctionsLiveInTheChunksSandboxOnly)
{
    for (bool traceback : {false, true})
    {
        SCOPED_TRACE(traceback ? "traceback" : "no traceback");
        TreeWorld world;
        world.behaviours = {{"Prober", OnFirstUpdate(R"(
Object.Instantiate(__export0)
print('chunk functions', type(OP_G), type(OP_B), type(OP_P), type(OP_NID), type(OP_AS))
)")}};
        world.prefabs = {{"Crate", kCrate}};
        world.world = Chunk("table.insert(b, OP_B(root, 0, '{Prober}', {OP_AS('{Crate}')}, nil))");
        ModeServer server(world, traceback);
        EXPECT_EQ(ServerLog(), std::vector<std::string>{"chunk functions nil nil nil nil nil"});
    }
}

// A script replaces the globals of the threads it runs on, in Awake and in every Update;
// the instantiations and the scripts that come after it find the real globals.
TEST(SandboxWall, AThreadAScriptReplacedTheGlobalsOfServesTheNextAsNew)
{
    for (bool traceback : {false, true})
    {
        SCOPED_TRACE(traceback ? "traceback" : "no traceback");
        TreeWorld world;
        world.behaviours = {{"Planter", R"(
function self:Awake() setfenv(0, { planted = true }) end
function self:Update() setfenv(0, { planted = true }) end
)"},
                            {"Spawner", R"(
local spawned = 0
function self:Update()
  if spawned >= 3 then return end
  spawned = spawned + 1
  local crate = Object.Instantiate(__export0)
  print('spawn', spawned, crate.name, tostring(getfenv(0) == _G), tostring(planted))
end
)"}};
        world.prefabs = {{"Crate", kCrate}};
        world.world = Chunk("table.insert(b, OP_B(root, 0, '{Planter}', nil, nil))\n"
                            "table.insert(b, OP_B(root, 0, '{Spawner}', {OP_AS('{Crate}')}, nil))");
        ModeServer server(world, traceback);
        server.host.Update();
        server.host.Update();
        EXPECT_EQ(ServerLog(), (std::vector<std::string>{"spawn 1 Crate true nil", "spawn 2 Crate true nil",
                                                         "spawn 3 Crate true nil"}));
    }
}

// An asset chunk runs in a sandbox of its own: its imports and globals stay there, the
// chunk functions live only while it runs, and what it defers runs as that sandbox on
// later frames. No script removes a global of the shared _G.
TEST(SandboxWall, AnAssetChunkRunsInASandboxOfItsOwn)
{
    for (bool traceback : {false, true})
    {
        SCOPED_TRACE(traceback ? "traceback" : "no traceback");
        TreeWorld world;
        world.scriptables = {{"Thing", ""}};
        world.assets = {{"Stuff", R"(
mine = 'asset'
local chat, vector = __import('Chat'), __import('Vector3')
defer(function()
  print('deferred', mine, type(chat), type(vector), type(OP_LSO), type(__import('Chat')), type(__import('Vector3')))
  defer(function() print('again', mine, type(Chat), type(Vector3)) end)
end)
return OP_LSO('{Thing}', nil, 4)
)"}};
        world.behaviours = {{"Reader", OnFirstUpdate("print('reader', type(Chat), type(Vector3), tostring(mine), "
                                                     "type(OP_LSO), type(OP_AS))")}};
        world.world = Chunk("table.insert(b, OP_B(root, 0, '{Reader}', nil, nil))");
        ModeServer server(world, traceback);
        server.host.Update();
        EXPECT_EQ(ServerLog(), (std::vector<std::string>{"deferred asset userdata table nil userdata table",
                                                         "reader userdata table nil nil nil",
                                                         "again asset userdata table"}));
        lua_State* main = server.host.Game()->MainState();
        for (const char* name : {"Chat", "Vector3"})
        {
            EXPECT_NE(qv_Lua_GetGlobal(main, name), LUA_TNIL) << name;
            lua_pop(main, 1);
        }
    }
}

// A function belongs to a behaviour only when its environment is that behaviour's own
// sandbox table: a `self` written into any other table, or into the forger's own sandbox,
// makes no owner, and the calls that need one raise as for a function without one.
TEST(SandboxWall, AForgedSelfMakesNoOwner)
{
    for (bool traceback : {false, true})
    {
        SCOPED_TRACE(traceback ? "traceback" : "no traceback");
        TreeWorld world;
        world.behaviours = {{"Victim", "hub.victim = self\nsecret = 'victim'\n"},
                            {"Forger", OnFirstUpdate(R"(
local victim = hub.victim
local env = getfenv(1)
local function steal() print('stolen', tostring(__import('secret'))) end
local function try(what, call)
  local ok, err = pcall(call)
  print(what, tostring(ok), tostring(ok or string.find(err, "expected 'LuaBehaviour', got nil", 1, true) ~= nil))
end
try('unowned timer', function() Timer.After(0, setfenv(function() end, {})) end)
try('forged timer', function()
  Timer.After(0, setfenv(function() steal() end, { self = victim }))
end)
try('forged event', setfenv(function() return Event.new('Stolen') end, { self = victim, Event = Event }))
try('forged value', setfenv(function() return IntValue.new('Stolen', 1) end, { self = victim, IntValue = IntValue }))
try('own self replaced', function()
  local mine = env.self
  env.self = victim
  local ok, err = pcall(Timer.After, 0, steal)
  env.self = mine
  if not ok then error(err) end
end)
try('own timer', function() Timer.After(0, function() print('own timer ran') end) end)
)")}};
        world.world = Chunk("table.insert(b, OP_B(root, 0, '{Victim}', nil, nil))\n"
                            "table.insert(b, OP_B(root, 0, '{Forger}', nil, nil))");
        ModeServer server(world, traceback);
        server.host.Update();
        EXPECT_EQ(ServerLog(), (std::vector<std::string>{"unowned timer false true", "forged timer false true",
                                                         "forged event false true", "forged value false true",
                                                         "own self replaced false true", "own timer true true",
                                                         "own timer ran"}));
    }
}

// A chain of game objects under parent, deep enough that a walk of it recursing once per
// level, at every level of the VM's nesting, would overflow the native stack; its
// innermost object is the local "bottom". Activity does not pass a top-level object, so
// a chain meant to be toggled starts one level below.
std::string DeepChain(const std::string& name, int depth, const std::string& parent = "root")
{
    return "local bottom = OP_G('" + name + "', '', 0, " + parent + ", 0, 1, 0)\n" + "for i = 2, " +
           std::to_string(depth) + " do bottom = OP_G('" + name + "' .. i, '', 0, bottom, 0, 1, 0) end\n";
}

// Turns the chain's top off once the world runs; the behaviour at its bottom turns it on
// again from OnDisable and off from OnEnable, each turn one level deeper, until the VM
// refuses a call. Every turn walks the whole chain down and up.
const char* const kToggler = R"(
local function turn(on)
  if not hub.go then return end
  hub.turns = hub.turns + 1
  if hub.turns == hub.destroyAt and hub.doomed then Object.Destroy(hub.doomed) end
  hub.top:SetActive(on)
end
function self:OnDisable() turn(true) end
function self:OnEnable() turn(false) end
)";

const char* const kToggleStarter = R"(
hub.turns = 0
hub.top = GameObject.Find('Chain')
hub.doomed = GameObject.Find('Doomed')
hub.go = true
hub.top:SetActive(false)
hub.go = false
print('alive', tostring(hub.turns > 10), tostring(GameObject.Find('Doomed') == nil))
)";

// Turns of a deep chain nest until the VM refuses one with Luau's error, never past the
// native stack, whatever the build; a chain of the deepest kind destroyed at the deepest
// turns is torn down there too. The server goes on.
TEST(SandboxWall, TogglingADeepChainFromItsOwnBehaviourStopsAtTheBound)
{
    for (bool traceback : {false, true})
    {
        SCOPED_TRACE(traceback ? "traceback" : "no traceback");
        TreeWorld world;
        world.behaviours = {{"Toggler", kToggler}, {"Starter", OnFirstUpdate(kToggleStarter)}};
        const std::string toggler = "table.insert(b, OP_B(bottom, 0, '{Toggler}', nil, nil))\n";
        world.world = Chunk("local holder = OP_G('Holder', '', 0, root, 0, 1, 0)\n" +
                            DeepChain("Chain", 400, "holder") + toggler + DeepChain("Doomed", 990) + toggler +
                            "hub.destroyAt = 150\n"
                            "table.insert(b, OP_B(root, 0, '{Starter}', nil, nil))");
        ModeServer server(world, traceback);
        EXPECT_GE(CountContaining(ServerLog(), Lua::kCStackOverflow), 1u);
        EXPECT_EQ(CountContaining(ServerLog(), Lua::kCStackOverflow), ServerLog().size() - 1) << ServerLog().front();
        EXPECT_EQ(ServerLog().back(), "alive true true");
        ExpectStillServing(server.host);
    }
}

// A behaviour that instantiates its own prefab as it comes to life recurses until the
// VM's bound, where the innermost instantiation fails with Luau's error; the server goes
// on. So does one at the bottom of a deep prefab, where each instantiation walks the chain.
TEST(SandboxWall, ASelfInstantiatingPrefabStopsAtTheNestingBound)
{
    struct Case
    {
        const char* method;
        std::string tree; // the prefab's root and the local "bottom" that instantiates it
    };
    const Case cases[] = {
        {"Awake", "local root = OP_G('Loop', '', 0, OP_P, OP_NID(), 1, 0)\nlocal bottom = root\n"},
        {"OnEnable", "local root = OP_G('Loop', '', 0, OP_P, OP_NID(), 1, 0)\n" + DeepChain("Floor", 400)},
    };
    for (bool traceback : {false, true})
        for (const Case& test : cases)
        {
            SCOPED_TRACE(std::string(traceback ? "traceback, " : "no traceback, ") + test.method);
            TreeWorld world;
            world.behaviours = {{"Again", std::string("function self:") + test.method + "()\n"
                                              "  hub.spawned = (hub.spawned or 0) + 1\n"
                                              "  Object.Instantiate(__export0)\n"
                                              "end\n"},
                                {"Starter", OnFirstUpdate(R"(
Object.Instantiate(__export0)
print('alive', tostring(hub.spawned > 10 and hub.spawned < 4000))
)")}};
            world.prefabs = {
                {"Loop", test.tree + "return root, {OP_B(bottom, 0, '{Again}', {OP_AS('{Loop}')}, nil, 1)}\n"}};
            world.world = Chunk("table.insert(b, OP_B(root, 0, '{Starter}', {OP_AS('{Loop}')}, nil))");
            ModeServer server(world, traceback);
            EXPECT_EQ(CountContaining(ServerLog(), Lua::kCStackOverflow), 1u);
            EXPECT_EQ(ServerLog().back(), "alive true");
            ExpectStillServing(server.host);
        }
}

// Actors: each acts when the test names it in hub.op, and first checks that it sees no
// other sandbox's globals, the real globals on its thread, and no chunk function. Its
// own globals carry its index in their names.
const char* const kActor = R"(
local index = __export0
local prefab = __export1
local spawned = {}
local env = getfenv(1)
hub.events = hub.events or {}
local event = Event.new('Actor' .. index)
hub.events[index] = event
event:Connect(function(value)
  if value >= 0 then env['fired_' .. index] = value end
end)

local function check(who)
  if getfenv(0) ~= _G then print('leak', who, 'thread globals') end
  if OP_G ~= nil or OP_B ~= nil then print('leak', who, 'chunk functions') end
  if type(string) ~= 'table' or planted ~= nil then print('leak', who, 'shared globals') end
  for j = 1, hub.count do
    if j ~= index then
      for _, name in ipairs({'mine_', 'fired_', 'deferred_'}) do
        if env[name .. j] ~= nil then print('leak', who, name .. j) end
      end
    end
  end
end

function self:Update()
  check('actor ' .. index)
  local op = hub.op
  if op == nil or op.actor ~= index then return end
  hub.op = nil
  if op.kind == 'set' then
    env['mine_' .. index] = op.value
  elseif op.kind == 'fire' then
    hub.events[op.target]:Fire(op.value)
  elseif op.kind == 'defer' then
    defer(function()
      check('deferred ' .. index)
      env['deferred_' .. index] = op.value
      __import('string')
      setfenv(0, { planted = true })
    end)
  elseif op.kind == 'plant' then
    setfenv(0, { planted = true })
  elseif op.kind == 'spawn' then
    table.insert(spawned, Object.Instantiate(prefab))
  elseif op.kind == 'destroy' then
    if #spawned > 0 then Object.Destroy(table.remove(spawned, 1)) end
  elseif op.kind == 'report' then
    print('state', index, tostring(env['mine_' .. index]), tostring(env['fired_' .. index]),
          tostring(env['deferred_' .. index]))
  end
end
)";

// What the spawned prefab's behaviour does as it comes to life: checks, fires an actor's
// event with a value the actors ignore, and plants a table on its thread.
const char* const kThing = R"(
function self:Awake()
  if getfenv(0) ~= _G or OP_G ~= nil or planted ~= nil then print('leak', 'thing') end
  local env = getfenv(1)
  for j = 1, hub.count do
    for _, name in ipairs({'mine_', 'fired_', 'deferred_'}) do
      if env[name .. j] ~= nil then print('leak', 'thing', name .. j) end
    end
  end
  hub.events[1 + (hub.things or 0) % hub.count]:Fire(-1)
  hub.things = (hub.things or 0) + 1
  setfenv(0, { planted = true })
end
)";

constexpr int kActors = 4;

// The keys of the real globals table, read on the main thread.
std::set<std::string> GlobalNames(lua_State* L)
{
    std::set<std::string> names;
    lua_pushnil(L);
    while (lua_next(L, LUA_GLOBALSINDEX) != 0)
    {
        if (lua_type(L, -2) == LUA_TSTRING)
            names.insert(lua_tostring(L, -2));
        lua_pop(L, 1);
    }
    return names;
}

TEST(SandboxWall, RandomScriptsAcrossSandboxesNeverSeeEachOthersGlobals)
{
    for (bool traceback : {false, true})
    {
        SCOPED_TRACE(traceback ? "traceback" : "no traceback");
        TreeWorld world;
        world.behaviours = {{"Actor", kActor}, {"Thing", kThing}};
        world.prefabs = {{"Spawned", "local root = OP_G('Spawned', '', 0, OP_P, OP_NID(), 1, 0)\n"
                                     "return root, {OP_B(root, 0, '{Thing}', nil, nil, 1)}\n"}};
        std::string lines = "hub.count = " + std::to_string(kActors) + "\n";
        for (int i = 1; i <= kActors; ++i)
            lines += "table.insert(b, OP_B(root, 0, '{Actor}', {" + std::to_string(i) + ", OP_AS('{Spawned}')}, nil))\n";
        world.world = Chunk(lines);
        ModeServer server(world, traceback);
        ServerHost& host = server.host;
        lua_State* main = host.Game()->MainState();
        host.Update();
        ASSERT_TRUE(ServerLog().empty()) << ServerLog().front();
        const std::set<std::string> names = GlobalNames(main);

        const char* const kinds[] = {"set", "fire", "defer", "plant", "spawn", "destroy"};
        std::mt19937 random(20240611);
        std::vector<int> mine(kActors + 1, -1), fired(kActors + 1, -1), deferred(kActors + 1, -1);
        for (int step = 1; step <= 300; ++step)
        {
            int actor = 1 + int(random() % kActors);
            std::string kind = kinds[random() % 6];
            int target = 1 + int(random() % kActors);
            SCOPED_TRACE("step " + std::to_string(step) + ": " + kind);
            ASSERT_TRUE(host.Run("hub.op = { actor = " + std::to_string(actor) + ", kind = '" + kind +
                                 "', value = " + std::to_string(step) + ", target = " + std::to_string(target) + " }"));
            size_t from = ServerLog().size();
            host.Update();
            if (kind == "set")
                mine[size_t(actor)] = step;
            else if (kind == "fire")
                fired[size_t(target)] = step;
            else if (kind == "defer")
                deferred[size_t(actor)] = step;
            std::vector<std::string> logged = LoggedSince(from);
            ASSERT_TRUE(logged.empty()) << logged.front();
            ASSERT_EQ(GlobalNames(main), names);
            ASSERT_EQ(qv_Lua_GetGlobal(main, "string"), LUA_TTABLE);
            lua_pop(main, 1);
        }

        // Deferred functions of the last step run on this update; then each reports.
        host.Update();
        ServerLog().clear();
        for (int i = 1; i <= kActors; ++i)
        {
            ASSERT_TRUE(host.Run("hub.op = { actor = " + std::to_string(i) + ", kind = 'report' }"));
            host.Update();
        }
        std::vector<std::string> expected;
        auto text = [](int value) { return value < 0 ? std::string("nil") : std::to_string(value); };
        for (int i = 1; i <= kActors; ++i)
            expected.push_back("state " + std::to_string(i) + " " + text(mine[size_t(i)]) + " " +
                               text(fired[size_t(i)]) + " " + text(deferred[size_t(i)]));
        EXPECT_EQ(ServerLog(), expected);
    }
}

// Members: behaviours that act when the test names them in hub.op. Besides their own
// work they forge owners: a function whose environment is a table naming another member
// as self, or their own sandbox with self replaced, handed to Timer.After or calling
// Event.new, must fail and leave the other member's globals alone.
const char* const kMember = R"(
local index = __export0
local env = getfenv(1)
hub.members = hub.members or {}
hub.members[index] = self
env['own_' .. index] = 0

local function check(who)
  if getfenv(0) ~= _G then print('leak', who, 'thread globals') end
  if type(Chat) ~= 'userdata' or type(Vector3) ~= 'table' or type(string) ~= 'table' then
    print('leak', who, 'shared globals')
  end
  if OP_LSO ~= nil or OP_AS ~= nil or planted ~= nil then print('leak', who, 'chunk functions') end
  for j = 1, hub.memberCount do
    if j ~= index and (env['own_' .. j] ~= nil or env['timer_' .. j] ~= nil) then print('leak', who, j) end
  end
  for k = 1, hub.tickerCount do
    if env['ticker_' .. k] ~= nil then print('leak', who, 'ticker', k) end
  end
end

function self:Update()
  check('member ' .. index)
  local op = hub.op
  if op == nil or op.actor ~= index then return end
  hub.op = nil
  local target = op.target
  local victim = hub.members[target]
  if op.kind == 'set' then
    env['own_' .. index] = op.value
  elseif op.kind == 'timer' then
    Timer.After(0, function()
      check('timer ' .. index)
      env['timer_' .. index] = op.value
    end)
  elseif op.kind == 'defer' then
    defer(function()
      check('deferred ' .. index)
      env['own_' .. index] = op.value
    end)
  elseif op.kind == 'forge_timer' then
    local steal = setfenv(function() __import('own_' .. target) end, { self = victim, __import = __import })
    if pcall(Timer.After, 0, steal) then print('leak', 'forged timer', index, target) end
  elseif op.kind == 'forge_event' then
    local make = setfenv(function() return Event.new('Stolen') end, { self = victim, Event = Event })
    if pcall(make) then print('leak', 'forged event', index, target) end
  elseif op.kind == 'forge_self' then
    local mine = env.self
    env.self = victim
    local ok = pcall(Timer.After, 0, function() __import('own_' .. target) end)
    env.self = mine
    if ok then print('leak', 'own self replaced', index, target) end
  elseif op.kind == 'report' then
    print('member', index, tostring(env['own_' .. index]), tostring(env['timer_' .. index]))
  end
end
)";

// A ticker: an asset chunk that defers itself on every frame from its own sandbox, checks
// that it sees no member's globals, and acts when the test names it in hub.tickerOp:
// it sets its own global, imports shared names, or plants a table on its thread.
std::string TickerChunk(int index)
{
    return "local index = " + std::to_string(index) + R"(
local env = getfenv(1)
env['ticker_' .. index] = 0
local chat, vector = __import('Chat'), __import('Vector3')
local function tick()
  defer(tick)
  if hub == nil or hub.memberCount == nil then return end
  if getfenv(0) ~= _G or type(Chat) ~= 'userdata' or type(Vector3) ~= 'table' or OP_LSO ~= nil then
    print('leak', 'ticker', index)
  end
  for j = 1, hub.memberCount do
    if env['own_' .. j] ~= nil then print('leak', 'ticker', index, j) end
  end
  local op = hub.tickerOp
  if op == nil or op.ticker ~= index then return end
  hub.tickerOp = nil
  if op.kind == 'set' then
    env['ticker_' .. index] = op.value
  elseif op.kind == 'import' then
    __import('Chat') __import('Vector3') __import('string')
  elseif op.kind == 'plant' then
    setfenv(0, { planted = true })
  elseif op.kind == 'report' then
    print('ticker', index, tostring(env['ticker_' .. index]), type(chat), type(vector))
  end
end
defer(tick)
return OP_LSO('{Thing}', nil, )" + std::to_string(index) + ")\n";
}

constexpr int kMembers = 4;
constexpr int kTickers = 2;

// One step of a random walk: the host runs op, then an update must log nothing and leave
// the names of the real globals as they were.
void WalkStep(ServerHost& host, const std::string& op, const std::set<std::string>& names)
{
    ASSERT_TRUE(host.Run(op));
    size_t from = ServerLog().size();
    host.Update();
    std::vector<std::string> logged = LoggedSince(from);
    ASSERT_TRUE(logged.empty()) << logged.front();
    ASSERT_EQ(GlobalNames(host.Game()->MainState()), names);
}

// What the scripts print for the report ops, each run by the host and given an update.
std::vector<std::string> Reports(ServerHost& host, const std::vector<std::string>& ops)
{
    ServerLog().clear();
    for (const std::string& op : ops)
    {
        EXPECT_TRUE(host.Run(op));
        host.Update();
    }
    return ServerLog();
}

std::string MemberOp(int actor, const std::string& kind, int value, int target)
{
    return "hub.op = { actor = " + std::to_string(actor) + ", kind = '" + kind + "', value = " + std::to_string(value) +
           ", target = " + std::to_string(target) + " }";
}

std::string TickerOp(int ticker, const std::string& kind, int value)
{
    return "hub.tickerOp = { ticker = " + std::to_string(ticker) + ", kind = '" + kind +
           "', value = " + std::to_string(value) + " }";
}

// The sibling of the walk above for owners and asset chunks: members forge each other's
// self among ordinary timers, defers and writes, while asset chunks defer from their own
// sandboxes and import shared names. Every forgery fails, no one sees another's globals,
// and the shared globals stay as they were.
TEST(SandboxWall, RandomForgedOwnersAndAssetDefersNeverActAsAnother)
{
    const char* const memberKinds[] = {"set", "timer", "defer", "forge_timer", "forge_event", "forge_self"};
    const char* const tickerKinds[] = {"set", "import", "plant"};
    TreeWorld world;
    world.behaviours = {{"Member", kMember}};
    world.scriptables = {{"Thing", ""}};
    for (int k = 1; k <= kTickers; ++k)
        world.assets.push_back({"Ticker" + std::to_string(k), TickerChunk(k)});
    std::string lines = "hub.memberCount = " + std::to_string(kMembers) + "\nhub.tickerCount = " +
                        std::to_string(kTickers) + "\n";
    for (int i = 1; i <= kMembers; ++i)
        lines += "table.insert(b, OP_B(root, 0, '{Member}', {" + std::to_string(i) + "}, nil))\n";
    world.world = Chunk(lines);

    for (bool traceback : {false, true})
    {
        SCOPED_TRACE(traceback ? "traceback" : "no traceback");
        ModeServer server(world, traceback);
        ServerHost& host = server.host;
        host.Update();
        ASSERT_TRUE(ServerLog().empty()) << ServerLog().front();
        const std::set<std::string> names = GlobalNames(host.Game()->MainState());

        std::mt19937 random(20261215);
        std::vector<int> own(kMembers + 1, 0), timer(kMembers + 1, -1), ticker(kTickers + 1, 0);
        for (int step = 1; step <= 300; ++step)
        {
            std::string op;
            if (random() % 3 == 0)
            {
                int index = 1 + int(random() % kTickers);
                std::string kind = tickerKinds[random() % 3];
                op = TickerOp(index, kind, step);
                if (kind == "set")
                    ticker[size_t(index)] = step;
            }
            else
            {
                int actor = 1 + int(random() % kMembers);
                std::string kind = memberKinds[random() % 6];
                // A forgery always names another member.
                int target = 1 + (actor + int(random() % (kMembers - 1))) % kMembers;
                op = MemberOp(actor, kind, step, target);
                if (kind == "set" || kind == "defer")
                    own[size_t(actor)] = step;
                else if (kind == "timer")
                    timer[size_t(actor)] = step;
            }
            SCOPED_TRACE("step " + std::to_string(step) + ": " + op);
            ASSERT_NO_FATAL_FAILURE(WalkStep(host, op, names));
        }

        // What the last step deferred or timed runs on this update; then each reports.
        host.Update();
        std::vector<std::string> ops, expected;
        auto text = [](int value) { return value < 0 ? std::string("nil") : std::to_string(value); };
        for (int i = 1; i <= kMembers; ++i)
        {
            ops.push_back(MemberOp(i, "report", 0, i));
            expected.push_back("member " + std::to_string(i) + " " + text(own[size_t(i)]) + " " +
                               text(timer[size_t(i)]));
        }
        for (int k = 1; k <= kTickers; ++k)
        {
            ops.push_back(TickerOp(k, "report", 0));
            expected.push_back("ticker " + std::to_string(k) + " " + text(ticker[size_t(k)]) + " userdata table");
        }
        EXPECT_EQ(Reports(host, ops), expected);
    }
}

// Switchers sit at the bottom of deep chains; as a chain turns on or off, its switcher
// checks that it sees no other sandbox's globals and the real globals on its thread,
// writes its own, plants a table on its thread, defers a check, and while the cascade
// lasts turns the next chain over, one level deeper each time.
const char* const kSwitcher = R"(
local index = __export0
local env = getfenv(1)
local function check(who)
  -- A cascade that comes round again runs on the thread this sandbox's outer call planted.
  if getfenv(0) ~= _G and getfenv(0).planted ~= index then print('leak', who, 'thread globals') end
  if OP_G ~= nil or planted ~= nil or type(string) ~= 'table' then print('leak', who, 'shared globals') end
  for j = 1, hub.chains do
    if j ~= index and (env['on_' .. j] ~= nil or env['later_' .. j] ~= nil) then print('leak', who, j) end
  end
end
local function react(on)
  if not hub.chain then return end
  check('switch ' .. index)
  env['on_' .. index] = on
  setfenv(0, { planted = index })
  defer(function()
    check('deferred ' .. index)
    env['later_' .. index] = on
    setfenv(0, { planted = index })
  end)
  if hub.cascade > 0 then
    hub.cascade = hub.cascade - 1
    local nxt = hub.chain[index % hub.chains + 1]
    nxt:SetActive(not nxt.activeSelf)
  end
end
function self:OnEnable() react(true) end
function self:OnDisable() react(false) end
)";

constexpr int kChains = 3;

// The random walk over deep hierarchies: a chain turned over from outside starts a
// cascade of random length across the chains' sandboxes, past the VM's bound at times;
// no sandbox sees another's globals, and a cascade too deep ends in Luau's error only.
TEST(SandboxWall, RandomTogglesOfDeepHierarchiesNeverCrossSandboxes)
{
    for (bool traceback : {false, true})
    {
        SCOPED_TRACE(traceback ? "traceback" : "no traceback");
        TreeWorld world;
        world.behaviours = {{"Switcher", kSwitcher}};
        std::string lines = "hub.chains = " + std::to_string(kChains) + "\nlocal tops = {}\n";
        for (int i = 1; i <= kChains; ++i)
        {
            std::string holder = "holder" + std::to_string(i);
            lines += "local " + holder + " = OP_G('Holder', '', 0, root, 0, 1, 0)\n" +
                     DeepChain("Chain" + std::to_string(i), 300, holder) + "tops[" + std::to_string(i) +
                     "] = " + holder + ".transform:GetChild(0).gameObject\n"
                     "table.insert(b, OP_B(bottom, 0, '{Switcher}', {" + std::to_string(i) + "}, nil))\n";
        }
        world.world = Chunk(lines + "hub.tops = tops");
        ModeServer server(world, traceback);
        ServerHost& host = server.host;
        lua_State* main = host.Game()->MainState();
        ASSERT_TRUE(host.Run("hub.chain = hub.tops hub.cascade = 0"));
        host.Update();
        ASSERT_TRUE(ServerLog().empty()) << ServerLog().front();
        const std::set<std::string> names = GlobalNames(main);

        std::mt19937 random(20261215);
        size_t overflows = 0;
        for (int step = 1; step <= 40; ++step)
        {
            int chain = 1 + int(random() % kChains);
            int cascade = int(random() % 300);
            SCOPED_TRACE("step " + std::to_string(step) + ": chain " + std::to_string(chain) + ", cascade " +
                         std::to_string(cascade));
            size_t from = ServerLog().size();
            // Fails (by its log) when the cascade passes the bound.
            host.Run("hub.cascade = " + std::to_string(cascade) + " local top = hub.chain[" + std::to_string(chain) +
                     "] top:SetActive(not top.activeSelf)");
            host.Update();
            for (const std::string& line : LoggedSince(from))
            {
                ASSERT_NE(line.find(Lua::kCStackOverflow), std::string::npos) << line;
                ++overflows;
            }
            ASSERT_EQ(GlobalNames(main), names);
            ASSERT_EQ(qv_Lua_GetGlobal(main, "string"), LUA_TTABLE);
            lua_pop(main, 1);
        }
        // Some cascades were deeper than the bound.
        EXPECT_GT(overflows, 0u);
        ExpectStillServing(host);
    }
}

} // namespace
} // namespace Quorvale::Test
