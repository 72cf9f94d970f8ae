// Time and timers: the Time type, the server-time estimate, and the timer rules.
#include "tests/support/GameHost.h"

#include "game/core/Timer.h"

#include <gtest/gtest.h>

namespace Quorvale::Test {
namespace {

using Strings = std::vector<std::string>;

// After(1) at 0.4 seconds a frame reaches 1.2 on the third update, fires there and nowhere in the
// next two. Inside its own callback the timer already reads disabled, and no ticker is left
// afterwards.
TEST(TimerTest, OneShotFiresOnceOnTheThirdFrameAndReadsDisabledInside)
{
    GameHost host;
    host.AddBehaviour(R"(
        local timer
        timer = Timer.After(1, function() print("fired", tostring(timer.enabled)) end)
    )");
    for (int frame = 0; frame < 5; ++frame)
        host.game->Update(0.4f);
    EXPECT_EQ(host.Prints(), (Strings{"fired false"}));
    EXPECT_EQ(host.game->GetTickerCount(), 0);
}

TEST(TimerTest, RepeatingTimerFiresAtMostOncePerFrame)
{
    GameHost host;
    host.AddBehaviour(R"(Timer.Every(1, function() print("tick", Time.deltaTime) end))");
    // The 2.5 seconds cover two intervals. One tick fires now, the owed one fires on the next
    // update even though its delta is 0, and the third update fires none.
    host.game->Update(2.5f);
    host.game->Update(0.0f);
    host.game->Update(0.0f);
    EXPECT_EQ(host.Prints(), (Strings{"tick 2.5", "tick 0"}));
}

TEST(TimerTest, ConstructorsGettersAndControl)
{
    GameHost host;
    host.AddBehaviour(R"(
        local once = Timer.new(1, function() print("once") end, false)
        local again = Timer.new(0.1, function() end)
        print(tostring(once.interval == 1), again.interval, tostring(again.enabled))
        again:Stop()
        print(tostring(again.enabled))
        again:Restart()
        print(tostring(again.enabled))
        zero = Timer.Every(0, function() print("zero") end)
        print(select(2, pcall(Timer.Every, 1, 5)))
        print(tostring(select(2, pcall(Timer.Every, "x", function() end)) ~= nil))
    )");
    // The interval is kept as a float, so 0.1 reads back widened.
    EXPECT_EQ(host.Prints()[0], "true 0.10000000149011612 true");
    EXPECT_EQ(host.Prints()[1], "false");
    EXPECT_EQ(host.Prints()[2], "true");
    EXPECT_NE(host.Prints()[3].find(kFunctionExpected), std::string::npos);
    host.host.ClearLog();
    // The one-shot fires in the first update, ahead of zero. The zero-interval timer fires once in
    // each update, not endlessly.
    host.game->Update(1.0f);
    host.game->Update(1.0f);
    EXPECT_EQ(host.Prints(), (Strings{"once", "zero", "zero"}));
}

TEST(TimerTest, RestartOfARunningTimerKeepsItsPlaceStopAndStartMoveItToTheEnd)
{
    GameHost host;
    auto behaviour = host.AddBehaviour(R"(
        a = Timer.Every(1, function() print("a") end)
        b = Timer.Every(1, function() print("b") end)
    )");
    // Each timer has 0.5 seconds before the calls. a keeps that time across Stop and Start, since
    // it fires after 0.6 more, while b's Restart drops it, so b fires only in the next update.
    host.game->Update(0.5f);
    host.RunIn(behaviour->GetScriptEnvironment(), "a:Stop(); a:Start(); b:Restart()");
    EXPECT_EQ(host.game->GetTickerCount(), 2);
    host.game->Update(0.6f);
    EXPECT_EQ(host.Prints(), (Strings{"a"}));
    host.game->Update(0.5f);
    EXPECT_EQ(host.Prints(), (Strings{"a", "b"}));
    // Both fire here, b before a, because Start moved a behind b.
    host.game->Update(1.0f);
    EXPECT_EQ(host.Prints(), (Strings{"a", "b", "b", "a"}));
}

TEST(TimerTest, TimerWithoutScriptReferencesLivesWhileRunning)
{
    GameHost host;
    auto behaviour = host.AddBehaviour(R"(
        Timer.After(1, function() print("fired") end)
        local stopped = Timer.Every(1, function() end)
        stopped:Stop()
    )");
    auto environment = behaviour->GetScriptEnvironment();
    // Both timers are tracked at first. The stopped one is held only by a local that is gone after
    // the script ends.
    EXPECT_EQ(environment->TrackedCount(), 2u);
    host.Collect();
    // The stopped one goes as soon as no script holds it; the running one fires first.
    EXPECT_EQ(environment->TrackedCount(), 1u);
    host.game->Update(1.0f);
    EXPECT_EQ(host.Prints(), (Strings{"fired"}));
    // The one-shot is released once it has fired.
    EXPECT_EQ(environment->TrackedCount(), 0u);
}

TEST(TimerTest, CallbackErrorKeepsARepeatingTimerRunning)
{
    GameHost host;
    host.AddBehaviour(R"(t = Timer.Every(1, function() error("bad") end))");
    host.game->Update(1.0f);
    host.game->Update(1.0f);
    // Each failing callback logs one error, and the timer keeps its ticker.
    EXPECT_EQ(host.Errors().size(), 2u);
    EXPECT_EQ(host.game->GetTickerCount(), 1);
}

TEST(TimerTest, CallbackOutsideABehaviourMakesNoTimer)
{
    GameHost host;
    // The root environment has no behaviour, so the timer cannot be made.
    host.Run("print(select(2, pcall(Timer.After, 1, function() end)))");
    EXPECT_EQ(host.Prints(), (Strings{"expected 'LuaBehaviour', got nil"}));
    EXPECT_EQ(host.game->GetTickerCount(), 0);
}

TEST(TimeTest, TimeTypeReadsTheTimeBlock)
{
    GameHost host;
    host.game->Time().time = 12.5;
    host.game->Update(0.25f);
    host.Run("print(Time.deltaTime, Time.time, Time.serverTime, Time.fixedDeltaTime)");
    // The update sets deltaTime but leaves the written time as it was. serverTime stays -0.5 with
    // no sample, and fixedDeltaTime stays 0.
    EXPECT_EQ(host.Prints(), (Strings{"0.25 12.5 -0.5 0"}));
}

TEST(TimeTest, ServerTimeEstimator)
{
    ServerTimeEstimator first;
    first.Advance(0.1);
    // With no sample, Advance leaves the -0.5 start.
    EXPECT_EQ(first.serverTime, -0.5);
    first.time = 10;
    first.AddSample(100, 9.8);
    // 100.1 equals 100 plus half the 0.2 between time and the sample's 9.8.
    EXPECT_NEAR(first.serverTime, 100.1, 1e-9);

    ServerTimeEstimator jump;
    jump.AddSample(100, 0);
    EXPECT_EQ(jump.serverTime, 100);
    jump.AddSample(100.5, 0);
    // A 0.5 gap is jumped at once.
    EXPECT_EQ(jump.serverTime, 100.5);

    ServerTimeEstimator drift;
    drift.AddSample(100, 0);
    drift.AddSample(100.4, 0);
    // A 0.4 gap is not jumped. Instead the estimate advances 1.006 times as fast until it catches
    // up.
    EXPECT_EQ(drift.serverTime, 100);
    drift.Advance(0.02);
    EXPECT_NEAR(drift.serverTime, 100 + 0.02 * 1.006, 1e-12);

    ServerTimeEstimator zero;
    zero.serverTime = 0;
    zero.Advance(1);
    // A serverTime of 0 does not advance.
    EXPECT_EQ(zero.serverTime, 0);

    // The target never moves back.
    ServerTimeEstimator back;
    back.AddSample(100, 0);
    back.AddSample(50, 0);
    back.Advance(0.01);
    EXPECT_GT(back.serverTime, 100);
}

} // namespace
} // namespace Quorvale::Test
