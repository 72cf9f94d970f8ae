// Prefab and scene chunks through the exports: the order in which a chunk's behaviours
// come to life, serialized fields, network ids and their placeholders, asset references,
// scriptable objects loaded at creation, Object.Instantiate, and malformed chunks, whose
// errors are logged while the server goes on.
#include "tests/server/TreeWorld.h"
#include "tests/support/HostThread.h"

#include "server/GameServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace Quorvale::Test {
namespace {

// The world's root object; the chunk's lines follow it, then it returns root and b.
std::string Chunk(const std::string& lines)
{
    // Callers may put a 'do return ... end' block in lines to take over from the final return,
    // because a bare return must end its block in Luau.
    return "local root = OP_G('Root', '', 0, OP_P, 0, 1, 0)\n"
           "local b = {}\n" +
           lines + "\nreturn root, b\n";
}

// The name comes from the first serialized field, so several tracers can share one script. 'run'
// is printed when the script body runs, before any callback.
const char* const kTracer = R"(
local name = __export0
print('run ' .. name)
function self:Awake() print('awake ' .. name) end
function self:OnEnable() print('enable ' .. name) end
function self:Start() print('start ' .. name) end
)";

// A prefab whose single object is tagged Box and takes a fresh network id. The instantiation tests
// count Crates by that tag.
const char* const kCrate = "local root = OP_G('Crate', 'Box', 2, OP_P, OP_NID(), 1, 0)\nreturn root, {}\n";

TEST(PrefabChunk, EveryScriptRunsBeforeAnyAwakeAndStartComesLast)
{
    TreeWorld world;
    world.behaviours = {{"Tracer", kTracer}};
    // Five behaviours: 'one' and 'two' on the active A, the second with no enabled argument;
    // 'disabled' with enabled 0; 'inactive' on the inactive Off; and 'active 2' on an object whose
    // active argument is 2. Every body runs first. Only 'one' and 'two' wake, in list order, and
    // Start comes after every Awake and OnEnable.
    world.world = Chunk(R"(
local a = OP_G('A', '', 0, root, 0, 1, 0)
local off = OP_G('Off', '', 0, root, 0, 0, 0)
table.insert(b, OP_B(a, 0, '{Tracer}', {'one'}, nil, 1))
table.insert(b, OP_B(a, 0, '{Tracer}', {'two'}, nil))
table.insert(b, OP_B(a, 0, '{Tracer}', {'disabled'}, nil, 0))
table.insert(b, OP_B(off, 0, '{Tracer}', {'inactive'}, nil, 1))
table.insert(b, OP_B(OP_G('Two', '', 0, root, 0, 2, 0), 0, '{Tracer}', {'active 2'}, nil, 1))
)");
    TreeServer server(world);
    EXPECT_EQ(ServerLog(), (std::vector<std::string>{"run one", "run two", "run disabled", "run inactive", "run active 2", "awake one",
                                                     "enable one", "awake two", "enable two", "start one",
                                                     "start two"}));
}

TEST(PrefabChunk, SerializedFieldsArriveAsExportsWithServerAndScene)
{
    TreeWorld world;
    world.behaviours = {{"Fields", R"(
print('fields', tostring(__export0), tostring(__export1), type(__export2), tostring(__export3))
print('globals', tostring(server ~= nil), tostring(scene ~= nil))
)"}};
    // The first behaviour's three fields fill __export0 to __export2, and __export3 stays nil.
    // With no field table, every export is nil. Both runs see the server and scene globals.
    world.world = Chunk(R"(
table.insert(b, OP_B(root, 0, '{Fields}', {10, 'text', {}}, nil))
table.insert(b, OP_B(root, 0, '{Fields}', nil, nil))
)");
    TreeServer server(world);
    EXPECT_EQ(ServerLog(), (std::vector<std::string>{"fields 10 text table nil", "globals true true",
                                                     "fields nil nil nil nil", "globals true true"}));
}

// The world scene takes the counter's first value, 128; OP_S(1) names the object that
// gets the next OP_NID's id, and its placeholder is filled once the chunk has made it.
TEST(PrefabChunk, NetworkIdsComeFromTheServerCounterAndPlaceholdersFill)
{
    TreeWorld world;
    world.behaviours = {{"Holder", R"(
print('later', __export0.name, tostring(__export0.networkId), __export1.name)
print('never', tostring((pcall(function() return __export2.name end))))
)"}};
    // OP_NID is called twice, giving 129 and 130. Later takes 129 as its network id and 130 as its
    // last argument. OP_S(1) resolves to Later itself and OP_S(2) to something whose name reads
    // Later. OP_S(9) matches no id and stays an unfilled placeholder, so reading it raises an
    // error.
    world.world = Chunk(R"(
local later = OP_S(1)
local laterTransform = OP_S(2)
local never = OP_S(9)
local first = OP_NID()
local second = OP_NID()
print('ids', first, second)
OP_G('Later', '', 0, root, first, 1, second)
table.insert(b, OP_B(root, 0, '{Holder}', {later, laterTransform, never}, nil))
)");
    TreeServer server(world);
    EXPECT_EQ(ServerLog(), (std::vector<std::string>{"ids 129 130", "later Later 129 Later", "never false"}));
}

TEST(PrefabChunk, AssetReferencesNeedExactlyTwentyFourCharactersOfAKnownAsset)
{
    TreeWorld world;
    world.behaviours = {{"Tracer", kTracer}};
    world.scriptables = {{"Thing", ""}};
    world.prefabs = {{"Crate", kCrate}};
    world.assets = {{"Stuff", "return OP_LSO('{Thing}', nil, 4)"}};
    // Only the exact reference resolves. One character fewer or more, a number, or the id of a
    // script all give nil, while the upper-cased reference still resolves. Each OP_AS call returns
    // a fresh value. The asset reference yields the loaded scriptable object, expected as
    // 0xC0000004 for the id 4 that its asset chunk gave.
    world.world = Chunk(R"(
local crate = '{Crate}'
local function show(value) return value == nil and 'nil' or 'object' end
print('as', show(OP_AS(crate)), show(OP_AS(string.sub(crate, 2))), show(OP_AS(crate .. '0')), show(OP_AS(5)),
  show(OP_AS('{Tracer}')), show(OP_AS(string.upper(crate))))
print('asset', tostring(OP_AS('{Stuff}').networkId), tostring(OP_AS(crate) ~= OP_AS(crate)))
)");
    TreeServer server(world);
    EXPECT_EQ(ServerLog(), (std::vector<std::string>{"as object nil nil nil nil object",
                                                     "asset " + std::to_string(0xC0000004u) + " true"}));
}

TEST(PrefabChunk, ObjectInstantiateSpawnsIndependentTreesInTheCallerScene)
{
    TreeWorld world;
    // A rotation may be given as a Vector3 of Euler angles or as a Quaternion. Arguments of the
    // wrong type ('nowhere', 7) fall back to position 0 and rotation 0, and an owner of 5 leaves
    // no owner. The three instances are separate trees with their own ids, and all three are found
    // by the Box tag.
    world.behaviours = {{"Spawner", OnFirstUpdate(R"(
local prefab = __export0
local a = Object.Instantiate(prefab, Vector3.new(1, 2, 3), Vector3.new(0, 90, 0))
local b = Object.Instantiate(prefab, 'nowhere', 7, 5)
local c = Object.Instantiate(prefab, nil, Quaternion.Euler(0, 90, 0))
print('spawned', a.name, b.name, tostring(a ~= b), tostring(a.networkId ~= b.networkId))
local p = a.transform.position
print('at', p.x, p.y, p.z, math.round(a.transform.eulerAngles.y), math.round(c.transform.eulerAngles.y))
print('defaults', b.transform.position.x, b.transform.eulerAngles.y, tostring(b.owner))
print('found', #GameObject.FindGameObjectsWithTag('Box'))
)")}};
    world.prefabs = {{"Crate", kCrate}};
    world.world = Chunk("table.insert(b, OP_B(root, 0, '{Spawner}', {OP_AS('{Crate}')}, nil))");
    TreeServer server(world);
    EXPECT_EQ(ServerLog(), (std::vector<std::string>{"spawned Crate Crate true true", "at 1 2 3 90 90",
                                                     "defaults 0 0 nil", "found 3"}));
}

TEST(PrefabChunk, TwoInstantiationsTakeNewIdsForEveryObject)
{
    TreeWorld world;
    world.behaviours = {{"Spawner", OnFirstUpdate(R"(
local a = Object.Instantiate(__export0)
local b = Object.Instantiate(__export0)
print('ids', tostring(a.networkId), tostring(b.networkId))
)")}};
    world.prefabs = {{"Crate", kCrate}};
    // The world chunk's OP_NID takes 129, so the crates created later take 130 and 131; both
    // instantiations draw from the same counter.
    world.world = Chunk(R"(
print('world id', OP_NID())
table.insert(b, OP_B(root, 0, '{Spawner}', {OP_AS('{Crate}')}, nil))
)");
    TreeServer server(world);
    EXPECT_EQ(ServerLog(), (std::vector<std::string>{"world id 129", "ids 130 131"}));
}

// Joins wait while the world loads and are handled before the first Update pass.
TEST(PrefabChunk, InstantiatingForAPlayerMakesItTheRootsOwner)
{
    TreeWorld world;
    // Passing a player as the fourth argument makes it the root's owner; passing a game object
    // instead leaves the owner nil.
    world.behaviours = {{"Spawner", OnFirstUpdate(R"(
local player = server.players[1]
local mine = Object.Instantiate(__export0, nil, nil, player)
local nobody = Object.Instantiate(__export0, nil, nil, mine)
print('owner', tostring(player ~= nil), tostring(mine.owner == player), tostring(nobody.owner))
)")}};
    world.prefabs = {{"Crate", kCrate}};
    world.world = Chunk("table.insert(b, OP_B(root, 0, '{Spawner}', {OP_AS('{Crate}')}, nil))");
    // FreshHost is used so the join can be pushed before the first Update; the spawner then finds
    // the player in server.players.
    FreshHost fresh(world);
    ServerHost& host = fresh.host;
    host.Push(PlayerJoined(7));
    host.Update();
    EXPECT_TRUE(LogContains("owner true true nil"));
}

// A script that destroys what is being spawned, before the spawn has returned, leaves
// the scene nothing to remember of it: a newcomer is not told of it, and the object may
// be freed at once.
TEST(PrefabChunk, AnObjectDestroyedWhileItSpawnsIsNotListedAsSpawned)
{
    TreeWorld world;
    // Doom destroys its own game object during Awake, inside the Instantiate call, so Instantiate
    // returns nil. The Spawner's loop makes garbage every frame so that, over the 50 Updates
    // below, the collector comes round to the destroyed object's userdata.
    world.behaviours = {{"Doom", "function self:Awake() Object.Destroy(self.gameObject) end"},
                        {"Spawner", R"(
local spawned = false
function self:Update()
  if not spawned then
    spawned = true
    print('spawned', tostring(Object.Instantiate(__export0) == nil))
  end
  -- Garbage, so that the collector comes round to the destroyed object's userdata.
  for i = 1, 1000 do local t = {i} end
end
)"}};
    world.prefabs = {{"Doomed", "local root = OP_G('Doomed', '', 0, OP_P, OP_NID(), 1, 0)\n"
                                "return root, {OP_B(root, 0, '{Doom}', nil, nil, 1)}\n"}};
    world.world = Chunk("table.insert(b, OP_B(root, 0, '{Spawner}', {OP_AS('{Doomed}')}, nil))");
    TreeServer server(world);
    // 'spawned true' is expected only once over all these frames, because the spawned flag stops a
    // second Instantiate.
    for (int i = 0; i < 50; ++i)
        server.host.Update();
    EXPECT_EQ(ServerLog(), std::vector<std::string>{"spawned true"});
    // Discards what has been forwarded so far, so the next read holds only what the join produced.
    server.host.PopForwarded();

    server.host.Push(PlayerJoined(1));
    server.host.Update();
    std::vector<Forwarded> sent = server.host.PopForwarded();
    auto state = std::find_if(sent.begin(), sent.end(),
                              [](const Forwarded& item) { return item.Type() == Wire::GameMessageType::SceneState; });
    ASSERT_NE(state, sent.end());
    // The newcomer's scene state must hold no PrefabInstantiated message for the destroyed spawn.
    for (const GameMessageReader& nested : NestedMessages(state->Reader()))
        EXPECT_NE(nested.Type(), Wire::GameMessageType::PrefabInstantiated);
}

// One malformed-chunk case: its trace name, the line inserted into the chunk, and a text that the
// log must contain.
struct MalformedCase
{
    const char* name;
    const char* lines;
    const char* logged;
};

// Chunks are content from outside: what names nothing or has the wrong shape raises a
// Luau error, which is logged, and the server goes on.
TEST(PrefabChunk, MalformedChunksRaiseLoggedErrors)
{
    // The cases that return early wrap their return in a do block so that the chunk's final return
    // is skipped.
    const MalformedCase cases[] = {
        {"unknown script", "OP_B(root, 0, '000000000000000000000099', nil, nil)",
         "no script entry with id '000000000000000000000099' in the bundle"},
        {"script id not hex", "OP_B(root, 0, 'zz', nil, nil)", "no script entry with id 'zz' in the bundle"},
        {"script id missing", "OP_B(root, 0)", "no script entry with id '' in the bundle"},
        {"properties not a table", "OP_B(root, 0, '{Tracer}', 5, nil)", "table expected, got number"},
        {"entry that is no class", "OP_B(root, 0, '{Crate}', nil, nil)",
         "'Crate' is not a world class derived from 'LuaBehaviour'"},
        {"character on no object", "OP_C(5, 0)", "expected 'GameObject', got nil"},
        {"anchor on a prefab", "OP_A(OP_AS('{Crate}'), 0)", "expected 'GameObject', got 'Prefab"},
        {"parent not an object", "OP_G('X', '', 0, 5, 0)", "expected 'GameObject', got nil"},
        {"behaviour on a prefab", "OP_B(OP_AS('{Crate}'), 0, '{Tracer}', nil, nil)",
         "expected 'GameObject', got 'Prefab"},
        {"no results", "do return end", "expected 'GameObject', got nil"},
        {"root not a game object", "do return OP_AS('{Crate}'), {} end", "expected 'GameObject', got 'Prefab"},
        {"second result not a table", "do return root, 5 end", "expected 'table', got 'number'"},
        {"second result missing", "do return root end", "expected 'table', got 'nil'"},
        {"list holds a number", "table.insert(b, 5)", "expected 'LuaBehaviour', got nil"},
        {"list holds a game object", "table.insert(b, root)", "expected 'LuaBehaviour', got 'GameObject"},
        {"run-time error", "error('broken chunk')", "broken chunk"},
    };
    for (const MalformedCase& item : cases)
    {
        SCOPED_TRACE(item.name);
        // Clearing the log first keeps an earlier case's text from satisfying LogContains.
        ServerLog().clear();
        TreeWorld world;
        world.behaviours = {{"Tracer", kTracer}};
        world.prefabs = {{"Crate", kCrate}};
        world.world = Chunk(item.lines);
        TreeServer server(world);
        EXPECT_TRUE(LogContains(item.logged));
        EXPECT_TRUE(LogContains("error: "));
        size_t before = ServerLog().size();
        // After the error, one more Update must log nothing: the server keeps running without
        // repeating the failure.
        server.host.Update();
        EXPECT_EQ(LoggedSince(before), std::vector<std::string>{});
    }
}

// A chunk may nest objects only so deep, and the deepest object it may make is still
// found and torn down.
TEST(PrefabChunk, ChunksMayNestObjectsOnlySoDeep)
{
    // Each level is made under the previous one inside pcall, so a refused OP_G prints its error
    // and ends the loop. All 998 levels succeed, and the last is named Deepest. At a depth of 999
    // the 999th call is refused, so Deepest is never made and the nesting error is logged.
    const std::pair<int, const char*> depths[] = {{998, "found true"}, {999, "found false"}, {5000, "found false"}};
    for (const auto& [depth, found] : depths)
    {
        SCOPED_TRACE(depth);
        TreeWorld world;
        // After the search the probe destroys Root, so the deepest tree is also torn down.
        world.behaviours = {{"Probe", OnFirstUpdate(R"(
print('found', tostring(GameObject.Find('Deepest') ~= nil))
Object.Destroy(GameObject.Find('Root'))
)")}};
        std::string levels = std::to_string(depth);
        world.world = "local root = OP_G('Root', '', 0, OP_P, 0, 1, 0)\n"
                      "local probe = OP_B(root, 0, '{Probe}', nil, nil)\n"
                      "local parent = root\n"
                      "for i = 1, " + levels + " do\n"
                      "  local ok, made = pcall(OP_G, i == " + levels + " and 'Deepest' or 'Level', '', 0, parent, 0)\n"
                      "  if not ok then print(made) break end\n"
                      "  parent = made\n"
                      "end\n"
                      "return root, {probe}\n";
        TreeServer server(world);
        EXPECT_TRUE(LogContains(found));
        EXPECT_EQ(LogContains("game objects may be nested at most 1000 levels deep"), depth > 998);
    }
}

// The walks of the tree keep stacks of their own: on the smallest thread a host may call
// from, the deepest hierarchy a chunk may make is searched end to end, down and up, from
// the deepest nesting of native calls the thread allows.
TEST(PrefabChunk, TheDeepestHierarchyIsSearchedOnTheSmallestThread)
{
    TreeWorld world;
    // nest calls itself through string.gsub's replacement callback, so each level adds a native
    // call. When pcall finally fails, the innermost level runs search while lines is still empty,
    // and the outer levels skip it.
    world.behaviours = {{"Marker", ""},
                        {"Top", ""},
                        {"Probe", OnFirstUpdate(R"(
local lines = {}
local function search()
  local root, deepest = GameObject.Find('Root'), GameObject.Find('Deepest')
  lines[1] = `found {deepest.name} {GameObject.FindWithTag('Bottom').name} {#GameObject.FindGameObjectsWithTag('Bottom')}`
  lines[2] = `down {root:GetComponentInChildren(Marker).gameObject.name} {#root:GetComponentsInChildren(Transform)} `
             .. Object.FindFirstObjectByType(Marker).gameObject.name
  lines[3] = `up {deepest:GetComponentInParent(Top).gameObject.name} {#deepest:GetComponentsInParent(Transform)}`
end
-- From the deepest native nesting the thread allows.
local function nest()
  if not pcall(string.gsub, 'x', 'x', nest) and #lines == 0 then search() end
end
nest()
for _, line in lines do print(line) end
)")}};
    // First, Second, and then levels 3 to 998 make Deepest the 998th level below Root. Deepest is
    // tagged Bottom and holds the Marker, and Top sits on Second.
    world.world = "local root = OP_G('Root', '', 0, OP_P, 0, 1, 0)\n"
                  "local probe = OP_B(root, 0, '{Probe}', nil, nil)\n"
                  "local parent = OP_G('Second', '', 0, OP_G('First', '', 0, root, 0), 0)\n"
                  "local top = OP_B(parent, 0, '{Top}', nil, nil)\n"
                  "for i = 3, 998 do parent = OP_G(i == 998 and 'Deepest' or 'Level', i == 998 and 'Bottom' or '', 0, parent, 0) end\n"
                  "local marker = OP_B(parent, 0, '{Marker}', nil, nil)\n"
                  "return root, {probe, top, marker}\n";
    FreshHost server(world);
    // The host's Update, and with it the probe, runs on a HostThread given 256 * 1024.
    HostThread thread(256 * 1024);
    thread.Run([&] { server.host.Update(); });
    EXPECT_TRUE(LogContains("found Deepest Deepest 1"));
    // Counted: 999 transforms going down from Root (Root and its 998 levels), and 997 going up
    // from Deepest, because the upward walk stops before the top-level First.
    EXPECT_TRUE(LogContains("down Deepest 999 Deepest"));
    EXPECT_TRUE(LogContains("up Second 997"));
    EXPECT_FALSE(LogContains("error: "));
}

// A script's class is one the world declared with the base of what is made: any other
// type has a shape of its own, which a behaviour or asset of that class would write over
// (a struct's setters over its object reference).
TEST(PrefabChunk, ScriptsMakeOnlyWorldClassesOfTheirKind)
{
    // Three script ids. Vector3 is absent from the class declarations below, while Tracer and
    // Thing are declared there.
    const Id96 vector = Id96::FromWords(0x52, 0, 1);
    const Id96 tracer = Id96::FromWords(0x52, 0, 2);
    const Id96 thing = Id96::FromWords(0x52, 0, 3);
    const std::string behaviour = "LuaBehaviour";
    const std::string scriptable = "ServerScriptableObject";
    struct Case
    {
        std::string worldLine; // made by the world chunk, when not empty
        std::string assetChunk; // else by an asset chunk
        std::string name;
        std::string base;
    };
    // Each case makes a class under a base that the world does not allow for it: as a behaviour
    // through the world chunk, or as a scriptable object through an extra asset chunk.
    const Case cases[] = {
        {"OP_B(root, 0, '" + vector.ToHex() + "', nil, nil)", "", "Vector3", behaviour},
        {"OP_B(root, 0, '" + thing.ToHex() + "', nil, nil)", "", "Thing", behaviour},
        {"", "return OP_LSO('" + vector.ToHex() + "', nil)", "Vector3", scriptable},
        {"", "return OP_LSO('" + tracer.ToHex() + "', nil)", "Tracer", scriptable},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.worldLine + c.assetChunk);
        ServerLog().clear();
        Tools::World world;
        const std::string body = "self.x = 1 self.y = 2 self.z = 3 print('ran ' .. tostring(self))";
        world.assets = {
            {vector, Tools::AssetKind::Script, "Scripts/Vector3.lua", body},
            {tracer, Tools::AssetKind::Script, "Scripts/Tracer.lua", body},
            {thing, Tools::AssetKind::Script, "Scripts/Thing.lua", body},
            {kTreeWorldId, Tools::AssetKind::World, "Worlds/Main.world", Chunk(c.worldLine)},
        };
        if (!c.assetChunk.empty())
            world.assets.push_back(
                {Id96::FromWords(0x52, 0, 4), Tools::AssetKind::ScriptableObject, "Assets/Made.asset", c.assetChunk});
        world.classes = {{"Tracer", false}, {"Thing", true}};
        ServerHost host(PackedWorld(world));
        for (int i = 0; i < 3; ++i)
            host.Update();
        char expected[256];
        // The expected text is the server's own format string, filled with the class name and the
        // base.
        std::snprintf(expected, sizeof(expected), Server::kNotAScriptClass, c.name.c_str(), c.base.c_str());
        EXPECT_TRUE(LogContains(expected));
        EXPECT_TRUE(LogContains("error: "));
        // 'ran' is never printed, so no case runs the script body to its end.
        EXPECT_FALSE(LogContains("ran "));
    }
}

TEST(PrefabChunk, AChunkThatFailsToRunIsReportedByPath)
{
    TreeWorld world;
    // The world chunk's run-time error is reported together with the world's path.
    world.world = Chunk("error('broken chunk')");
    TreeServer server(world);
    EXPECT_TRUE(LogContains("failed to instantiate prefab 'Worlds/Main.world'"));
}

// A placeholder that was never filled has no members: reading one raises.
const char* const kThing = R"(
local filled, other = pcall(function() return __export0.networkId end)
print('thing', tostring(self.networkId), filled and tostring(other) or 'unfilled', tostring(__export1),
  tostring(scene))
)";

// Every asset is loaded before any runs: the first asset's reference to the second is a
// placeholder that the loader fills, the second gets the first itself.
TEST(ScriptableObjects, LoadAtCreationWithMutualReferencesFilled)
{
    TreeWorld world;
    world.scriptables = {{"Thing", kThing}};
    // First and Second refer to each other. First's reference to Second is made before Second
    // exists and is filled once loading ends, so each asset prints the other's id. Third gives no
    // id and so gets 0xC0000000. Every asset prints nil for scene.
    world.assets = {
        {"First", "return OP_LSO('{Thing}', {OP_AS('{Second}'), 'from first'}, 1)"},
        {"Second", "return OP_LSO('{Thing}', {OP_AS('{First}'), 'from second'}, 2)"},
        {"Third", "return OP_LSO('{Thing}', {OP_AS('{First}'), 'no id'})"},
    };
    FreshHost fresh(world);
    ServerHost& host = fresh.host;
    auto id = [](uint32_t value) { return std::to_string(value); };
    EXPECT_EQ(ServerLog(), (std::vector<std::string>{
                               "thing " + id(0xC0000001u) + " " + id(0xC0000002u) + " from first nil",
                               "thing " + id(0xC0000002u) + " " + id(0xC0000001u) + " from second nil",
                               "thing " + id(0xC0000000u) + " " + id(0xC0000001u) + " no id nil",
                           }));
    ServerLog().clear();
    // After loading, the loader's globals OP_LSO and OP_AS are gone from the host's Luau state.
    EXPECT_TRUE(host.Run("print('globals', tostring(OP_LSO), tostring(OP_AS))"));
    EXPECT_EQ(ServerLog(), std::vector<std::string>{"globals nil nil"});
}

TEST(ScriptableObjects, ABrokenAssetIsLoggedAndTheOthersLoad)
{
    // Each broken source is paired with the text expected in the log. 'return 5' fails with no
    // particular message to check.
    const std::pair<const char*, const char*> broken[] = {
        {"return OP_LSO('000000000000000000000099', nil)", "no script entry with id '000000000000000000000099'"},
        {"return 5", nullptr},
        {"return OP_LSO('{Thing}', 5)", "table expected, got number"},
        {"error('asset down')", "asset down"},
    };
    for (const auto& [source, logged] : broken)
    {
        SCOPED_TRACE(source);
        ServerLog().clear();
        TreeWorld world;
        world.scriptables = {{"Thing", kThing}};
        // Fine refers to Broken, which never loads, so Fine's placeholder stays unfilled while
        // Fine itself loads with id 3.
        world.assets = {{"Broken", source}, {"Fine", "return OP_LSO('{Thing}', {OP_AS('{Broken}'), 'fine'}, 3)"}};
        FreshHost fresh(world);
        EXPECT_TRUE(LogContains("error: failed to instantiate ScriptableObject Assets/Broken.asset"));
        if (logged != nullptr)
        {
            EXPECT_TRUE(LogContains(logged));
        }
        // The placeholder for the missing asset stays unfilled.
        EXPECT_TRUE(LogContains("thing " + std::to_string(0xC0000003u) + " unfilled fine nil"));
    }
}

TEST(ScriptableObjects, TheirScriptsCannotInstantiate)
{
    TreeWorld world;
    // Instantiate called from a scriptable object raises an error because its self is not a
    // LuaBehaviour. The single log line holds both the false result and that message.
    world.scriptables = {{"Spawny", R"(
local ok, message = pcall(Object.Instantiate, __export0)
print('spawny', tostring(ok), message)
)"}};
    world.prefabs = {{"Crate", kCrate}};
    world.assets = {{"S", "return OP_LSO('{Spawny}', {OP_AS('{Crate}')})"}};
    FreshHost fresh(world);
    ASSERT_EQ(ServerLog().size(), 1u);
    EXPECT_NE(ServerLog()[0].find("spawny false"), std::string::npos);
    EXPECT_NE(ServerLog()[0].find("expected 'LuaBehaviour', got 'Spawny"), std::string::npos);
}

TEST(ScriptableObjects, WorldChunksReferToTheLoadedInstance)
{
    TreeWorld world;
    // The world chunk's OP_AS('{Stuff}') gives the instance that the asset chunk made, with the id
    // 9 it was given.
    world.behaviours = {{"Reader", "print('asset', tostring(__export0.networkId))"}};
    world.scriptables = {{"Thing", ""}};
    world.assets = {{"Stuff", "return OP_LSO('{Thing}', nil, 9)"}};
    world.world = Chunk("table.insert(b, OP_B(root, 0, '{Reader}', {OP_AS('{Stuff}')}, nil))");
    TreeServer server(world);
    EXPECT_EQ(ServerLog(), std::vector<std::string>{"asset " + std::to_string(0xC0000009u)});
}

} // namespace
} // namespace Quorvale::Test
