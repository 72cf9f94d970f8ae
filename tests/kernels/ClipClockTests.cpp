// Clip clocks: the frame-step snap, looping and stopped clips, and players.
#include <cstring>

#include "KernelTest.h"

namespace Quorvale::Kernels::Testing {
namespace {

// Returns a zeroed clock with only these four fields set, so frame and previousFrame start at 0
// unless a test sets them.
ClipClock Clock(uint16_t frameCount, int16_t loopMode, float time, float speed = 1)
{
    ClipClock clock{};
    clock.frameCount = frameCount;
    clock.loopMode = loopMode;
    clock.time = time;
    clock.speed = speed;
    return clock;
}

using ClipClockTest = KernelTest;

TEST_P(ClipClockTest, StepsNearOneFrameSnapToIt)
{
    struct Case
    {
        float deltaTime;
        float expectedTime;
    };
    // Only steps in a narrow band around one frame become exactly Frame: 0.0320 and 0.0340 snap,
    // while 0.0318 and 0.0349 fall just outside the band and pass through unchanged, as does 0.5.
    for (Case c :
         {Case{0.0340f, Frame}, Case{0.0349f, 0.0349f}, Case{0.0320f, Frame}, Case{0.0318f, 0.0318f}, Case{0.5f, 0.5f}})
    {
        ClipClock clock = Clock(300, 0, 0);
        Kernels().advanceClipClock(&clock, c.deltaTime);
        EXPECT_EQ(clock.time, c.expectedTime) << "step " << c.deltaTime;
    }
}

TEST_P(ClipClockTest, LoopingClipWrapsToItsStart)
{
    // A 30-frame looping clip at 0.99 seconds; adding 1/30 gives 1.0233333, which wraps back past
    // the start to 0.0233333.
    ClipClock clock = Clock(30, 1, 0.99f);
    clock.frame = 29;
    Kernels().advanceClipClock(&clock, 1.0f / 30);
    EXPECT_NEAR(clock.time, 0.0233333f, 1e-6);
    EXPECT_EQ(clock.frame, 0);
    // previousFrame keeps the frame from before the step, so a wrap is visible as 29 followed by
    // 0.
    EXPECT_EQ(clock.previousFrame, 29);
}

TEST_P(ClipClockTest, StoppedClipEndsOnItsLastFrame)
{
    struct Case
    {
        uint16_t frameCount;
        float endTime;
    };
    // A stopped clip holds at its end time instead of running on; the expected values are the
    // exact floats the kernel produces, with 45 frames landing one step above 1.5.
    for (Case c : {Case{30, 1.0f}, Case{45, 1.5000001f}})
    {
        ClipClock clock = Clock(c.frameCount, 0, 0.9f);
        Kernels().advanceClipClock(&clock, 2.0f);
        EXPECT_EQ(clock.time, c.endTime);
        EXPECT_EQ(clock.frame, c.frameCount);
    }
}

TEST_P(ClipClockTest, NegativeSpeedRunsAStoppedClipBelowZero)
{
    // 0.01 minus 0.05 gives -0.04, and a stopped clip is not held at zero when running backwards.
    ClipClock stopped = Clock(30, 0, 0.01f, -1);
    Kernels().advanceClipClock(&stopped, 0.05f);
    EXPECT_EQ(stopped.time, -0.04f);
    EXPECT_EQ(stopped.frame, 65534); // frame -2 through int32

    ClipClock looping = Clock(30, 1, 0.01f, -1);
    Kernels().advanceClipClock(&looping, 0.05f);
    // The looping clip wraps the same -0.04 to 0.96, and 0.96 × 30 = 28.8 truncates to frame 28.
    EXPECT_NEAR(looping.time, 0.96f, 1e-6);
    EXPECT_EQ(looping.frame, 28);
}

TEST_P(ClipClockTest, ClockWithoutAClipStandsStill)
{
    // With frameCount 0 the whole clock stays byte-for-byte the same, even with looping on and a
    // nonzero frame.
    ClipClock clock = Clock(0, 1, 0.5f);
    clock.frame = 7;
    ClipClock before = clock;
    Kernels().advanceClipClock(&clock, 0.1f);
    EXPECT_EQ(std::memcmp(&clock, &before, sizeof(clock)), 0);
}

TEST_P(ClipClockTest, PlayersAdvanceTheirClocksAndWeight)
{
    SkeletonFixture skeleton(1, 3);
    AnimationPlayer& playing = skeleton.Player(0);
    playing.weight = 0;
    playing.clockB.frameCount = 60;
    AnimationPlayer& idle = skeleton.Player(1);
    // A player whose first clock has no clip is skipped entirely, weight included.
    idle.clockA.frameCount = 0;
    idle.weight = 0.3f;
    AnimationPlayer& withoutB = skeleton.Player(2);
    withoutB.clockB.frameCount = 0;
    withoutB.clockB.time = 0.25f;
    withoutB.weight = 0.9f;
    AnimationPlayer idleBefore = idle;

    Kernels().advanceClipClocks(&skeleton.Instance(), 0.05f);

    EXPECT_EQ(playing.clockA.time, 0.05f);
    EXPECT_EQ(playing.clockB.time, 0.05f);
    // The weight rises by 10 per second of step: 0 + 0.05 × 10 = 0.5.
    EXPECT_EQ(playing.weight, 0.5f);
    EXPECT_EQ(std::memcmp(&idle, &idleBefore, sizeof(idle)), 0);
    EXPECT_EQ(withoutB.clockA.time, 0.05f);
    EXPECT_EQ(withoutB.clockB.time, 0.25f);
    // 0.9 + 0.5 is held at 1, while clockB, which has no clip, keeps its 0.25.
    EXPECT_EQ(withoutB.weight, 1.0f);

    // The weight takes the step as given while the clocks take the snapped one,
    // and reaches 1 a tenth of a second after 0.
    Kernels().advanceClipClocks(&skeleton.Instance(), 0.034f);
    EXPECT_EQ(playing.clockA.time, 0.05f + Frame);
    // The expected weight is worked in the same float order as the kernel, starting from the 0.5
    // left by the first step.
    EXPECT_EQ(playing.weight, (0.5f * 0.1f + 0.034f) * 10.0f);
    playing.weight = 0;
    Kernels().advanceClipClocks(&skeleton.Instance(), 0.1f);
    EXPECT_EQ(playing.weight, 1.0f);
}

QV_INSTANTIATE_FOR_BOTH_BUILDS(ClipClockTest);

} // namespace
} // namespace Quorvale::Kernels::Testing
