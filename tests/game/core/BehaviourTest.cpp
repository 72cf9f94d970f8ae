// Behaviours: filing in the game's lists, special-method order, Start once, re-entrant
// passes, side-prefixed properties, disposal, and the current-behaviour lookups.
#include "tests/support/GameHost.h"

#include "game/core/ObjectChecks.h"
#include "script/Type.h"
#include "script/VM.h"

#include <gtest/gtest.h>

namespace Quorvale::Test {
namespace {

using Strings = std::vector<std::string>;

TEST(BehaviourTest, BehavioursRunInFilingOrderAndStartOnlyOnce)
{
    GameHost host;
    for (const char* name : {"a", "b", "c"})
        host.AddBehaviour(std::string("local n = '") + name + R"('
            function self:Start() print("start " .. n) end
            function self:Update() print("update " .. n) end)");
    host.game->Update(0);
    EXPECT_EQ(host.Prints(), (Strings{"start a", "start b", "start c", "update a", "update b", "update c"}));
    EXPECT_EQ(host.game->GetBehaviourList(SpecialMethodStart).count, 0);
    host.host.ClearLog();
    host.game->Update(0);
    EXPECT_EQ(host.Prints(), (Strings{"update a", "update b", "update c"}));
}

// Unfiling leaves the order of the rest as it was, however many leave and come back,
// and a behaviour disabled by an earlier one during a pass still runs in that pass.
TEST(BehaviourTest, PassOrderSurvivesUnfilingAndRefiling)
{
    GameHost host;
    std::vector<std::shared_ptr<TestBehaviour>> behaviours;
    for (int i = 1; i <= 100; ++i)
        behaviours.push_back(host.AddBehaviour("local n = " + std::to_string(i) + R"(
            function self:Update() print(n) end)"));
    host.game->Update(0);
    host.host.ClearLog();
    // Every behaviour but the tens leaves the Update list; 10 and 20 leave and return.
    for (int i = 1; i <= 100; ++i)
        if (i % 10 != 0)
            behaviours[size_t(i - 1)]->CallSpecialMethod(host.State(), SpecialMethodOnDisable, 0);
    for (int i : {10, 20})
    {
        behaviours[size_t(i - 1)]->CallSpecialMethod(host.State(), SpecialMethodOnDisable, 0);
        behaviours[size_t(i - 1)]->CallSpecialMethod(host.State(), SpecialMethodOnEnable, 0);
    }
    host.game->Update(0);
    EXPECT_EQ(host.Prints(), (Strings{"30", "40", "50", "60", "70", "80", "90", "100", "10", "20"}));
    EXPECT_EQ(host.game->GetBehaviourList(SpecialMethodUpdate).count, 10);


    // An earlier behaviour disables a later one: the later one still runs this frame,
    // and only from the next frame on it does not.
    static std::shared_ptr<TestBehaviour> later;
    later = behaviours[49];
    lua_pushcfunction(
        host.State(),
        [](lua_State* S) {
            later->CallSpecialMethod(S, SpecialMethodOnDisable, 0);
            return 0;
        },
        "disableLater");
    Lua::NativeSetGlobal(host.State(), "disableLater");
    host.RunIn(behaviours[29]->GetScriptEnvironment(), R"(function self:Update() print(30) disableLater() end)");
    host.host.ClearLog();
    host.game->Update(0);
    host.game->Update(0);
    EXPECT_EQ(host.Prints(), (Strings{"30", "40", "50", "60", "70", "80", "90", "100", "10", "20", //
                                      "30", "40", "60", "70", "80", "90", "100", "10", "20"}));
    later.reset();
    EXPECT_TRUE(host.Errors().empty());
}

// A behaviour released during its own Update, with a full collection right after, goes
// on running on its thread until the method returns.
TEST(BehaviourTest, ReleasedDuringItsCallKeepsRunningOnItsThread)
{
    GameHost host;
    static std::shared_ptr<TestBehaviour> running;
    running = host.AddBehaviour(R"(
        function self:Update()
            local t = {}
            for i = 1, 100 do t[i] = tostring(i) end
            releaseAndCollect()
            for i = 1, 100 do t[i] = t[i] .. "!" end
            print(t[100], #t)
        end)");
    lua_pushcfunction(
        host.State(),
        [](lua_State* S) {
            running->ReleaseScript();
            running.reset();
            // From the main thread: a thread never frees itself in its own collection.
            lua_gc(lua_mainthread(S), LUA_GCCOLLECT, 0);
            return 0;
        },
        "releaseAndCollect");
    Lua::NativeSetGlobal(host.State(), "releaseAndCollect");
    host.game->Update(0);
    host.Collect();
    host.game->Update(0);
    EXPECT_EQ(host.Prints(), (Strings{"100! 100"}));
    EXPECT_TRUE(host.Errors().empty());
}

// A behaviour released during its Update finds no environment for the rest of that
// call, and the pass goes on to the next behaviour in that one's own.
TEST(BehaviourTest, ReleasedDuringItsCallFindsNoEnvironmentAndThePassGoesOn)
{
    GameHost host;
    static std::shared_ptr<TestBehaviour> releasing;
    lua_State* L = host.State();
    lua_pushcfunction(
        L,
        [](lua_State* S) {
            Lua::Environment::Current(S).GetGlobal(S, "name");
            return 1;
        },
        "whoami");
    Lua::NativeSetGlobal(L, "whoami");
    lua_pushcfunction(
        L,
        [](lua_State*) {
            releasing->ReleaseScript();
            releasing.reset();
            return 0;
        },
        "release");
    Lua::NativeSetGlobal(L, "release");
    releasing = host.AddBehaviour(R"(
        name = "first"
        function self:Update()
            print(whoami())
            release()
            print(select(2, pcall(whoami)))
        end)");
    auto second = host.AddBehaviour(R"(
        name = "second"
        function self:Update() print(whoami()) end)");
    host.game->Update(0);
    host.game->Update(0);
    EXPECT_EQ(host.Prints(), (Strings{"first", Lua::kMissingEnvironment, "second", "second"}));
    EXPECT_TRUE(host.Errors().empty());
}

TEST(BehaviourTest, FixedAndLatePassesRunTheirMethods)
{
    GameHost host;
    host.AddBehaviour(R"(
        function self:FixedUpdate() print("fixed", Time.fixedDeltaTime) end
        function self:LateUpdate() print("late") end
    )");
    host.game->FixedUpdate(0.5f);
    host.game->LateUpdate();
    EXPECT_EQ(host.Prints(), (Strings{"fixed 0.5", "late"}));
}

TEST(BehaviourTest, SpecialMethodStateChangesHappenBeforeTheFunctionRuns)
{
    GameHost host;
    auto behaviour = host.AddBehaviour(R"(
        function self:Awake(x) print("awake", x) end
        function self:OnEnable() print("enable") end
        function self:OnDisable() print("disable") end
        function self:Update() print("update") end
    )",
                                       false);
    lua_State* L = host.State();
    EXPECT_FALSE(behaviour->IsFiled(SpecialMethodUpdate));
    int top = lua_gettop(L);
    lua_pushnumber(L, 1);
    behaviour->CallSpecialMethod(L, SpecialMethodAwake, 1);
    lua_pushnumber(L, 2);
    behaviour->CallSpecialMethod(L, SpecialMethodAwake, 1);
    EXPECT_EQ(lua_gettop(L), top);
    behaviour->CallSpecialMethod(L, SpecialMethodOnEnable, 0);
    EXPECT_TRUE(behaviour->IsFiled(SpecialMethodUpdate));
    EXPECT_TRUE(behaviour->IsFiled(SpecialMethodStart));
    behaviour->CallSpecialMethod(L, SpecialMethodOnEnable, 0);
    EXPECT_EQ(host.game->GetBehaviourList(SpecialMethodUpdate).count, 1);
    host.game->Update(0);
    EXPECT_TRUE(behaviour->IsStartCalled());
    behaviour->CallSpecialMethod(L, SpecialMethodOnDisable, 0);
    EXPECT_FALSE(behaviour->IsFiled(SpecialMethodUpdate));
    host.game->Update(0);
    EXPECT_EQ(host.Prints(), (Strings{"awake 1", "enable", "enable", "update", "disable"}));
    EXPECT_EQ(lua_gettop(L), top);
}

TEST(BehaviourTest, SettingAndClearingUpdateFilesAndUnfilesAtOnce)
{
    GameHost host;
    auto disabled = host.AddBehaviour("function self:Update() end", false);
    EXPECT_FALSE(disabled->IsFiled(SpecialMethodUpdate));
    auto enabled = host.AddBehaviour("");
    EXPECT_FALSE(enabled->IsFiled(SpecialMethodUpdate));
    host.RunIn(enabled->GetScriptEnvironment(), "function self:Update() end");
    EXPECT_TRUE(enabled->IsFiled(SpecialMethodUpdate));
    host.RunIn(enabled->GetScriptEnvironment(), "self.Update = nil");
    EXPECT_FALSE(enabled->IsFiled(SpecialMethodUpdate));
    host.RunIn(enabled->GetScriptEnvironment(), "print(tostring(pcall(function() self.Update = 5 end))); print(tostring(self.Update))");
    ASSERT_EQ(host.Prints().size(), 2u);
    EXPECT_EQ(host.Prints()[0].rfind("false", 0), 0u);
    EXPECT_EQ(host.Prints()[1], "nil");
}

TEST(BehaviourTest, SidePrefixedPropertiesAreHonouredOnlyOnTheirSide)
{
    for (bool server : {false, true})
    {
        GameHost host;
        host.game->SetServer(server);
        auto behaviour = host.AddBehaviour(R"(
            self.ServerUpdate = function() print("server") end
            self.ClientUpdate = function() print("client") end
            print(tostring(self.ServerUpdate ~= nil), tostring(self.ClientUpdate ~= nil), tostring(self.Update ~= nil))
        )");
        host.game->Update(0);
        if (server)
            EXPECT_EQ(host.Prints(), (Strings{"true false true", "server"}));
        else
            EXPECT_EQ(host.Prints(), (Strings{"false true true", "client"}));
    }
}

TEST(BehaviourTest, ReentrantPassesAndDisposalDuringAPassAreSafe)
{
    GameHost host;
    std::shared_ptr<TestBehaviour> second;
    auto first = host.AddBehaviour(R"(
        function self:Update() print("first"); nested() end
    )");
    second = host.AddBehaviour(R"(
        function self:Update() print("second") end
    )");
    bool inner = false;
    lua_State* L = host.State();
    struct Context
    {
        GameHost* host;
        std::shared_ptr<TestBehaviour>* second;
        bool* inner;
    } context{&host, &second, &inner};
    lua_pushlightuserdata(L, &context);
    lua_pushcclosure(
        L,
        [](lua_State* S) {
            auto* c = static_cast<Context*>(lua_touserdata(S, lua_upvalueindex(1)));
            if (!*c->inner)
            {
                *c->inner = true;
                c->host->game->RunSpecialMethod(SpecialMethodUpdate, false);
                (*c->second)->Dispose();
                c->second->reset();
            }
            return 0;
        },
        "nested", 1);
    Lua::NativeSetGlobal(L, "nested");
    host.game->Update(0);
    // The outer pass still visits the disposed behaviour, which does nothing now.
    EXPECT_EQ(host.Prints(), (Strings{"first", "first", "second"}));
    EXPECT_EQ(host.game->GetBehaviourList(SpecialMethodUpdate).count, 1);
    EXPECT_TRUE(host.Errors().empty());
}

// A behaviour whose last owner the safe point drops during a pass (its script let go of
// self, and the collector took its userdata before the pass) still runs in that pass, as
// it did when the pass held a reference to each behaviour.
TEST(BehaviourTest, ReleasedAtTheSafePointDuringAPassStillRunsInIt)
{
    GameHost host;
    static GameHost* running;
    running = &host;
    lua_pushcfunction(
        host.State(),
        [](lua_State*) {
            running->game->ProcessReleasedObjects();
            return 0;
        },
        "takeSafePoint");
    Lua::NativeSetGlobal(host.State(), "takeSafePoint");
    host.AddBehaviour(R"(function self:Update() print("a") takeSafePoint() end)");
    std::weak_ptr<TestBehaviour> watch = host.AddBehaviour(R"(function self:Update() print("b") end self = nil)");
    host.AddBehaviour(R"(function self:Update() print("c") end)");
    lua_gc(host.State(), LUA_GCCOLLECT, 0);
    ASSERT_EQ(host.game->GetRegistry()->CollectedCount(), 1u);
    ASSERT_FALSE(watch.expired());
    host.game->RunSpecialMethod(SpecialMethodUpdate, false);
    EXPECT_EQ(host.Prints(), (Strings{"a", "b", "c"}));
    EXPECT_TRUE(host.Errors().empty());
}

// A behaviour destroyed during a pass (its last owner a native one: its script let go of
// self, and its userdata is gone) is skipped by it; one made meanwhile (the allocator tends
// to put it where the destroyed one was) waits for the next pass, while a pass started
// after it was made, nested in the first, runs it.
TEST(BehaviourTest, DestroyedDuringAPassIsSkippedAndOneMadeMeanwhileWaits)
{
    GameHost host;
    static GameHost* running;
    static std::shared_ptr<TestBehaviour> doomed;
    static std::shared_ptr<TestBehaviour> successor;
    running = &host;
    lua_pushcfunction(
        host.State(),
        [](lua_State*) {
            std::weak_ptr<TestBehaviour> watch = doomed;
            doomed.reset();
            EXPECT_TRUE(watch.expired());
            successor = running->AddBehaviour(R"(function self:Update() print("successor") end)");
            running->game->RunSpecialMethod(SpecialMethodUpdate, false);
            return 0;
        },
        "replaceDoomed");
    Lua::NativeSetGlobal(host.State(), "replaceDoomed");
    host.AddBehaviour(R"(
        local replaced = false
        function self:Update()
            print("a")
            if not replaced then replaced = true replaceDoomed() end
        end)");
    doomed = host.AddBehaviour(R"(function self:Update() print("doomed") end self = nil)");
    host.AddBehaviour(R"(function self:Update() print("c") end)");
    host.Collect();
    host.game->Update(0);
    host.game->Update(0);
    EXPECT_EQ(host.Prints(), (Strings{"a", "a", "c", "successor", "c", "a", "c", "successor"}));
    successor.reset();
    EXPECT_TRUE(host.Errors().empty());
}

TEST(BehaviourTest, DisposedBehaviourLeavesEveryListAndFailsItsChecks)
{
    GameHost host;
    auto behaviour = host.AddBehaviour(R"(
        function self:Update() end
        function self:LateUpdate() end
    )");
    lua_State* L = host.State();
    behaviour->Push(L, false);
    Lua::NativeSetGlobal(L, "behaviour");
    behaviour->Dispose();
    for (SpecialMethod method : {SpecialMethodStart, SpecialMethodUpdate, SpecialMethodLateUpdate})
        EXPECT_EQ(host.game->GetBehaviourList(method).count, 0);
    int top = lua_gettop(L);
    lua_pushnumber(L, 1);
    behaviour->CallSpecialMethod(L, SpecialMethodUpdate, 1);
    EXPECT_EQ(lua_gettop(L), top);
    host.Run("print(select(2, pcall(function() return behaviour.Update end)))");
    EXPECT_EQ(host.Prints(), (Strings{"expected 'LuaBehaviour', got nil"}));
}

// A script can give any behaviour it holds a special method. One without a script
// environment (not bound yet, or released) stays out of the passes until it is bound, so
// when it dies unbound the passes never meet it.
TEST(BehaviourTest, BehaviourWithoutAnEnvironmentIsFiledOnlyOnceBound)
{
    enum class Then
    {
        Dies,
        IsBound,
    };
    const struct
    {
        const char* name;
        bool released;
        Then then;
        Strings prints;
    } cases[] = {
        {"unbound, dies", false, Then::Dies, {"other", "other fixed"}},
        {"released, dies", true, Then::Dies, {"other", "other fixed"}},
        {"unbound, bound later", false, Then::IsBound, {"other", "target", "other fixed", "target fixed"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        GameHost host;
        host.AddBehaviour(R"(
            function self:Update() print("other") end
            function self:FixedUpdate() print("other fixed") end
        )");
        auto target = std::make_shared<TestBehaviour>(host.VM().RootEnvironment(), true);
        if (c.released)
        {
            target->BindScript(host.VM());
            target->ReleaseScript();
        }
        host.SetGlobal("target", target);
        ASSERT_TRUE(host.Run(R"(
            target.Update = function() print("target") end
            target.FixedUpdate = function() print("target fixed") end
        )"));
        EXPECT_FALSE(target->IsFiled(SpecialMethodUpdate));
        EXPECT_FALSE(target->IsFiled(SpecialMethodFixedUpdate));
        host.ClearGlobal("target");
        if (c.then == Then::Dies)
        {
            std::weak_ptr<TestBehaviour> watch = target;
            target.reset();
            host.Collect();
            ASSERT_TRUE(watch.expired());
        }
        else
        {
            target->BindScript(host.VM());
        }
        host.game->Update(0);
        host.game->FixedUpdate(0);
        EXPECT_EQ(host.Prints(), c.prints);
        EXPECT_TRUE(host.Errors().empty());
    }
}

TEST(BehaviourTest, GettersOfGameObjectAndTransformAndScriptErrorsAreReported)
{
    GameHost host;
    host.AddBehaviour(R"(
        print(self.gameObject, self.transform)
        function self:Update() error("broken") end
    )");
    host.game->Update(0);
    host.game->Update(0);
    EXPECT_EQ(host.Prints(), (Strings{"gameObject transform"}));
    EXPECT_EQ(host.Errors().size(), 2u);
}

TEST(BehaviourTest, CurrentBehaviourAndOwnerSceneId)
{
    GameHost host;
    auto behaviour = host.AddBehaviour("");
    lua_State* T = behaviour->GetScriptEnvironment()->Thread();
    EXPECT_EQ(GetCurrentBehaviour(T), behaviour);
    EXPECT_EQ(GetOwnerSceneId(behaviour), 7);
    EXPECT_EQ(GetOwnerSceneId(host.NewObject()), -1);
    EXPECT_EQ(GetOwnerSceneId(nullptr), -1);

    lua_State* L = host.State();
    lua_pushcfunction(L, [](lua_State* S) { GetCurrentObjectEnvironment(S); return 0; }, "current");
    Lua::NativeSetGlobal(L, "current");
    host.Run("print(select(2, pcall(current)))");
    EXPECT_EQ(host.Prints(), (Strings{"expected 'ObjectEnvironment, got 'Environment'"}));
}

TEST(BehaviourTest, PendingCallbackOwnerMustBeABehaviour)
{
    GameHost host;
    lua_State* L = host.State();
    lua_pushcfunction(L, [](lua_State* S) {
        int32_t ref = lua_ref(S, 1);
        Game::Of(S).AddPendingCallbackFromFunction(S, ref);
        return 0;
    }, "add");
    Lua::NativeSetGlobal(L, "add");
    host.Run("print(select(2, pcall(add, function() end)))");
    EXPECT_EQ(host.Prints(), (Strings{"expected 'LuaBehaviour', got nil"}));
}

} // namespace
} // namespace Quorvale::Test
