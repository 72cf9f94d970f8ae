// Client behaviours as the host drives them: creation, the handles given through the
// underscore globals, the one run, the physics special methods, stored functions, the
// owner of a function and the serialized fields.
#include "tests/client/EngineHost.h"

#include "client/ClientBehaviour.h"
#include "game/core/Behaviour.h"
#include "game/core/Object.h"
#include "game/core/ObjectRef.h"
#include "script/Environment.h"

#include <gtest/gtest.h>

#include <lualib.h>

#include <functional>

namespace Quorvale::Test {
namespace {

// A behaviour whose chunk has run: its script prints what the test asks.
struct RunBehaviour
{
    // The engine the behaviour was made in; held by reference, so a RunBehaviour must not outlive
    // its EngineHost.
    EngineHost& host;
    // The handle CreateBehaviour returned; tests reach the Behaviour through ref->object and pass
    // ref back to the exports.
    QvObjectRef* ref;

    // Creates the behaviour in sceneId and runs its chunk straight away, so the one run a
    // behaviour gets is already used once the constructor returns.
    RunBehaviour(EngineHost& engine, const std::string& source, const GlobalRefs& globals = {}, int32_t sceneId = 0)
        : host(engine)
        , ref(engine.CreateBehaviour(sceneId))
    {
        engine.RunBehaviour(ref, source, globals);
    }
};

TEST(BehaviourExportsTest, CreateBehaviourGivesAnInstanceWhoseSelfIsTheBehaviour)
{
    EngineHost host;
    int top = lua_gettop(host.State());
    // Scene 7 is given and no underscore globals are passed, so self exists while view, gameObject
    // and transform all stay nil.
    RunBehaviour behaviour(host, "show(self ~= nil, self.view, self.gameObject, self.transform)", {}, 7);
    // Creating and running a behaviour leaves the host's stack as it found it.
    EXPECT_EQ(lua_gettop(host.State()), top);
    ASSERT_NE(behaviour.ref, nullptr);
    EXPECT_EQ(host.Prints(), Strings{"true nil nil nil"});
    // The scene id passed to CreateBehaviour is the one the Behaviour reports.
    EXPECT_EQ(std::dynamic_pointer_cast<Behaviour>(behaviour.ref->object)->GetSceneId(), 7);
    EXPECT_TRUE(host.ErrorTexts().empty());
}

TEST(BehaviourExportsTest, SceneFilteredEventsReachOnlyTheBehavioursOfThatScene)
{
    EngineHost host;
    ClientHost& client = host.Client();
    // Player 6 joins before any behaviour exists, so the only later PlayerConnected firing comes
    // from the scene state below.
    client.Push(PlayerJoinedMessage(6));
    client.Update();
    // One listener per scene: each appends "<scene>:<player id>" to hub, so the joined text shows
    // which scenes were reached.
    for (int32_t scene : {7, 8})
        host.RunBehaviour(host.CreateBehaviour(scene),
                          "game.PlayerConnected:Connect(function(p) table.insert(hub, '" + std::to_string(scene) +
                              ":' .. p.id) end)");
    // A state for scene 7 with no nested messages still fires the event, and only scene 7's
    // listener hears it: "8:6" must not appear.
    client.Push(SceneStateMessage(7, {}));
    client.Update();
    EXPECT_EQ(client.Eval("table.concat(hub, ' ')"), "7:6");
    EXPECT_TRUE(host.ErrorTexts().empty());
}

TEST(BehaviourExportsTest, ATypeCodeOfNoTypeGivesNoInstance)
{
    EngineHost host;
    lua_State* L = host.State();
    int top = lua_gettop(L);
    // 12345 is 0x3039, and the error text gives the code in hex; both creates log that same text
    // once each.
    EXPECT_EQ(qv_GameClient_CreateBehaviour(L, 12345, nullptr, 0, 0, true), nullptr);
    EXPECT_EQ(qv_GameClient_CreateScriptableObject(L, 12345, nullptr, 0), nullptr);
    // A refused create pushes nothing.
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_EQ(host.ErrorTexts(), (Strings{"invalid type code 0x3039", "invalid type code 0x3039"}));
    // A type of another kind makes an instance no run accepts.
    QvObjectRef* odd = qv_GameClient_CreateBehaviour(L, qv_Lua_GetTypeCode("Material"), nullptr, 0, 0, true);
    ASSERT_NE(odd, nullptr);
    host.ClearLog();
    // The Material instance is refused by the run, so the chunk never runs and nothing is printed.
    qv_GameClient_RunBehaviour(L, odd, ByteCodeOf("print('ran')").get(), 0, 0);
    EXPECT_EQ(host.ErrorTexts(), Strings{"expected 'LuaBehaviour', got 'Material"});
    EXPECT_TRUE(host.Prints().empty());
    qv_Game_DisposeObject(odd);
    // Scriptable objects of two more types are made and disposed at once; the stack must come back
    // to top.
    for (const char* type : {"Vector3", "Object"})
        qv_Game_DisposeObject(qv_GameClient_CreateScriptableObject(L, qv_Lua_GetTypeCode(type), nullptr, 0));
    EXPECT_EQ(lua_gettop(L), top);
}

TEST(BehaviourExportsTest, CreateBehaviourWithoutAGameGivesNull)
{
    // A bare script host has a state but no game, so every create gives null.
    ScriptHost bare;
    int top = lua_gettop(bare.L);
    EXPECT_EQ(qv_GameClient_CreateBehaviour(bare.L, 0, nullptr, 0, 0, true), nullptr);
    EXPECT_EQ(qv_GameClient_CreateScriptableObject(bare.L, 0, nullptr, 0), nullptr);
    // A null state also gives null, and neither case logs an error.
    EXPECT_EQ(qv_GameClient_CreateBehaviour(nullptr, 0, nullptr, 0, 0, true), nullptr);
    EXPECT_EQ(lua_gettop(bare.L), top);
    EXPECT_TRUE(bare.Errors().empty());
}

TEST(BehaviourExportsTest, ExportsKeepTheirStackEffectsForAHandleOfAnotherGame)
{
    EngineHost host;
    EngineHost other;
    lua_State* L = host.State();
    QvObjectRef* foreign = other.CreateBehaviour();
    // The foreign behaviour has a special method and a reader, so each refusal below comes from
    // the handle's game, not from something missing.
    other.RunBehaviour(foreign,
                       "function self.OnTriggerEnter() print('entered') end  function __getvalue() return 1 end");
    other.ClearLog();
    auto code = ByteCodeOf("print('ran')");
    struct Case
    {
        const char* name;
        // Pushed first so the export has arguments to consume.
        int pushed;   // values the host pushes first
        // Net change, e.g. CallFunction with 2 arguments and 3 results: consumes 2 and pushes 3
        // nils, so +1.
        int expected; // change of the stack top
        std::function<void()> call;
    };
    const Case cases[] = {
        {"RunBehaviour", 0, 0, [&] { qv_GameClient_RunBehaviour(L, foreign, code.get(), 0, 0); }},
        {"CallBehaviourSpecialMethod", 2, -2, [&] { qv_GameClient_CallBehaviourSpecialMethod(L, foreign, 8, 2); }},
        {"CallFunction", 2, 1, [&] { qv_GameClient_CallFunction(L, foreign, 1, 2, 3); }},
        {"GetPropertyValue", 0, 1, [&] { qv_GameClient_GetPropertyValue(L, foreign, 1); }},
        {"SetPropertyValue", 1, -1, [&] { qv_GameClient_SetPropertyValue(L, foreign, 1); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        host.ClearLog();
        int top = lua_gettop(L);
        for (int i = 0; i < c.pushed; ++i)
            lua_pushnumber(L, i);
        c.call();
        // Each export keeps its stack effect even when it refuses, e.g. GetPropertyValue: top + 0
        // + 1.
        EXPECT_EQ(lua_gettop(L), top + c.pushed + c.expected);
        EXPECT_EQ(host.ErrorTexts(), Strings{"the handle belongs to another game"});
        // Drops whatever the case left so the next one starts at top.
        lua_settop(L, top);
    }
    EXPECT_TRUE(host.Prints().empty());
    // Nothing ran in the other host either, and it logged nothing.
    EXPECT_TRUE(other.Prints().empty() && other.ErrorTexts().empty());
}

TEST(BehaviourExportsTest, ExportsGiveTheirFailureValueForANullState)
{
    EngineHost host;
    QvObjectRef* behaviour = host.CreateBehaviour();
    auto code = ByteCodeOf("");
    // With a null state every export gives its failure value and logs nothing.
    qv_GameClient_RunBehaviour(nullptr, behaviour, code.get(), 0, 0);
    // RunScriptableObject reports its failure as 0.
    EXPECT_EQ(qv_GameClient_RunScriptableObject(nullptr, behaviour, code.get(), 0, 0), 0);
    EXPECT_EQ(qv_GameClient_CreateScriptableObject(nullptr, 0, nullptr, 0), nullptr);
    qv_GameClient_CallBehaviourSpecialMethod(nullptr, behaviour, 8, 0);
    qv_GameClient_CallFunction(nullptr, behaviour, 1, 0, 1);
    EXPECT_EQ(qv_GameClient_GetFunctionOwner(nullptr, 0), nullptr);
    qv_GameClient_GetPropertyValue(nullptr, behaviour, 1);
    qv_GameClient_SetPropertyValue(nullptr, behaviour, 1);
    // No behaviour is given here, and the answer is simply false.
    EXPECT_FALSE(qv_GameClient_DoesBehaviourHaveSpecialMethod(nullptr, 8));
    EXPECT_TRUE(host.ErrorTexts().empty());
    // The behaviour is still there to run.
    host.RunBehaviour(behaviour, "print('ran')");
    EXPECT_EQ(host.Prints(), Strings{"ran"});
}

TEST(BehaviourExportsTest, UnderscoreGlobalsSetTheThreeHandles)
{
    EngineHost host;
    QvObjectRef* gameObject = host.CreateObject("GameObject", 1);
    QvObjectRef* transform = host.CreateObject("Transform", 2);
    // The view handle can be any Component.
    QvObjectRef* view = host.CreateObject("Component", 3);
    // g, t and v are ordinary globals of the sandbox; the underscored ones go to the
    // behaviour and stay out of the sandbox's table.
    RunBehaviour behaviour(host, R"(
        show(self.gameObject ~= nil and self.gameObject == g, self.transform == t, self.view == v)
        show(rawget(getfenv(), "_view"), rawget(getfenv(), "view"))
    )",
                           {{"g", gameObject}, {"t", transform}, {"v", view}, {"_gameObject", gameObject},
                            {"_transform", transform}, {"_view", view}});
    // "nil nil": neither _view nor view was put in the sandbox's table.
    EXPECT_EQ(host.Prints(), (Strings{"true true true", "nil nil"}));
    EXPECT_TRUE(host.ErrorTexts().empty());
}

TEST(BehaviourExportsTest, UnderscoreGlobalsTakeOnlyObjectsOrNil)
{
    EngineHost host;
    lua_State* L = host.State();
    QvObjectRef* gameObject = host.CreateObject("GameObject", 1);
    // The pairs are taken from the top down: each pushes its value, deepest pair first.
    using Push = void (*)(lua_State*, QvObjectRef*);
    const Push object = [](lua_State* S, QvObjectRef* ref) { qv_Game_PushObjectRef(S, ref); };
    const Push vector = [](lua_State* S, QvObjectRef*) { qv_Lua_CreateStruct(S, qv_Lua_GetTypeCode("Vector3")); };
    const Push number = [](lua_State* S, QvObjectRef*) { lua_pushnumber(S, 5); };
    const Push nil = [](lua_State* S, QvObjectRef*) { lua_pushnil(S); };
    struct Case
    {
        std::vector<std::pair<const char*, Push>> pairs; // deepest first
        const char* shown;
    };
    const Case cases[] = {
        {{{"_gameObject", number}, {"_gameObject", vector}, {"_gameObject", object}}, "true nil nil"},
        {{{"_gameObject", nil}, {"_gameObject", object}}, "false nil nil"},
        {{{"_other", object}}, "false nil nil"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(&c - cases);
        host.ClearLog();
        QvObjectRef* behaviour = host.CreateBehaviour();
        int top = lua_gettop(L);
        for (const auto& [name, push] : c.pairs)
        {
            lua_pushstring(L, name);
            push(L, gameObject);
        }
        // g is pushed last, so it is the topmost pair; the global count at the call is the pairs
        // plus this one.
        lua_pushstring(L, "g");
        qv_Game_PushObjectRef(L, gameObject);
        auto code = ByteCodeOf(kShow +
                               R"(show(self.gameObject == g, rawget(getfenv(), "_other"), rawget(getfenv(), "other")))");
        qv_GameClient_RunBehaviour(L, behaviour, code.get(), int32_t(c.pairs.size()) + 1, 0);
        // The run consumes every pair it was given.
        EXPECT_EQ(lua_gettop(L), top);
        EXPECT_EQ(host.Prints(), Strings{c.shown});
        EXPECT_TRUE(host.ErrorTexts().empty());
    }
}

TEST(BehaviourExportsTest, RunTakesExportsBelowTheGlobalPairs)
{
    EngineHost host;
    QvObjectRef* behaviour = host.CreateBehaviour();
    lua_State* L = host.State();
    int top = lua_gettop(L);
    // Two export values first (10 and "ten"), then one global pair label = "hello" above them.
    lua_pushnumber(L, 10);
    lua_pushstring(L, "ten");
    lua_pushstring(L, "label");
    lua_pushstring(L, "hello");
    // One pair and two exports: __export0 is the deepest value, 10, __export1 is "ten".
    qv_GameClient_RunBehaviour(L, behaviour, ByteCodeOf(kShow + "show(__export0, __export1, label)").get(), 1, 2);
    // All four values are consumed.
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_EQ(host.Prints(), Strings{"10 ten hello"});
}

TEST(BehaviourExportsTest, ASecondRunDoesNothingEvenAfterAFailedLoad)
{
    EngineHost host;
    lua_State* L = host.State();
    int top = lua_gettop(L);
    QvObjectRef* behaviour = host.CreateBehaviour();
    // What the compiler gives for source that does not parse: bytecode that fails to load.
    auto unparsable = ByteCodeOf("this is not (");
    QvByteCode& broken = *unparsable;
    qv_GameClient_RunBehaviour(L, behaviour, &broken, 0, 0);
    // The failed load logs exactly one error, yet it still uses up the behaviour's run.
    EXPECT_EQ(host.ErrorTexts().size(), 1u);

    // One export (1) under one pair (name = 2).
    lua_pushnumber(L, 1);
    lua_pushstring(L, "name");
    lua_pushnumber(L, 2);
    qv_GameClient_RunBehaviour(L, behaviour, ByteCodeOf(kShow + "show('ran')").get(), 1, 1);
    // The ignored second run leaves all three values on the stack and prints nothing.
    EXPECT_EQ(lua_gettop(L), top + 3);
    EXPECT_TRUE(host.Prints().empty());

    QvObjectRef* good = host.CreateBehaviour();
    lua_settop(L, top);
    qv_GameClient_RunBehaviour(L, good, ByteCodeOf(kShow + "show('ran')").get(), 0, 0);
    // A behaviour that ran fine ignores a second run as well: "ran" appears once.
    qv_GameClient_RunBehaviour(L, good, ByteCodeOf(kShow + "show('ran')").get(), 0, 0);
    EXPECT_EQ(host.Prints(), Strings{"ran"});
}

TEST(BehaviourExportsTest, RunRefusesWhatIsNoClientBehaviour)
{
    EngineHost host;
    EngineHost other;
    lua_State* L = host.State();
    QvObjectRef* scriptable = host.CreateScriptableObject();
    QvObjectRef* behaviour = host.CreateBehaviour();
    QvObjectRef* foreign = other.CreateBehaviour();
    auto code = ByteCodeOf(kShow + "show('ran')");
    struct Case
    {
        QvObjectRef* ref;
        int32_t globalCount;
        int32_t exportCount;
        const char* error;
    };
    const Case cases[] = {
        {nullptr, 1, 0, "expected 'LuaBehaviour', got 'nil'"},
        {scriptable, 0, 2, "expected 'LuaBehaviour', got 'LuaScriptableObject"},
        {foreign, 1, 0, "the handle belongs to another game"},
        {behaviour, -1, 0, "count -1 is out of range"},
        {behaviour, 2, 0, "count 2 is out of range"},
        {behaviour, 0, 3, "count 3 is out of range"},
        {behaviour, 1, 1, "count 1 is out of range"},
        {behaviour, 0x40000000, 0, "count 1073741824 is out of range"},
        {behaviour, 1, 0x7fffffff, "count 2147483647 is out of range"},
    };
    lua_settop(L, 0);
    lua_pushnumber(L, 1);
    lua_pushnumber(L, 2);
    // Two values on the stack, so counts are checked against a depth of 2: one pair needs both,
    // and one pair plus one export needs three.
    int top = lua_gettop(L);
    // Every refusal leaves the pairs and export values it was given where they are.
    for (const Case& c : cases)
    {
        host.ClearLog();
        qv_GameClient_RunBehaviour(L, c.ref, code.get(), c.globalCount, c.exportCount);
        EXPECT_EQ(lua_gettop(L), top) << c.error;
        // Both values are still in place: 1 + 2 = 3.
        EXPECT_EQ(lua_tonumber(L, 1) + lua_tonumber(L, 2), 3) << c.error;
        ASSERT_FALSE(host.ErrorTexts().empty()) << c.error;
        EXPECT_EQ(host.ErrorTexts(), Strings{c.error});
        // Each refusal writes exactly one entry to the client log.
        EXPECT_EQ(host.Client().log.size(), 1u) << c.error;
    }
    host.ClearLog();
    // Counts and handle are valid here; only the null bytecode is refused.
    qv_GameClient_RunBehaviour(L, behaviour, nullptr, 1, 0);
    EXPECT_EQ(host.ErrorTexts(), Strings{"null bytecode"});
    EXPECT_EQ(host.Client().log.size(), 1u);
    EXPECT_EQ(lua_gettop(L), top);
    // None of the refusals used up the behaviour's one run.
    lua_settop(L, 0);
    qv_GameClient_RunBehaviour(L, behaviour, code.get(), 0, 0);
    EXPECT_EQ(host.Prints(), Strings{"ran"});
}

TEST(BehaviourExportsTest, PhysicsSpecialMethodsAreStoredAndCalledWithTheirArguments)
{
    const char* names[] = {"OnTriggerEnter",   "OnTriggerStay",   "OnTriggerExit",
                           "OnCollisionEnter", "OnCollisionStay", "OnCollisionExit"};
    EngineHost host;
    lua_State* L = host.State();
    // Indices 8 to 13 name the six methods in the order of names.
    for (int32_t index = 8; index <= 13; ++index)
    {
        std::string name = names[index - 8];
        SCOPED_TRACE(name);
        host.ClearLog();
        // The stored function prints its name, whether it got self as first argument, then the two
        // arguments.
        RunBehaviour behaviour(host, "self." + name + " = function(me, a, b) show('" + name +
                                         "', me == self, a, b) end");
        EXPECT_TRUE(qv_GameClient_DoesBehaviourHaveSpecialMethod(behaviour.ref, index));
        // Only the index that was set reports a method; 9 is used as the other index when index is
        // 8.
        EXPECT_FALSE(qv_GameClient_DoesBehaviourHaveSpecialMethod(behaviour.ref, index == 8 ? 9 : 8));
        int top = lua_gettop(L);
        lua_pushstring(L, "other");
        lua_pushnumber(L, 3);
        // Two arguments go in and are consumed; nothing is left on the stack.
        qv_GameClient_CallBehaviourSpecialMethod(L, behaviour.ref, index, 2);
        EXPECT_EQ(lua_gettop(L), top);
        EXPECT_EQ(host.Prints(), Strings{name + " true other 3"});

        QvObjectRef* clearer = host.CreateBehaviour();
        // Another behaviour sets the field to nil through handle b, and the check then reports no
        // method, so it follows the field as it is now.
        host.RunBehaviour(clearer, "b." + name + " = nil", {{"b", behaviour.ref}});
        EXPECT_FALSE(qv_GameClient_DoesBehaviourHaveSpecialMethod(behaviour.ref, index));
    }
    EXPECT_TRUE(host.ErrorTexts().empty());
}

TEST(BehaviourExportsTest, SpecialMethodCallsWithoutAMethodConsumeTheArguments)
{
    EngineHost host;
    lua_State* L = host.State();
    RunBehaviour listening(host, "function self.OnTriggerEnter() show('enter') end");
    RunBehaviour silent(host, "");
    QvObjectRef* object = host.CreateScriptableObject();
    int top = lua_gettop(L);
    struct Case
    {
        QvObjectRef* ref;
        int32_t index;
        const char* error; // nullptr: none
    };
    const Case cases[] = {
        {nullptr, 8, nullptr},
        {object, 8, nullptr},
        {silent.ref, 8, nullptr},
        {listening.ref, 11, nullptr},
        {listening.ref, 14, "special method index 14 is out of range"},
        {listening.ref, -1, "special method index -1 is out of range"},
    };
    for (const Case& c : cases)
    {
        host.ClearLog();
        lua_pushnumber(L, 1);
        lua_pushnumber(L, 2);
        qv_GameClient_CallBehaviourSpecialMethod(L, c.ref, c.index, 2);
        EXPECT_EQ(lua_gettop(L), top);
        EXPECT_EQ(host.ErrorTexts(), c.error != nullptr ? Strings{c.error} : Strings{});
        // No case reports a method, not even listening at 11 or the refused indices.
        EXPECT_FALSE(qv_GameClient_DoesBehaviourHaveSpecialMethod(c.ref, c.index));
    }
    EXPECT_TRUE(host.Prints().empty());
    // More arguments than the stack holds: refused, nothing taken.
    host.ClearLog();
    // Asking for one argument more than the stack holds is refused before anything is popped.
    qv_GameClient_CallBehaviourSpecialMethod(L, listening.ref, 8, top + 1);
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_EQ(host.ErrorTexts(), Strings{"count " + std::to_string(top + 1) + " is out of range"});
    EXPECT_TRUE(host.Prints().empty());
}

TEST(BehaviourExportsTest, CallFunctionAlwaysLeavesTheResultCount)
{
    EngineHost host;
    lua_State* L = host.State();
    RunBehaviour behaviour(host, R"(
        function one(a, b) return a + b end
        function fails() error("no") end
    )");
    // The function as the host holds it: a reference to the sandbox's value.
    auto functionRef = [&](const char* name) {
        behaviour.ref->object->GetEnvironment()->PushTable(L);
        lua_getfield(L, -1, name);
        int32_t ref = qv_Lua_ToFunctionRef(L, -1);
        lua_pop(L, 2);
        return ref;
    };
    int32_t one = functionRef("one");
    int32_t fails = functionRef("fails");
    int top = lua_gettop(L);

    lua_pushnumber(L, 2);
    lua_pushnumber(L, 3);
    // one(2, 3) gives 5; asking for three results pads the rest with nil.
    qv_GameClient_CallFunction(L, behaviour.ref, one, 2, 3);
    ASSERT_EQ(lua_gettop(L), top + 3);
    EXPECT_EQ(lua_tonumber(L, top + 1), 5);
    EXPECT_TRUE(lua_isnil(L, top + 2) && lua_isnil(L, top + 3));
    lua_settop(L, top);

    struct Case
    {
        QvObjectRef* ref;
        int32_t functionRef;
        size_t errors;
    };
    // Ref 0, a null handle, a function that raises and an invalid ref -5 all still leave three
    // nils; only the raising call logs an error.
    const Case cases[] = {{behaviour.ref, 0, 0}, {nullptr, one, 0}, {behaviour.ref, fails, 1}, {behaviour.ref, -5, 0}};
    for (const Case& c : cases)
    {
        host.ClearLog();
        lua_pushnumber(L, 2);
        lua_pushnumber(L, 3);
        qv_GameClient_CallFunction(L, c.ref, c.functionRef, 2, 3);
        ASSERT_EQ(lua_gettop(L), top + 3);
        EXPECT_TRUE(lua_isnil(L, -1) && lua_isnil(L, -2) && lua_isnil(L, -3));
        EXPECT_EQ(host.ErrorTexts().size(), c.errors);
        lua_settop(L, top);
    }

    host.ClearLog();
    // Too many arguments, a negative result count and a result count too large for the stack are
    // each refused, leave the stack untouched and log one error each.
    qv_GameClient_CallFunction(L, behaviour.ref, one, top + 1, 1);
    qv_GameClient_CallFunction(L, behaviour.ref, one, 0, -1);
    qv_GameClient_CallFunction(L, behaviour.ref, one, 0, 0x7fffffff);
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_EQ(host.ErrorTexts(), (Strings{"count " + std::to_string(top + 1) + " is out of range",
                                          "count -1 is out of range",
                                          "no room on the stack for 2147483647 more values"}));
    // The refs were taken by functionRef and are released here.
    qv_Lua_Unref(L, one);
    qv_Lua_Unref(L, fails);
}

TEST(BehaviourExportsTest, GetFunctionOwnerGivesTheBehaviourBorrowed)
{
    EngineHost host;
    lua_State* L = host.State();
    RunBehaviour behaviour(host, "function handler() end");
    std::shared_ptr<Lua::Environment> environment = behaviour.ref->object->GetEnvironment();
    environment->PushTable(L);
    lua_getfield(L, -1, "handler");
    int32_t handler = qv_Lua_ToFunctionRef(L, -1);
    lua_pop(L, 2);
    lua_pushnumber(L, 5);
    // A ref to a plain number, to show a ref that names no function.
    int32_t notAFunction = qv_Lua_Ref(L, -1);
    lua_pop(L, 1);
    int top = lua_gettop(L);

    QvObjectRef* owner = qv_GameClient_GetFunctionOwner(L, handler);
    ASSERT_NE(owner, nullptr);
    // The owner is the very behaviour whose sandbox defined handler.
    EXPECT_EQ(owner->object, behaviour.ref->object);
    // The handle is borrowed: Lua does not own it, so the host must not dispose it.
    EXPECT_FALSE(owner->IsOwnedByLua());
    EXPECT_EQ(lua_gettop(L), top);

    // Ref 0 names the running script's behaviour: with no script running there is none.
    EXPECT_EQ(qv_GameClient_GetFunctionOwner(L, notAFunction), nullptr);
    EXPECT_EQ(qv_GameClient_GetFunctionOwner(L, 0), nullptr);
    // Each of the two failed lookups logs one error, in the order of the calls.
    EXPECT_EQ(host.ErrorTexts(),
              (Strings{"expected 'LuaBehaviour', got nil", "expected 'ObjectEnvironment, got 'Environment'"}));
    EXPECT_EQ(lua_gettop(L), top);
    qv_Lua_Unref(L, handler);
    qv_Lua_Unref(L, notAFunction);
}

TEST(BehaviourExportsTest, PropertyValuesGoThroughTheInstancesReaderAndWriter)
{
    EngineHost host;
    lua_State* L = host.State();
    RunBehaviour fields(host, R"(
        local values = {}
        function __getvalue(index) return values[index] or ("none " .. index) end
        function __setvalue(index, value) values[index] = value end
    )");
    RunBehaviour none(host, "");
    RunBehaviour notFunctions(host, "__getvalue = 5  __setvalue = 'x'");
    RunBehaviour failing(host, "function __getvalue() error('no') end  function __setvalue() error('no') end");
    int top = lua_gettop(L);

    lua_pushstring(L, "stored");
    // Stores "stored" at index 4 and consumes it.
    qv_GameClient_SetPropertyValue(L, fields.ref, 4);
    EXPECT_EQ(lua_gettop(L), top);
    qv_GameClient_GetPropertyValue(L, fields.ref, 4);
    qv_GameClient_GetPropertyValue(L, fields.ref, 2);
    ASSERT_EQ(lua_gettop(L), top + 2);
    EXPECT_STREQ(lua_tostring(L, -2), "stored");
    // Index 2 was never set, so the reader's fallback "none 2" comes back.
    EXPECT_STREQ(lua_tostring(L, -1), "none 2");
    lua_settop(L, top);

    struct Case
    {
        QvObjectRef* ref;
        size_t errors; // of the get and the set together
    };
    // Null handle, no reader, non-function reader and writer: no error; a reader and writer that
    // raise log one error each, so 2.
    const Case cases[] = {{nullptr, 0}, {none.ref, 0}, {notFunctions.ref, 0}, {failing.ref, 2}};
    for (const Case& c : cases)
    {
        host.ClearLog();
        qv_GameClient_GetPropertyValue(L, c.ref, 1);
        ASSERT_EQ(lua_gettop(L), top + 1);
        // Every failed get still pushes exactly one nil, and every set still consumes its one
        // value.
        EXPECT_TRUE(lua_isnil(L, -1));
        qv_GameClient_SetPropertyValue(L, c.ref, 1);
        EXPECT_EQ(lua_gettop(L), top);
        EXPECT_EQ(host.ErrorTexts().size(), c.errors);
    }
    // Nothing to consume: refused.
    host.ClearLog();
    lua_settop(L, 0);
    // An empty stack gives the set nothing to consume.
    qv_GameClient_SetPropertyValue(L, fields.ref, 1);
    EXPECT_EQ(lua_gettop(L), 0);
    EXPECT_EQ(host.ErrorTexts(), Strings{"count 1 is out of range"});
}

TEST(BehaviourExportsTest, MemoryEstimateCountsHandlesAndEnvironmentObjects)
{
    EngineHost host;
    QvObjectRef* gameObject = host.CreateObject("GameObject", 1);
    QvObjectRef* behaviour = host.CreateBehaviour();
    // A fresh behaviour: 648 + 11 × 16 = 824.
    EXPECT_EQ(behaviour->object->GetMemoryUsage(), 648u + 11u * 16u);
    host.RunBehaviour(behaviour, "Event.new('a')", {{"_gameObject", gameObject}});
    // Running with the game object handle and creating one Event adds one 16-byte unit and 56
    // bytes: 648 + 56 + 12 × 16 = 896.
    EXPECT_EQ(behaviour->object->GetMemoryUsage(), 648u + 56u + 12u * 16u);
}

} // namespace
} // namespace Quorvale::Test
