// The host's engine objects on the client: the handles components, transforms and game
// objects hold of each other, the classes the host's types get, the argument checks, the
// process-wide name-to-id caches behind the material and animator methods, and freeing
// objects whose handles point at each other.
#include "tests/client/EngineHost.h"

#include "client/EngineObjects.h"
#include "game/core/Object.h"
#include "game/core/ObjectRef.h"
#include "script/Type.h"
#include "tools/engine/StandInEngine.h"

#include <gtest/gtest.h>

#include <lualib.h>

#include <algorithm>
#include <cstdio>
#include <map>

namespace Quorvale::Test {
namespace {

// A behaviour running source with the objects as globals; what it prints is the host's.
void RunWith(EngineHost& host, const std::string& source, const GlobalRefs& globals)
{
    // Each call makes a fresh behaviour, which the host disposes at its end; prints from every run
    // pile up in one log, so a test compares them all at the end.
    host.RunBehaviour(host.CreateBehaviour(), source, globals);
}

TEST(EngineObjectsTest, HandlesSetByTheHostAreWhatScriptsWalk)
{
    EngineHost host;
    lua_State* L = host.State();
    QvObjectRef* component = host.CreateObject("Component", 1);
    QvObjectRef* transform = host.CreateObject("Transform", 2);
    QvObjectRef* gameObject = host.CreateObject("GameObject", 3);
    QvObjectRef* bare = host.CreateObject("GameObject", 4);
    // SetProperties must pop exactly what it reads: the stack height is checked again after the
    // three calls.
    int top = lua_gettop(L);
    // The last value fills the top slot, the game object, and the one below it fills the
    // transform.
    host.SetProperties(component, {transform, gameObject});
    host.SetProperties(transform, {gameObject});
    host.SetProperties(gameObject, {transform});
    EXPECT_EQ(lua_gettop(L), top);
    RunWith(host, R"(
        show(c.gameObject == g, c.transform == t)
        show(t.transform == t, t.gameObject == g)
        show(g.transform == t, bare.transform)
    )",
            {{"c", component}, {"t", transform}, {"g", gameObject}, {"bare", bare}});
    // bare never got handles, so its transform reads as nil.
    EXPECT_EQ(host.Prints(), (Strings{"true true", "true true", "true nil"}));
    EXPECT_TRUE(host.ErrorTexts().empty());
}

TEST(EngineObjectsTest, SetPropertiesReadsOnlyObjectsWithinItsCount)
{
    EngineHost host;
    lua_State* L = host.State();
    QvObjectRef* component = host.CreateObject("Component", 1);
    QvObjectRef* transform = host.CreateObject("Transform", 2);
    QvObjectRef* gameObject = host.CreateObject("GameObject", 3);
    // Below the count: a transform the component must not take.
    qv_Game_PushObjectRef(L, transform);
    host.SetProperties(component, {gameObject});
    // The transform left under the count is still on the stack and is removed here.
    lua_pop(L, 1);
    RunWith(host, "show(c.gameObject == g, c.transform)", {{"c", component}, {"g", gameObject}});

    // A Struct value and a number are no handles; nil empties one.
    host.SetProperties(component, {transform, gameObject});
    // Neither the Struct nor the number is a handle, so both slots keep what the line before set:
    // the run prints "true true".
    qv_Lua_CreateStruct(L, qv_Lua_GetTypeCode("Vector3"));
    lua_pushnumber(L, 5);
    qv_Game_SetObjectProperties(L, component, 2);
    RunWith(host, "show(c.gameObject == g, c.transform == t)",
            {{"c", component}, {"g", gameObject}, {"t", transform}});
    // A nil, unlike a non-handle value, empties the slot: the transform loses its game object and
    // the component loses both handles, which prints as "nil nil nil".
    lua_pushnil(L);
    qv_Game_SetObjectProperties(L, transform, 1);
    lua_pushnil(L);
    lua_pushnil(L);
    qv_Game_SetObjectProperties(L, component, 2);
    RunWith(host, "show(c.gameObject, c.transform, t.gameObject)", {{"c", component}, {"t", transform}});
    EXPECT_EQ(host.Prints(), (Strings{"true nil", "true true", "nil nil nil"}));
    EXPECT_TRUE(host.ErrorTexts().empty());
}

TEST(EngineObjectsTest, HandlesNeverCrossFromOneClientToAnother)
{
    EngineHost host;
    EngineHost other;
    lua_State* L = host.State();
    QvObjectRef* component = host.CreateObject("Component", 1);
    QvObjectRef* gameObject = host.CreateObject("GameObject", 2);
    QvObjectRef* foreign = other.CreateObject("GameObject", 3);
    int top = lua_gettop(L);
    // Another client's object pushed here reads as nil; one of this client's objects
    // given to another client's object is not taken.
    qv_Game_PushObjectRef(L, foreign);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_settop(L, top);
    qv_Game_PushObjectRef(L, gameObject);
    // The second error comes from this set, and the foreign object keeps no game object: the other
    // client later prints nil for g.transform.
    qv_Game_SetObjectProperties(L, foreign, 1);
    // Even a rejected set pops the value it was given.
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_EQ(host.ErrorTexts(), (Strings{"the handle belongs to another game", "the handle belongs to another game"}));
    // A nullptr below the top leaves the transform slot alone, while the top still sets the game
    // object.
    host.SetProperties(component, {nullptr, gameObject});
    RunWith(host, "show(c.gameObject == g)", {{"c", component}, {"g", gameObject}});
    RunWith(other, "show(g.transform)", {{"g", foreign}});
    EXPECT_EQ(host.Prints(), Strings{"true"});
    EXPECT_EQ(other.Prints(), Strings{"nil"});
}

void DeclareWithLight(lua_State* L)
{
    Tools::DeclareEngineTypes(L);
    HostTypes types;
    types.Add("Light", QvTypeFlagForeign, 0, "Component").Add("RectTransform", QvTypeFlagForeign, 0, "Transform");
    types.Register(L);
}

TEST(EngineObjectsTest, EachEngineTypeGetsItsClientClass)
{
    EngineHost host(TracebackRun(), DeclareWithLight);
    struct Case
    {
        const char* requested;
        const char* type;
        bool component;
        uint32_t networkId;
    };
    // Every case asks for network id 9; Material and Animator objects are expected to report 0
    // anyway, and RectTransform is expected to get the Transform class rather than a type of its
    // own, while Light keeps its own type and is a client component.
    const Case cases[] = {
        {"Component", "Component", true, 9},   {"Light", "Light", true, 9},
        {"Transform", "Transform", false, 9},  {"RectTransform", "Transform", false, 9},
        {"GameObject", "GameObject", false, 9}, {"Material", "Material", false, 0},
        {"Animator", "Animator", false, 0},     {"Shader", "Shader", false, 9},
    };
    for (const Case& c : cases)
    {
        QvObjectRef* ref = host.CreateObject(c.requested, 0, 9);
        ASSERT_NE(ref, nullptr) << c.requested;
        EXPECT_EQ(ref->object->GetType()->name, c.type) << c.requested;
        EXPECT_EQ(dynamic_cast<Client::ClientComponent*>(ref->object.get()) != nullptr, c.component) << c.requested;
        EXPECT_EQ(ref->object->GetNetworkId(), c.networkId) << c.requested;
    }
    EXPECT_NE(dynamic_cast<Client::ClientTransform*>(host.CreateObject("Transform")->object.get()), nullptr);
    // A derived component answers the Component getters.
    QvObjectRef* light = host.CreateObject("Light");
    QvObjectRef* gameObject = host.CreateObject("GameObject");
    host.SetProperties(light, {nullptr, gameObject});
    RunWith(host, "show(light.gameObject == g)", {{"light", light}, {"g", gameObject}});
    EXPECT_EQ(host.Prints(), Strings{"true"});
}

TEST(EngineObjectsTest, EveryEngineTypeAsksTheHostWhetherItsObjectIsGone)
{
    EngineHost host;
    lua_State* L = host.State();
    // Only host object 2 is reported as gone, so __nil must answer true for it alone, for each of
    // the five types.
    host.GoneHostObjects() = {2};
    int top = lua_gettop(L);
    for (const char* name : {"Component", "Transform", "GameObject", "Material", "Animator"})
    {
        SCOPED_TRACE(name);
        for (intptr_t hostObject : {1, 2})
        {
            QvObjectRef* ref = host.CreateObject(name, hostObject);
            // Fetches __nil with a raw read from the type's metatable and calls it with the ref,
            // as the engine would.
            ref->object->GetType()->PushMetatable(L);
            lua_rawgetfield(L, -1, "__nil");
            ASSERT_TRUE(lua_isfunction(L, -1));
            qv_Game_PushObjectRef(L, ref);
            ASSERT_EQ(lua_pcall(L, 1, 1, 0), LUA_OK) << lua_tostring(L, -1);
            EXPECT_EQ(lua_toboolean(L, -1) != 0, hostObject == 2);
            // The stack is reset after each probe so that later ones start from the same height.
            lua_settop(L, top);
        }
    }
}

TEST(EngineObjectsTest, ChecksNameTheClassTheyExpect)
{
    EngineHost host;
    QvObjectRef* material = host.CreateObject("Material", 1);
    QvObjectRef* animator = host.CreateObject("Animator", 2);
    struct Case
    {
        const char* source;
        const char* error;
    };
    // A number or a Struct value in the self position reads as no object at all ("got nil"); an
    // object of the wrong class is reported under its own class name.
    const Case cases[] = {
        {"m.SetFloat(5, 'x', 1)", "expected 'Material', got nil"},
        {"m.SetFloat(Vector3.new(1, 2, 3), 'x', 1)", "expected 'Material', got nil"},
        {"a.SetFloat(m, 'x', 1)", "expected 'Animator', got 'Material"},
        {"m.SetColor(a, 'x', 1)", "expected 'Material', got 'Animator"},
    };
    for (const Case& c : cases)
    {
        // The log is cleared per case, so each source must yield exactly one error.
        host.ClearLog();
        RunWith(host, c.source, {{"m", material}, {"a", animator}});
        EXPECT_EQ(host.ErrorTexts().size(), 1u) << c.source;
        if (!host.ErrorTexts().empty())
        {
            EXPECT_NE(host.ErrorTexts().front().find(c.error), std::string::npos) << host.ErrorTexts().front();
        }
    }

    // A script that still holds an object the host disposed holds one of no type.
    host.ClearLog();
    QvObjectRef* gone = host.CreateObject("Animator", 3);
    QvObjectRef* behaviour = host.CreateBehaviour();
    // The trigger handler keeps a script-side handle to gone; the host disposes it before the
    // special method runs the handler.
    host.RunBehaviour(behaviour, "function self.OnTriggerEnter() gone:SetTrigger('x') end", {{"gone", gone}});
    host.Dispose(gone);
    qv_GameClient_CallBehaviourSpecialMethod(host.State(), behaviour, 8, 0);
    ASSERT_EQ(host.ErrorTexts().size(), 1u);
    // After disposal the handle no longer has a type, so the check reports nil rather than
    // Animator.
    EXPECT_NE(host.ErrorTexts().front().find("expected 'Animator', got nil"), std::string::npos);
}

TEST(EngineObjectsTest, ForwardingMethodsCallTheHostWithTheCachedId)
{
    // The recorded calls are reset before the run so the expected list starts from nothing.
    Tools::ClearEngineCalls();
    EngineHost host;
    QvObjectRef* material = host.CreateObject("Material", 1);
    QvObjectRef* animator = host.CreateObject("Animator", 2);
    RunWith(host, R"(
        a:SetFloat("speed", 0.5)
        a:SetFloat("speed", 1)
        a:SetBool("12", true)
        a:SetInteger(12, 3)
        a:SetTrigger("jump", "ignored")
        m:SetFloat("_Glossiness", 0.25)
        m:SetColor({1, 2}, "red")
        m:SetTexture(true, 4)
    )",
            {{"m", material}, {"a", animator}});
    EXPECT_TRUE(host.ErrorTexts().empty());
    auto id = [](const char* name) { return std::to_string(Tools::EngineNameId(name)); };
    // Each name is looked up once and its id reused: speed is hashed once for two SetFloat calls,
    // and the number 12 reuses the id of the string "12". Extra arguments such as "ignored" are
    // dropped, and a table or a boolean where a name would go is passed through as it is, with no
    // lookup.
    EXPECT_EQ(Tools::EngineCallLines(host.State()), (Strings{
                                                        "Animator.StringToHash(\"speed\")",
                                                        "Animator.SetFloat(Animator, " + id("speed") + ", 0.5)",
                                                        "Animator.SetFloat(Animator, " + id("speed") + ", 1)",
                                                        "Animator.StringToHash(\"12\")",
                                                        "Animator.SetBool(Animator, " + id("12") + ", true)",
                                                        "Animator.SetInteger(Animator, " + id("12") + ", 3)",
                                                        "Animator.StringToHash(\"jump\")",
                                                        "Animator.SetTrigger(Animator, " + id("jump") + ")",
                                                        "Shader.PropertyToID(\"_Glossiness\")",
                                                        "Material.SetFloat(Material, " + id("_Glossiness") + ", 0.25)",
                                                        "Material.SetColor(Material, table, \"red\")",
                                                        "Material.SetTexture(Material, true, 4)",
                                                    }));

    // Another client of the process asks the host for none of the names again.
    EngineHost other;
    // The name cache belongs to the process, not to a client: this second client calls the host
    // methods with the ids the first one cached, with no StringToHash calls.
    QvObjectRef* otherAnimator = other.CreateObject("Animator", 2);
    RunWith(other, "a:SetFloat('speed', 2)  a:SetTrigger('jump')", {{"a", otherAnimator}});
    EXPECT_EQ(Tools::EngineCallLines(other.State()), (Strings{
                                                         "Animator.SetFloat(Animator, " + id("speed") + ", 2)",
                                                         "Animator.SetTrigger(Animator, " + id("jump") + ")",
                                                     }));
}

TEST(EngineObjectsTest, ExtendingAgainKeepsTheHostsMethods)
{
    Tools::ClearEngineCalls();
    EngineHost host;
    // Registering the override types a second time must not replace the extended Material methods:
    // the number 7 is still turned into the name "7" and looked up with PropertyToID.
    qv_Game_RegisterOverrideTypes(host.Game());
    QvObjectRef* material = host.CreateObject("Material", 1);
    RunWith(host, "m:SetFloat(7, 1)", {{"m", material}});
    EXPECT_TRUE(host.ErrorTexts().empty());
    EXPECT_EQ(Tools::EngineCallLines(host.State()),
              (Strings{"Shader.PropertyToID(\"7\")",
                       "Material.SetFloat(Material, " + std::to_string(Tools::EngineNameId("7")) + ", 1)"}));
}

TEST(EngineObjectsTest, CacheKeysAreWholeNames)
{
    Tools::ClearEngineCalls();
    EngineHost host;
    QvObjectRef* animator = host.CreateObject("Animator", 2);
    RunWith(host, R"(
        a:SetTrigger("a\0b")
        a:SetTrigger("a")
        a:SetTrigger("a\0b")
    )",
            {{"a", animator}});
    Strings lookups;
    for (const std::string& line : Tools::EngineCallLines(host.State()))
        if (line.starts_with("Animator.StringToHash"))
            lookups.push_back(line);
    // The host reads each name whole, its zero bytes too; the client asks once per name.
    static constexpr char kWithZero[] = "Animator.StringToHash(\"a\0b\")";
    // The size minus one keeps the embedded zero byte and drops only the terminator.
    const std::string withZero(kWithZero, sizeof(kWithZero) - 1);
    EXPECT_EQ(lookups, (Strings{withZero, "Animator.StringToHash(\"a\")"}));
}

// Records every call the minimal host sees, so a test can check which host methods were reached.
std::vector<std::string> hostCalls;

int RecordSetFloat(lua_State* L)
{
    // Index 2 is the id argument that follows the animator itself.
    hostCalls.push_back(std::string("SetFloat ") + std::to_string(qv_Lua_ToInteger(L, 2)));
    return 0;
}

int HashAsText(lua_State* L)
{
    hostCalls.push_back("StringToHash");
    // Returns a string where an id is expected, so the lookup fails.
    qv_Lua_PushString(L, "not a number");
    return 1;
}

int HashRaises(lua_State* L)
{
    hostCalls.push_back("StringToHash");
    return qv_Lua_Error(L, "no hashing today");
}

// A minimal host: Animator has only SetFloat, and StringToHash exists only when a function is
// given.
void DeclareWith(lua_State* L, lua_CFunction stringToHash)
{
    HostTypes types;
    types.Add("Component").Add("Transform", QvTypeFlagForeign, 0, "Component").Add("GameObject").Add("Material");
    types.Add("Animator").Method("SetFloat", RecordSetFloat);
    if (stringToHash != nullptr)
        types.StaticMethod("StringToHash", stringToHash);
    types.Register(L);
}

// A failed lookup gives no id, and 0 may be a real one of the engine: the host's method is
// not called, the failure is logged, nothing is cached and the stack is as it was.
TEST(EngineObjectsTest, AFailedLookupSkipsTheHostCallAndCachesNothing)
{
    struct Case
    {
        const char* name;
        void (*declare)(lua_State* L);
        size_t hostErrors;
    };
    // hostErrors counts the error the host's own function adds: only HashRaises logs one besides
    // the lookup failure.
    const Case cases[] = {
        {"no StringToHash", [](lua_State* L) { DeclareWith(L, nullptr); }, 0},
        {"not a number", [](lua_State* L) { DeclareWith(L, HashAsText); }, 0},
        {"raises", [](lua_State* L) { DeclareWith(L, HashRaises); }, 1},
    };
    char failed[128];
    // The expected message, built from the same format with the type, the lookup method and the
    // name.
    std::snprintf(failed, sizeof(failed), Client::kNameLookupFailed, "Animator", "StringToHash", "failing");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        hostCalls.clear();
        EngineHost host(TracebackRun(), c.declare);
        QvObjectRef* animator = host.CreateObject("Animator", 2);
        RunWith(host, R"(
            a:SetFloat("failing", 1)
            a:SetTrigger("failing") -- a method this host has not: nothing happens
            show(select("#", a:SetFloat("failing", 2)))
        )",
                {{"a", animator}});
        Strings asked = hostCalls;
        // Only lookups may have reached the host; SetFloat itself must never have been called.
        std::erase(asked, "StringToHash");
        EXPECT_TRUE(asked.empty());
        Strings errors = host.ErrorTexts();
        // Each of the two SetFloat calls logs the lookup failure and, when the host raises, that
        // error too: two errors for the first two cases, four for the third. SetTrigger, which
        // this host lacks, logs nothing.
        EXPECT_EQ(errors.size(), 2 * (c.hostErrors + 1));
        EXPECT_EQ(std::count(errors.begin(), errors.end(), std::string(failed)), 2);
        // A SetFloat whose lookup failed returns no values, so select("#") prints 0.
        EXPECT_EQ(host.Prints(), Strings{"0"});
    }
    // Nothing was cached: a working host is asked.
    Tools::ClearEngineCalls();
    EngineHost host;
    QvObjectRef* animator = host.CreateObject("Animator", 2);
    RunWith(host, "a:SetFloat('failing', 3)", {{"a", animator}});
    // The failed name was never cached, so a working host is asked for it again.
    EXPECT_EQ(Tools::EngineCallLines(host.State()).front(), "Animator.StringToHash(\"failing\")");
}

// How many times each name was hashed: more than one ask for a name means it was not cached.
std::map<std::string, int> hashesAsked;

int HashCounted(lua_State* L)
{
    const char* name = qv_Lua_ToString(L, 1);
    ++hashesAsked[name != nullptr ? name : ""];
    // Every name hashes to 7, so each forwarded SetFloat call carries 7.
    qv_Lua_PushInteger(L, 7);
    return 1;
}

// The caches never shrink, so they stop growing at a fixed number of names: past it a new
// name is asked for each time, and what was cached stays cached. (This leaves the
// process's animator cache full: no later test of the process may count on caching.)
TEST(EngineObjectsTest, TheNameCachesStopGrowingAtTheirBound)
{
    EngineHost host(TracebackRun(), [](lua_State* L) { DeclareWith(L, HashCounted); });
    QvObjectRef* animator = host.CreateObject("Animator", 2);
    hashesAsked.clear();
    // More names than the cache holds, whatever this process cached before.
    RunWith(host, "for i = 1, 65546 do a:SetFloat('bound' .. i, 1) end", {{"a", animator}});
    EXPECT_EQ(hashesAsked.size(), 65546u);
    hashesAsked.clear();
    hostCalls.clear();
    RunWith(host, "a:SetFloat('bound1', 2) a:SetFloat('past', 3) a:SetFloat('past', 4)", {{"a", animator}});
    // bound1 was cached before the cache filled up and is not asked for again, while past, which
    // came after, is asked for on both of its calls; all three calls still reach the host with id
    // 7.
    EXPECT_EQ(hashesAsked, (std::map<std::string, int>{{"past", 2}}));
    EXPECT_EQ(hostCalls, (Strings{"SetFloat 7", "SetFloat 7", "SetFloat 7"}));
    EXPECT_TRUE(host.ErrorTexts().empty());
}

TEST(EngineObjectsTest, ExtendingNeedsEveryEngineType)
{
    EngineHost host(TracebackRun(), [](lua_State* L) {
        HostTypes types;
        types.Add("Component").Add("Transform").Add("GameObject").Add("Material");
        types.Register(L);
    });
    // Extending needs Animator among the declared types; without it the constructor logs one error
    // naming the missing type.
    EXPECT_EQ(host.ErrorTexts(), Strings{"the engine type 'Animator' is not registered"});
}

TEST(EngineObjectsTest, HostObjectsWhoseHandlesPointAtEachOtherAreFreed)
{
    // Weak pointers watch the objects without keeping them alive, so expiry shows each one was
    // freed.
    std::vector<std::weak_ptr<Object>> objects;
    {
        EngineHost host;
        QvObjectRef* component = host.CreateObject("Component", 1);
        QvObjectRef* transform = host.CreateObject("Transform", 2);
        QvObjectRef* gameObject = host.CreateObject("GameObject", 3);
        QvObjectRef* behaviour = host.CreateBehaviour();
        // Handles that point at each other form cycles, and these must not keep the objects alive.
        host.SetProperties(component, {transform, gameObject});
        host.SetProperties(transform, {gameObject});
        host.SetProperties(gameObject, {transform});
        host.RunBehaviour(behaviour, "",
                          {{"_gameObject", gameObject}, {"_transform", transform}, {"_view", component}});
        // Two of them the host lets go of while the game runs.
        QvObjectRef* pair[] = {host.CreateObject("GameObject", 4), host.CreateObject("Transform", 5)};
        host.SetProperties(pair[0], {pair[1]});
        host.SetProperties(pair[1], {pair[0]});
        for (QvObjectRef* ref : {component, transform, gameObject, behaviour, pair[0], pair[1]})
            objects.push_back(ref->object);
        // Disposing frees the host's handles; the pair now lives only through their userdata and
        // each other's handles.
        host.Dispose(pair[0]);
        host.Dispose(pair[1]);
        // Their userdata went with the collection; the safe point lets go of them.
        qv_Lua_Collect(host.State());
        // The collection drops the pair's userdata, and qv_Game_Get passes the safe point where
        // the game releases them, so both have expired before the host is gone.
        qv_Game_Get(host.State());
        EXPECT_TRUE(objects[4].expired() && objects[5].expired());
    }
    for (const std::weak_ptr<Object>& object : objects)
        EXPECT_TRUE(object.expired());
}

} // namespace
} // namespace Quorvale::Test
