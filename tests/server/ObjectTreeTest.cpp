// Object trees built by real scene chunks, seen by real scripts: activity and its
// propagation, the enabled flag, component lookups and the Component members, the
// hierarchy and path search, AddScript, the searches by name, tag and type, and teardown.
#include "tests/server/TreeWorld.h"

#include "server/GameServer.h"
#include "server/objects/Component.h"
#include "server/objects/GameObject.h"
#include "server/objects/Transform.h"
#include "server/scenes/Scene.h"

#include <gtest/gtest.h>

namespace Quorvale::Test {
namespace {

// The world's tree (the scene root is Root; Top, Top2, Row, Box, First A and A are
// directly under it):
//   Root
//     Top (inactive) > Mid > Leaf
//     Top2 > Mid2 (inactive) > Leaf2 > Leaf3 (inactive); Top2 > Kid
//     Row > K1, K2, K3
//     Box [Marker] > X > Y [Marker] > Z; Box > Holder > Inner (inactive) [Marker] > Deep [Marker]
//     A (first, no children); A > B > C
//     Bare
// Watchers report their special methods; Dark and Lit hold a Switch each (Lit's made
// disabled). The probe runs its body on its first Update.
const char* const kTree = R"(
local root = OP_G('Root', 'Main', 0, OP_P, 0, 1, 0)
local b = {}
local function make(name, parent, active, tag) return OP_G(name, tag or '', 0, parent, 0, active or 1, 0) end
local function watch(object, class, enabled) table.insert(b, OP_B(object, 0, class, nil, nil, enabled)) end
local top = make('Top', root, 0, 'Player')
local mid = make('Mid', top)
make('Leaf', mid, 1, 'Player')
local top2 = make('Top2', root)
local mid2 = make('Mid2', top2, 0)
local leaf2 = make('Leaf2', mid2)
local leaf3 = make('Leaf3', leaf2, 0)
local kid = make('Kid', top2)
for _, object in ipairs({top2, mid2, leaf2, leaf3, kid}) do watch(object, '{Watcher}') end
local row = make('Row', root)
make('K1', row) make('K2', row) make('K3', row)
local box = make('Box', root, 1, 'Player')
watch(box, '{Marker}')
local x = make('X', box)
local y = make('Y', x)
watch(y, '{Marker}')
make('Z', y)
local holder = make('Holder', box)
local inner = make('Inner', holder, 0)
watch(inner, '{Marker}')
watch(make('Deep', inner), '{Marker}')
make('A', root)
make('C', make('B', make('A', root)))
make('Bare', root)
watch(make('Dark', root, 0), '{Switch}')
watch(make('Lit', root), '{Switch}', 0)
table.insert(b, OP_B(root, 0, '{Probe}', nil, nil))
return root, b
)";

// Shared by Watcher and Switch. The name is read once, when the script body runs, so a later
// rename does not change what the callbacks print.
const char* const kWatcher = R"(
local name = self.gameObject.name
function self:Awake() print('awake ' .. name) end
function self:OnEnable() print('enable ' .. name) end
function self:OnDisable() print('disable ' .. name) end
)";

// Lines a probe prints: every value through tostring, separated by blanks.
const char* const kProbeHelpers = R"(
local function say(...)
  local parts = {}
  for i = 1, select('#', ...) do parts[i] = tostring((select(i, ...))) end
  print(table.concat(parts, ' '))
end
local function find(name) return GameObject.Find(name) end
-- 'ok', or the error message without its position
local function try(f, ...)
  local ok, message = pcall(f, ...)
  if ok then return 'ok' end
  return (string.gsub(tostring(message), '^[^:]*:%d+: ', ''))
end
)";

// Builds the test world from two parts: the behaviours that the tree chunk names as '{Watcher}',
// '{Switch}', '{Marker}', '{Added}' and '{Probe}', and the tree chunk itself.
TreeWorld Tree(const std::string& probe)
{
    TreeWorld world;
    // Switch reuses the watcher's script, so Dark and Lit report their callbacks the same way.
    // Marker is empty and serves only as a component type to search for. The probe body gets the
    // helpers put in front of it so it can call say, find and try.
    world.behaviours = {{"Watcher", kWatcher},
                        {"Switch", kWatcher},
                        {"Marker", ""},
                        {"Added", "print('added ran', tostring(self.gameObject.name))"},
                        {"Probe", OnFirstUpdate(std::string(kProbeHelpers) + probe)}};
    world.world = kTree;
    return world;
}

// The lines the probe printed: everything after the load's own lines.
std::vector<std::string> Probe(const std::string& body)
{
    // The probe prints 'probe' before its body. That line marks where the load's own lines, the
    // awake and enable of Top2 and Kid, end.
    TreeServer server(Tree("print('probe')\n" + body));
    std::vector<std::string> log = ServerLog();
    auto start = std::find(log.begin(), log.end(), "probe");
    // If the marker never appears, for example because the probe failed before printing, the whole
    // log is returned so the caller's comparison fails and shows everything.
    EXPECT_NE(start, log.end());
    return start == log.end() ? log : std::vector<std::string>(start + 1, log.end());
}

TEST(ObjectTree, LoadingWakesOnlyWhatIsActiveAndEnabled)
{
    // Only Top2 and Kid wake. Top is inactive; Mid2 is inactive, so Leaf2 and Leaf3 below it stay
    // asleep; Dark is inactive; Lit's Switch is disabled; and Markers have no callbacks.
    TreeServer server(Tree(""));
    EXPECT_EQ(ServerLog(), (std::vector<std::string>{"awake Top2", "enable Top2", "awake Kid", "enable Kid"}));
}

// Objects directly under a top-level object ignore its activeSelf; one level deeper, an
// inactive ancestor counts.
TEST(ObjectTree, ActiveInHierarchyStopsAtTopLevelObjects)
{
    // Traced: Mid sits directly under the inactive top-level Top, so Mid and Leaf count as active.
    // Leaf2 sits one level deeper under the inactive Mid2, so it is inactive even though its own
    // flag is set.
    EXPECT_EQ(Probe(R"(
local names = {'Root', 'Top', 'Mid', 'Leaf', 'Top2', 'Mid2', 'Leaf2', 'Leaf3', 'Kid'}
local states = {}
for i, name in ipairs(names) do states[i] = tostring(find(name).activeInHierarchy) end
say(table.concat(states, ','))
say(find('Top').activeSelf, find('Mid').activeSelf)
)"),
              (std::vector<std::string>{"true,false,true,true,true,false,false,false,true", "false true"}));
}

TEST(ObjectTree, SetActivePropagatesToActiveChildrenOnly)
{
    // Activating Mid2 wakes Mid2 and Leaf2 but not Leaf3, whose own flag stays off, and the
    // repeated call prints nothing. Turning off Top2 disables only Top2; Kid stays active in
    // hierarchy because its parent is a top-level object.
    EXPECT_EQ(Probe(R"(
find('Mid2'):SetActive(true)
say('again')
find('Mid2'):SetActive(true)
say('off')
find('Mid2'):SetActive(false)
say('top level off')
find('Top2'):SetActive(false)
say(find('Kid').activeInHierarchy)
)"),
              (std::vector<std::string>{"awake Mid2", "enable Mid2", "awake Leaf2", "enable Leaf2", "again", "off",
                                        "disable Mid2", "disable Leaf2", "top level off", "disable Top2", "true"}));
}

TEST(ObjectTree, EnabledSetterFollowsActivity)
{
    // Dark is inactive, so toggling its flag fires no callbacks and isActiveAndEnabled stays
    // false. Lit's first enable wakes it and fires OnEnable; the second, identical assignment
    // fires nothing. A non-boolean value raises an error.
    EXPECT_EQ(Probe(R"(
local dark = find('Dark'):GetComponent(Switch)
dark.enabled = false
say('dark', dark.enabled, dark.isActiveAndEnabled)
dark.enabled = true
say('dark', dark.enabled, dark.isActiveAndEnabled)
local lit = find('Lit'):GetComponent(Switch)
say('lit', lit.enabled, lit.isActiveAndEnabled)
lit.enabled = true
lit.enabled = true
say('lit', lit.enabled, lit.isActiveAndEnabled)
lit.enabled = false
say(try(function() lit.enabled = 'yes' end))
)"),
              (std::vector<std::string>{"dark false false", "dark true false", "lit false false", "awake Lit",
                                        "enable Lit", "lit true true", "disable Lit",
                                        "invalid argument #2 to 'enabled' (boolean expected, got string)"}));
}

TEST(ObjectTree, ComponentsByIndexAndCount)
{
    // Box holds its transform at index 0 and its Marker at index 1, while Bare holds only its
    // transform. An index outside 0 to count-1 gives nil. Asking for the index of another object's
    // component, or of the game object itself, gives -1.
    EXPECT_EQ(Probe(R"(
local box = find('Box')
local bare = find('Bare')
say(box:GetComponentCount(), bare:GetComponentCount())
say(box:GetComponentAtIndex(0) == box.transform, box:GetComponentAtIndex(1) == box:GetComponent(Marker))
say(box:GetComponentAtIndex(-1), box:GetComponentAtIndex(2))
say(box:GetComponentIndex(box.transform), box:GetComponentIndex(bare.transform), box.transform:GetComponentIndex())
say(box:GetComponent(Marker):GetComponentIndex(), box:GetComponentIndex(box))
)"),
              (std::vector<std::string>{"2 1", "true true", "nil nil", "0 -1 0", "1 -1"}));
}

TEST(ObjectTree, LookupsInChildrenAndParents)
{
    // Both children searches also return the inactive Inner and Deep. The parent searches start at
    // the object itself but stop before the top-level Box: from Z they see Z, Y and X, so X finds
    // no Marker. GetComponents(Component) counts Box's transform and its Marker.
    EXPECT_EQ(Probe(R"(
local function names(list)
  local out = {}
  for i, component in ipairs(list) do out[i] = component.gameObject.name end
  return table.concat(out, ',')
end
local box, holder, x, z = find('Box'), find('Holder'), find('X'), find('Z')
say(names(box:GetComponentsInChildren(Marker)), names(box:GetComponentsInChildren(Marker, false)))
say(holder:GetComponentInChildren(Marker).gameObject.name, find('Bare'):GetComponentInChildren(Marker))
say(x:GetComponentInParent(Marker), z:GetComponentInParent(Marker).gameObject.name)
say(names(z:GetComponentsInParent(Transform)), #x:GetComponentsInParent(Marker))
say(names(box:GetComponents(Marker)), #box:GetComponents(Watcher), #box:GetComponents(Component))
)"),
              (std::vector<std::string>{"Box,Y,Inner,Deep Box,Y,Inner,Deep", "Inner nil", "nil Y", "Z,Y,X 0",
                                        "Box 0 2"}));
}

TEST(ObjectTree, ComponentMembersForwardToTheGameObject)
{
    // A name or tag set through any component changes the game object's name or tag, and
    // CompareTag is case-sensitive. Calling a Component method with a game object as self raises
    // an error, and layer accepts only numbers.
    EXPECT_EQ(Probe(R"(
local box = find('Box')
local marker = box:GetComponent(Marker)
box.transform.name = 'Crate'
say(box.name, marker.name, marker.gameObject == box, marker.transform == box.transform)
marker.tag = 'Enemy'
say(box.tag, box.transform:CompareTag('Enemy'), box.transform:CompareTag('enemy'), box:CompareTag('Enemy'))
say(marker:GetComponent(Marker) == marker, marker:GetComponent(Transform) == box.transform)
say(box.transform:GetComponentInChildren(Marker) == marker, #marker:GetComponentsInChildren(Marker))
say(try(box.transform.GetComponentIndex, box))
box.layer = 7
say(box.layer, try(function() box.layer = 'high' end))
)"),
              (std::vector<std::string>{"Crate Crate true true", "Enemy true false true", "true true", "true 4",
                                        "expected interface 'Component', got 'nil",
                                        "7 invalid argument #2 to 'layer' (number expected, got string)"}));
}

TEST(ObjectTree, TransformHierarchyAndPaths)
{
    // The first A directly under Root has no children, and the search takes the first match by
    // name, so 'A/B' finds nothing. Empty segments from leading, doubled or trailing slashes are
    // skipped, and names compare case-sensitively. A top-level transform reports no parent.
    // Destroying K2 renumbers the rest: K3 moves from sibling index 2 to 1.
    EXPECT_EQ(Probe(R"(
local root, row = find('Root').transform, find('Row').transform
say(root:Find('A/B'), root:Find('A'):GetChild(0), root:Find('Row/K2').name)
say(root:Find('') == root, root:Find('/') == root, root:Find('//Row//K3/').name, root:Find('row'))
say(row.childCount, row:GetChild(-1), row:GetChild(3), row:GetChild(0).name, row:GetChild(2).siblingIndex)
say(root.parent, row.parent, row:GetChild(0).parent == row, root:Find('Box/X/Y').parent.name)
Object.Destroy(row:GetChild(1).gameObject)
say(row.childCount, row:GetChild(0).name, row:GetChild(0).siblingIndex, row:GetChild(1).name, row:GetChild(1).siblingIndex)
)"),
              (std::vector<std::string>{"nil nil K2", "true true K3 nil", "3 nil nil K1 2", "nil nil true X",
                                        "2 K1 0 K3 1"}));
}

TEST(ObjectTree, TransformPositionAndRotation)
{
    // Rotation accepts only a Quaternion: a number is reported as got nil, and a Vector3 is
    // reported by its type name. The angles are rounded so the comparison is made in whole
    // degrees.
    EXPECT_EQ(Probe(R"(
local t = find('Bare').transform
say(t.position.x, t.position.y, t.position.z, t.eulerAngles.y)
t.position = Vector3.new(1, 2, 3)
t.eulerAngles = Vector3.new(0, 90, 0)
say(t.position.x, t.position.y, t.position.z, math.round(t.rotation.eulerAngles.y))
t.rotation = Quaternion.Euler(10, 20, 30)
local e = t.eulerAngles
say(math.round(e.x), math.round(e.y), math.round(e.z))
say(try(function() t.rotation = 5 end))
say(try(function() t.rotation = Vector3.new(1, 2, 3) end))
)"),
              (std::vector<std::string>{"0 0 0 0", "1 2 3 90", "10 20 30",
                                        "expected 'Quaternion', got nil",
                                        "expected 'Quaternion', got 'Vector3'"}));
}

TEST(ObjectTree, AddScriptRunsTheScriptOnceAndReturnsIt)
{
    // The added script runs once, during AddScript, with its own game object. An id that names no
    // script, or a string that is not a hex id, returns nil and adds nothing, which leaves the
    // count at 2.
    EXPECT_EQ(Probe(R"(
local bare = find('Bare')
local added = bare:AddScript('{Added}')
say(added ~= nil, bare:GetComponentCount(), bare:GetComponentAtIndex(1) == added, added.enabled)
say(bare:AddScript('000000000000000000000099'), bare:AddScript('not hex'), bare:GetComponentCount())
)"),
              (std::vector<std::string>{"added ran Bare", "true 2 true true", "nil nil 2"}));
}

TEST(ObjectTree, SearchesCoverTheWholeSceneDepthFirst)
{
    // The searches walk the scene depth first from Root and include inactive objects.
    // FindWithTag('Player') returns the inactive Top before Leaf and Box, and Find('A') returns
    // the childless first A. Root's own tag 'Main' is found, and all four Markers count, Inner and
    // Deep included.
    EXPECT_EQ(Probe(R"(
say(find('Root') ~= nil, find('A').transform.childCount, find('Inner').name, find('Nobody'))
say(GameObject.FindWithTag('Player').name, GameObject.FindGameObjectWithTag('Main').name, GameObject.FindWithTag('x'))
local players = GameObject.FindGameObjectsWithTag('Player')
say(#players, players[1].name, players[2].name, players[3].name, #GameObject.FindGameObjectsWithTag('none'))
local first = Object.FindFirstObjectByType(Marker)
say(first.gameObject.name, Object.FindAnyObjectByType(Marker) == first, #Object.FindObjectsByType(Marker))
say(Object.FindFirstObjectByType(Prefab), #Object.FindObjectsByType(Prefab))
say((pcall(GameObject.Find)), try(Object.FindObjectsByType, 5))
)"),
              (std::vector<std::string>{"true 0 Inner nil", "Top Root nil", "3 Top Leaf Box 0", "Box true 4",
                                        "nil 0", "false invalid type table"}));
}

// Names and tags are whole texts, embedded zeros included, however they are set (by the
// chunk, the game object, a component), and every search compares them whole.
TEST(ObjectTree, NamesAndTagsKeepTheirEmbeddedZeros)
{
    // Builds its own small world, because the tree world's names hold no zeros.
    TreeWorld world;
    world.behaviours = {{"Marker", ""}, {"Probe", OnFirstUpdate(std::string(kProbeHelpers) + R"(
local made = find('Ma\0de')
say(made ~= nil, find('Ma') == nil, #made.name, made.tag == 'T\0ag', made:CompareTag('T'))
local other = find('Other')
other.name = 'Cr\0ate'
other.tag = 'E\0nemy'
say(#other.name, find('Cr') == nil, find('Cr\0ate') == other, other:CompareTag('E\0nemy'), other:CompareTag('E'))
say(GameObject.FindWithTag('E') == nil, GameObject.FindWithTag('E\0nemy') == other,
    #GameObject.FindGameObjectsWithTag('E\0nemy'), #GameObject.FindGameObjectsWithTag('E'))
local marker = other:GetComponent(Marker)
marker.name = 'B\0ox'
marker.tag = 'P\0layer'
say(other.name == 'B\0ox', marker.transform:CompareTag('P\0layer'), GameObject.FindWithTag('P\0layer') == other)
)")}};
    // The chunk sets a zero-bearing name and tag when it creates the object. The probe then sets
    // other such names and tags through the game object and through a component.
    world.world = R"(
local root = OP_G('Root', '', 0, OP_P, 0, 1, 0)
local b = {}
OP_G('Ma\0de', 'T\0ag', 0, root, 0, 1, 0)
table.insert(b, OP_B(OP_G('Other', '', 0, root, 0, 1, 0), 0, '{Marker}', nil, nil))
table.insert(b, OP_B(root, 0, '{Probe}', nil, nil))
return root, b
)";
    TreeServer server(world);
    std::vector<std::string> log = ServerLog();
    // Only the probe's four lines are compared, taken from the end of the log; std::min keeps the
    // slice inside a log shorter than four lines. Lengths count the zero byte: 'Ma\0de' is 5 bytes
    // and 'Cr\0ate' is 6.
    EXPECT_EQ(std::vector<std::string>(log.end() - std::min<std::ptrdiff_t>(4, std::ptrdiff_t(log.size())), log.end()),
              (std::vector<std::string>{"true true 5 true false", "6 true true true false", "true true 1 0",
                                        "true true true"}));
}

// Teardown removes the object with its subtree; a second Destroy, or Destroy of what is
// no game object (the world scene among them), does nothing.
TEST(ObjectTree, DestroyTearsDownTheSubtreeOnce)
{
    // After Destroy the Lua handles remain but lose their object, so reading a member reports the
    // object as nil. Root loses exactly one child, and the later Destroy calls leave Root and Row
    // in place.
    EXPECT_EQ(Probe(R"(
local box, inner = find('Box'), find('Inner')
local marker = inner:GetComponent(Marker)
local count = find('Root').transform.childCount
Object.Destroy(box)
say(find('Box'), find('Deep'), try(function() return inner.name end))
say(find('Root').transform.childCount == count - 1, try(function() return marker.gameObject end))
Object.Destroy(box)
Object.Destroy(nil)
Object.Destroy(5)
Object.Destroy(scene)
say(find('Root').name, find('Row').name)
)"),
              (std::vector<std::string>{"nil nil expected 'GameObject', got nil",
                                        "true expected 'LuaBehaviour', got nil", "Root Row"}));
}

// The scene hears of a teardown parent first, then the children last first; a newcomer
// learns the destroyed ids in that order from the scene's state.
TEST(ObjectTree, TeardownReachesTheSceneParentFirstThenChildrenLastFirst)
{
    TreeWorld world;
    // Killer destroys Row on its first Update, which has already run once the server has been
    // built.
    world.behaviours = {{"Killer", OnFirstUpdate("Object.Destroy(GameObject.Find('Row'))")}};
    // The scene took id 128, so Row gets 129, and K1, K2 and K3 get 130, 131 and 132 in creation
    // order.
    world.world = R"(
local root = OP_G('Root', '', 0, OP_P, 0, 1, 0)
local row = OP_G('Row', '', 0, root, OP_NID(), 1, 0)
for _, name in ipairs({'K1', 'K2', 'K3'}) do OP_G(name, '', 0, row, OP_NID(), 1, 0) end
return root, {OP_B(root, 0, '{Killer}', nil, nil)}
)";
    TreeServer server(world);
    server.host.Pop();
    // The joining player is the newcomer whose scene state is read back below.
    server.host.Push(PlayerJoined(7));
    server.host.Update();
    std::vector<uint32_t> destroyed;
    // Only SceneState messages are scanned, and each nested ObjectDestroyed adds its network id in
    // the order it appears.
    for (const Forwarded& item : server.host.PopForwarded())
    {
        GameMessageReader reader = item.Reader();
        const auto* state = reader.As<Wire::SceneState>();
        if (state == nullptr || state->messages() == nullptr)
            continue;
        for (const Wire::MessageBytes* bytes : *state->messages())
            if (const auto* gone = reader.Nested(bytes).As<Wire::ObjectDestroyed>())
                destroyed.push_back(gone->network_id());
    }
    // Row comes first, then its children starting from the last one made: K3 (132), K2 (131), K1
    // (130).
    EXPECT_EQ(destroyed, (std::vector<uint32_t>{129, 132, 131, 130}));
}

// What the scene code asks of objects, which scripts cannot see: a game object and its
// transform are scene nodes (the transform answers with its game object), a behaviour
// is a component of its game object but no scene node; the root of every instantiation
// carries its prefab's id.
TEST(ObjectTree, InterfaceQueriesAndPrefabIds)
{
    TreeWorld world;
    // __export0 is the Crate prefab reference passed in the Spawner's fields. The spawn happens on
    // the Spawner's first Update, before the checks below run.
    world.behaviours = {{"Spawner", OnFirstUpdate("Object.Instantiate(__export0)")}};
    world.prefabs = {{"Crate", "local root = OP_G('Crate', '', 0, OP_P, 0, 1, 0)\nreturn root, {}\n"}};
    world.world = R"(
local root = OP_G('Root', '', 0, OP_P, 0, 1, 0)
return root, {OP_B(root, 0, '{Spawner}', {OP_AS('{Crate}')}, nil)}
)";
    TreeServer server(world);
    auto* game = dynamic_cast<Server::GameServer*>(server.host.Game());
    ASSERT_NE(game, nullptr);
    ASSERT_NE(game->GetWorldScene(), nullptr);
    std::shared_ptr<Server::GameObject> root = game->GetWorldScene()->GetRoot();
    ASSERT_NE(root, nullptr);
    // Index 0 is the transform and index 1 is the Spawner behaviour.
    ASSERT_EQ(root->GetComponents().size(), 2u);
    Object& transform = *root->GetComponents()[0];
    Object& behaviour = *root->GetComponents()[1];
    EXPECT_EQ(Server::SceneNodeOf(*root), root.get());
    EXPECT_EQ(Server::SceneNodeOf(transform), root.get());
    EXPECT_EQ(Server::SceneNodeOf(behaviour), nullptr);
    EXPECT_EQ(Component::PartOf(*root), nullptr);
    for (Object* component : {&transform, &behaviour})
    {
        ASSERT_NE(Component::PartOf(*component), nullptr);
        EXPECT_EQ(Component::PartOf(*component)->gameObject.lock(), root);
    }
    EXPECT_EQ(root->GetPrefabId(), kTreeWorldId);
    std::shared_ptr<Server::GameObject> spawned;
    // The instance is looked up by name among Root's children, where the spawn is expected to be
    // placed.
    for (const std::shared_ptr<Server::Transform>& child : root->GetTransform()->GetChildren())
        if (child->GetOwner() && child->GetOwner()->GetName() == "Crate")
            spawned = child->GetOwner();
    ASSERT_NE(spawned, nullptr);
    EXPECT_EQ(spawned->GetPrefabId(), world.Ids().at("Crate"));
}

// A behaviour torn down with its game object leaves every frame pass at once.
TEST(ObjectTree, DestroyedBehavioursLeaveTheFramePasses)
{
    TreeWorld world;
    // Killer counts its Updates and destroys T on the second one. The first Update happens while
    // the server is being built and lets Ticker print once.
    world.behaviours = {{"Ticker", "function self:Update() print('tick') end\nfunction self:LateUpdate() print('late') end"},
                        {"Killer", "local n = 0\nfunction self:Update()\n  n = n + 1\n"
                                   "  if n == 2 then Object.Destroy(GameObject.Find('T')) end\nend"}};
    world.world = R"(
local root = OP_G('Root', '', 0, OP_P, 0, 1, 0)
local t = OP_G('T', '', 0, root, 0, 1, 0)
return root, {OP_B(root, 0, '{Killer}', nil, nil), OP_B(t, 0, '{Ticker}', nil, nil)}
)";
    TreeServer server(world);
    // The frame run during construction shows that both passes reach T before it is destroyed.
    EXPECT_EQ(ServerLog(), (std::vector<std::string>{"tick", "late"}));
    ServerLog().clear();
    // The first call destroys T. The log must stay empty through that frame and the next, so
    // neither Update nor LateUpdate reaches T once it is gone.
    server.host.Update();
    server.host.Update();
    EXPECT_EQ(ServerLog(), std::vector<std::string>{});
}

} // namespace
} // namespace Quorvale::Test
