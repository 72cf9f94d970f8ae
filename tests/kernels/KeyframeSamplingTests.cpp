// Keyframe sampling: segment lookup and its cache, interpolation, angle channels,
// track precedence and masks, root motion, and tracks that cannot be sampled.
#include <cmath>
#include <vector>

#include "KernelTest.h"

namespace Quorvale::Kernels::Testing {
namespace {

ClipClock ClockAt(int frame)
{
    ClipClock clock{};
    clock.frameCount = 200;
    clock.frame = static_cast<uint16_t>(frame);
    clock.time = static_cast<float>(frame) * Frame;
    clock.rootLastFrame = 0xFFFF;
    return clock;
}

class KeyframeSamplingTest : public KernelTest
{
protected:
    // Samples the set into fresh channels (all 100) at the clock's frame.
    std::vector<float> Sample(ClipClock& clock, int32_t boneIndex = 3, int32_t rootMotion = 0, int32_t mask = 0)
    {
        data.BindTo(set);
        std::vector<float> channels(ChannelCount, 100.0f);
        Kernels().sampleChannels(&clock, &set, channels.data(), boneIndex, rootMotion, mask);
        return channels;
    }

    TrackSetData data;
    TrackSet set{};
};

TEST_P(KeyframeSamplingTest, SecondOfTwoKeysOnOneFrameStartsTheSegment)
{
    data.Add(5, {{0, 0}, {10, 1}, {10, 2}, {20, 3}});
    ClipClock clock = ClockAt(10);
    EXPECT_EQ(Sample(clock)[5], 2.0f);
    const SegmentCache& cache = set.cache[5];
    EXPECT_EQ(cache.segment, 2);
    EXPECT_EQ(cache.next, 3);
    EXPECT_EQ(cache.startFrame, 10);
    EXPECT_EQ(cache.endFrame, 20);

    // Also before the first key, when the first two keys share a frame.
    data = TrackSetData();
    set = TrackSet{};
    data.Add(1, {{5, 1}, {5, 2}, {15, 3}});
    clock = ClockAt(2);
    EXPECT_EQ(Sample(clock)[1], 2.0f);
    EXPECT_EQ(set.cache[1].segment, 1);
}

TEST_P(KeyframeSamplingTest, InterpolatesInsideAndHoldsOutsideTheKeys)
{
    data.Add(0, {{5, 10}, {15, 20}, {25, 0}});
    struct Case
    {
        int frame;
        float expected;
    };
    for (Case c : {Case{10, 15}, Case{0, 10}, Case{20, 10}, Case{40, 0}})
    {
        ClipClock clock = ClockAt(c.frame);
        EXPECT_NEAR(Sample(clock)[0], c.expected, 1e-4) << "frame " << c.frame;
    }
}

TEST_P(KeyframeSamplingTest, AngleChannelsTakeTheShorterWay)
{
    data.Add(4, {{0, 350}, {10, 10}});
    data.Add(7, {{0, 10}, {10, 350}});
    data.Add(3, {{0, 350}, {10, 10}});
    ClipClock clock = ClockAt(5);
    std::vector<float> channels = Sample(clock);
    EXPECT_NEAR(channels[4], 360.0f, 1e-3);
    EXPECT_NEAR(channels[7], 0.0f, 1e-3);
    EXPECT_NEAR(channels[3], 180.0f, 1e-3);
}

TEST_P(KeyframeSamplingTest, LowerTrackWinsAndMaskedChannelsStay)
{
    data.Add(5, {{0, 1}, {10, 1}});
    data.Add(5, {{0, 2}, {10, 2}});
    data.Add(6, {{0, 3}, {10, 3}});
    ClipClock clock = ClockAt(4);
    std::vector<float> channels = Sample(clock, 3, 0, 1 << 6);
    EXPECT_EQ(channels[5], 1.0f);
    EXPECT_EQ(channels[6], 100.0f);
}

TEST_P(KeyframeSamplingTest, CacheMovesForwardAndRestartsAfterAWrap)
{
    data.Add(1, {{0, 0}, {10, 10}, {20, 20}, {30, 30}});
    struct Case
    {
        int frame;
        int segment;
    };
    for (Case c : {Case{5, 0}, Case{15, 1}, Case{16, 1}, Case{29, 2}, Case{3, 0}})
    {
        ClipClock clock = ClockAt(c.frame);
        EXPECT_NEAR(Sample(clock)[1], static_cast<float>(c.frame), 1e-4);
        EXPECT_EQ(set.cache[1].segment, c.segment) << "frame " << c.frame;
    }
}

TEST_P(KeyframeSamplingTest, RootBoneMovesBecomeRootMotion)
{
    data.Add(0, {{0, 3}, {1, 6}, {2, 6}});
    data.Add(1, {{0, 4}, {1, 8}, {2, 8}});
    ClipClock clock = ClockAt(0);
    clock.rootMotion = 1;
    clock.rootDelta = 7;

    std::vector<float> first = Sample(clock, 0, 1);
    EXPECT_EQ(first[0], 0.0f);
    EXPECT_EQ(first[1], 0.0f);
    EXPECT_EQ(clock.rootDelta, 7.0f); // first sample: nothing to compare with
    EXPECT_EQ(clock.rootDistance, 5.0f);
    EXPECT_EQ(clock.rootLastFrame, 0);

    clock.frame = 1;
    clock.time = Frame;
    Sample(clock, 0, 1);
    EXPECT_NEAR(clock.rootDelta, 5.0f, 1e-5);
    EXPECT_EQ(clock.rootLastFrame, 1);

    // Other bones, or root motion not asked for, keep their moves.
    EXPECT_NEAR(Sample(clock, 1, 1)[0], 6.0f, 1e-5);
    EXPECT_NEAR(Sample(clock, 0, 0)[1], 8.0f, 1e-5);

    // A wrapped clip keeps the last delta.
    clock.frame = 0;
    clock.time = 0;
    Sample(clock, 0, 1);
    EXPECT_NEAR(clock.rootDelta, 5.0f, 1e-5);
    EXPECT_EQ(clock.rootDistance, 5.0f);
}

TEST_P(KeyframeSamplingTest, TracksThatCannotBeSampledAreSkipped)
{
    data.Add(8, {{0, 1}, {10, 1}});            // no such channel
    data.Add(2, {{0, 1}});                     // one key
    data.Add(3, {{0, 1}, {10, 10}, {10, 20}}); // last two keys on one frame
    ClipClock clock = ClockAt(15);
    std::vector<float> channels = Sample(clock);
    EXPECT_EQ(channels[2], 100.0f);
    EXPECT_TRUE(std::isfinite(channels[3]));
    EXPECT_EQ(channels.size(), static_cast<size_t>(ChannelCount));

    // A cached segment outside the track is searched anew.
    data.tracks.erase(data.tracks.begin(), data.tracks.begin() + 2);
    data.Add(6, {{0, 0}, {10, 10}});
    set.cache[6] = SegmentCache{1000, 1001, 0, 60};
    clock = ClockAt(5);
    EXPECT_NEAR(Sample(clock)[6], 5.0f, 1e-4);
    EXPECT_EQ(set.cache[6].segment, 0);
}

// A cache whose frames hold the clock's frame counts only with a segment inside
// its track: anything else, just past the last segment or negative, would read
// keys outside the track.
TEST_P(KeyframeSamplingTest, CachedSegmentsOutsideTheTrackAreSearchedAnew)
{
    data.Add(6, {{0, 0}, {10, 10}, {20, 20}});
    data.Add(2, {{0, 1}}); // one key: skipped even where its cache holds the frame
    for (int32_t segment : {2, 3, 1000, -1, -2, INT32_MIN})
    {
        set.cache[6] = SegmentCache{segment, segment + 1, 0, 60};
        set.cache[2] = SegmentCache{0, 1, 0, 60};
        ClipClock clock = ClockAt(5);
        std::vector<float> channels = Sample(clock);
        EXPECT_NEAR(channels[6], 5.0f, 1e-4) << "segment " << segment;
        EXPECT_EQ(set.cache[6].segment, 0) << "segment " << segment;
        EXPECT_EQ(channels[2], 100.0f) << "segment " << segment;
    }
}

TEST_P(KeyframeSamplingTest, ChannelCacheEntryIsTheSetsCacheOfTheChannel)
{
    EXPECT_EQ(reinterpret_cast<uint8_t*>(Kernels().channelCacheEntry(&set, 3)), reinterpret_cast<uint8_t*>(&set) + 76);
    EXPECT_EQ(Kernels().channelCacheEntry(&set, 7), &set.cache[7]);
}

QV_INSTANTIATE_FOR_BOTH_BUILDS(KeyframeSamplingTest);

} // namespace
} // namespace Quorvale::Kernels::Testing
