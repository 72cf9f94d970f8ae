// Slot draw order: sorting by order and sub-order, the index output, the stepped
// slot tracks that trigger a rebuild, and entries that name nothing.
#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "KernelTest.h"

namespace Quorvale::Kernels::Testing {
namespace {

struct SlotKeys
{
    int32_t order;
    uint32_t subOrder;
    int32_t visible;
};

// The output as the sequence of slots whose ranges it holds (each slot draws 10i .. 10i+2).
std::vector<int> DrawnSlots(const SkeletonFixture& skeleton)
{
    std::vector<int> drawn;
    for (uint32_t i = 0; i < skeleton.drawOrder.outputIndexCount; i += 3)
    {
        int slot = skeleton.outputIndices[i] / 10;
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(skeleton.outputIndices[i + k], 10 * slot + k);
        drawn.push_back(slot);
    }
    return drawn;
}

using DrawOrderTest = KernelTest;

TEST_P(DrawOrderTest, VisibleSlotsDrawInKeyOrder)
{
    struct Case
    {
        const char* what;
        std::vector<SlotKeys> slots;
        std::vector<int> drawn;
    };
    const Case cases[] = {
        {"by order", {{2, 0, 1}, {0, 0, 1}, {1, 0, 1}}, {1, 2, 0}},
        {"equal orders by sub-order", {{1, 5, 1}, {1, 2, 1}, {0, 9, 1}}, {2, 1, 0}},
        {"invisible slots draw nothing", {{0, 0, 1}, {1, 0, 0}, {2, 0, 1}}, {0, 2}},
        // The three-slot network swaps first and last around the equal middle one.
        {"three equal-key network", {{1, 0, 1}, {1, 0, 1}, {0, 0, 1}}, {2, 1, 0}},
        {"three-slot network order", {{1, 0, 1}, {0, 0, 1}, {0, 0, 1}}, {1, 2, 0}},
        // Key differences wrap at 2^32: keys 2^31 or more apart compare the other way.
        {"keys far apart", {{-2000000000, 0, 1}, {2000000000, 0, 1}}, {1, 0}},
    };
    for (const Case& c : cases)
    {
        SkeletonFixture skeleton(0, 1, static_cast<int>(c.slots.size()));
        for (size_t i = 0; i < c.slots.size(); ++i)
        {
            skeleton.Slot(static_cast<int>(i)).order = c.slots[i].order;
            skeleton.Slot(static_cast<int>(i)).subOrder = c.slots[i].subOrder;
            skeleton.Slot(static_cast<int>(i)).visible = c.slots[i].visible;
        }
        skeleton.Instance();
        Kernels().rebuildDrawOrder(&skeleton.drawOrder);
        EXPECT_EQ(DrawnSlots(skeleton), c.drawn) << c.what;
        EXPECT_EQ(skeleton.drawOrder.changed, 1) << c.what;
    }
}

TEST_P(DrawOrderTest, RebuildAlwaysReportsAChange)
{
    for (int slotCount : {0, 2})
    {
        SkeletonFixture skeleton(0, 1, slotCount);
        skeleton.Instance();
        skeleton.drawOrder.outputIndexCount = 99;
        Kernels().rebuildDrawOrder(&skeleton.drawOrder);
        EXPECT_EQ(skeleton.drawOrder.outputIndexCount, static_cast<uint32_t>(3 * slotCount));
        EXPECT_EQ(skeleton.drawOrder.changed, 1);
    }
}

TEST_P(DrawOrderTest, EntriesThatNameNothingAreSkipped)
{
    SkeletonFixture skeleton(0, 1, 4);
    skeleton.order = {3, 9, 1, 0};    // 9 names no slot; slot 2 is missing
    skeleton.Slot(1).firstIndex = -1; // range before the source
    skeleton.Slot(0).indexCount = -5;
    skeleton.Instance();
    Kernels().rebuildDrawOrder(&skeleton.drawOrder);
    EXPECT_EQ(DrawnSlots(skeleton), std::vector<int>({3}));
    EXPECT_EQ(skeleton.order.back(), 9); // sorted after every real slot
}

// The sort over many sizes and duplicate-heavy keys, with the full depth budget and
// with none (heap sort): a permutation ordered by (order, subOrder).
TEST_P(DrawOrderTest, SortOrdersEverySizeAndBudget)
{
    std::mt19937 random(7);
    for (int size = 2; size <= 90; size += (size < 20 ? 1 : 11))
    {
        for (int budget : {2 * 6, 0})
        {
            std::vector<SlotRecord> slots(size);
            for (SlotRecord& slot : slots)
            {
                slot.order = std::uniform_int_distribution<int>(-3, 3)(random);
                slot.subOrder = std::uniform_int_distribution<uint32_t>(0, 2)(random);
            }
            std::vector<uint16_t> order(size);
            std::iota(order.begin(), order.end(), 0);
            std::shuffle(order.begin(), order.end(), random);
            GetParam()->sortSlotsByOrder(order.data(), 0, size - 1, budget, slots.data(), size);

            std::vector<uint16_t> sorted = order;
            std::sort(sorted.begin(), sorted.end());
            for (int i = 0; i < size; ++i)
                ASSERT_EQ(sorted[i], i) << "not a permutation, size " << size;
            for (int i = 1; i < size; ++i)
            {
                const SlotRecord& a = slots[order[i - 1]];
                const SlotRecord& b = slots[order[i]];
                ASSERT_TRUE(a.order < b.order || (a.order == b.order && a.subOrder <= b.subOrder))
                    << "size " << size << " budget " << budget << " at " << i;
            }
        }
    }
}

// Keys 2^31 or more apart compare inconsistently; the sort must still stay inside its range.
TEST_P(DrawOrderTest, SortStaysInsideItsRangeForInconsistentKeys)
{
    std::mt19937 random(11);
    const int32_t extremes[] = {INT32_MIN, -1, 0, INT32_MAX, 1 << 30, -(1 << 30)};
    for (int round = 0; round < 20; ++round)
    {
        int size = 17 + round * 3;
        std::vector<SlotRecord> slots(size);
        for (SlotRecord& slot : slots)
        {
            slot.order = extremes[std::uniform_int_distribution<int>(0, 5)(random)];
            slot.subOrder = static_cast<uint32_t>(extremes[std::uniform_int_distribution<int>(0, 5)(random)]);
        }
        std::vector<uint16_t> order(size);
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), random);
        GetParam()->sortSlotsByOrder(order.data(), 0, size - 1, 2 * 4, slots.data(), size);
        std::sort(order.begin(), order.end());
        for (int i = 0; i < size; ++i)
            ASSERT_EQ(order[i], i);
    }
}

TEST_P(DrawOrderTest, SlotTracksSteerOrderAndVisibility)
{
    SkeletonFixture skeleton(0, 1, 3);
    skeleton.SlotAnim(0).animated = 1;
    skeleton.SetOrderTrack(0, {{0, 5}, {10, 1}, {20, 1}});
    skeleton.SetVisibilityTrack(0, {{0, 1}, {10, 0}, {20, 0}});
    skeleton.Slot(2).setupOrder = 2;
    AnimationPlayer& player = skeleton.Player(0);

    player.clockA.frame = 3;
    Kernels().sampleKeyframes(&skeleton.Instance());
    EXPECT_EQ(skeleton.Slot(0).order, 5);
    EXPECT_EQ(skeleton.drawOrder.changed, 1);
    EXPECT_EQ(DrawnSlots(skeleton), std::vector<int>({1, 2, 0}));

    skeleton.drawOrder.changed = 0;
    player.clockA.frame = 12;
    Kernels().sampleKeyframes(&skeleton.Instance());
    EXPECT_EQ(skeleton.Slot(0).order, 1);
    EXPECT_EQ(skeleton.Slot(0).visible, 0);
    EXPECT_EQ(DrawnSlots(skeleton), std::vector<int>({1, 2}));
}

TEST_P(DrawOrderTest, OrderTrackCanDriveTheSubOrder)
{
    SkeletonFixture skeleton(0, 1, 2);
    skeleton.SlotAnim(0).animated = 1;
    skeleton.SetOrderTrack(0, {{0, 4}, {10, 4}});
    skeleton.Slot(0).orderTrackSetsSubOrder = 1;
    skeleton.Slot(0).setupOrder = 1;
    skeleton.Slot(1).order = skeleton.Slot(1).setupOrder = 1;
    skeleton.Slot(1).subOrder = 2;
    Kernels().sampleKeyframes(&skeleton.Instance());
    EXPECT_EQ(skeleton.Slot(0).order, 1);
    EXPECT_EQ(skeleton.Slot(0).subOrder, 4u);
    EXPECT_EQ(DrawnSlots(skeleton), std::vector<int>({1, 0}));
}

TEST_P(DrawOrderTest, RebuildsOnlyAfterAChange)
{
    SkeletonFixture skeleton(0, 1, 2);
    skeleton.SlotAnim(0).animated = 1;
    skeleton.SlotAnim(1).animated = 1;
    skeleton.Instance();
    skeleton.drawOrder.outputIndexCount = 99;

    // Animated slots without tracks sit at their setup keys: nothing changed.
    Kernels().sampleKeyframes(&skeleton.Instance());
    EXPECT_EQ(skeleton.drawOrder.changed, 0);
    EXPECT_EQ(skeleton.drawOrder.outputIndexCount, 99u);

    // A sub-order that differs from its setup value is a change of its own.
    skeleton.Slot(1).subOrder = 3;
    Kernels().sampleKeyframes(&skeleton.Instance());
    EXPECT_EQ(skeleton.Slot(1).subOrder, 0u);
    EXPECT_EQ(skeleton.drawOrder.changed, 1);
    EXPECT_EQ(skeleton.drawOrder.outputIndexCount, 6u);

    // A change the host has not cleared yet rebuilds again.
    skeleton.drawOrder.outputIndexCount = 99;
    Kernels().sampleKeyframes(&skeleton.Instance());
    EXPECT_EQ(skeleton.drawOrder.outputIndexCount, 6u);
}

TEST_P(DrawOrderTest, SlotsNotAnimatedOrWithoutAPlayerStayAsTheyAre)
{
    SkeletonFixture skeleton(0, 1, 2);
    skeleton.Slot(0).order = 7; // animated 0
    skeleton.SlotAnim(1).animated = 1;
    skeleton.SlotAnim(1).player = 3;
    skeleton.Slot(1).order = 8;
    Kernels().sampleKeyframes(&skeleton.Instance());
    EXPECT_EQ(skeleton.Slot(0).order, 7);
    EXPECT_EQ(skeleton.Slot(1).order, 8);
    EXPECT_EQ(skeleton.drawOrder.changed, 0);
}

QV_INSTANTIATE_FOR_BOTH_BUILDS(DrawOrderTest);

} // namespace
} // namespace Quorvale::Kernels::Testing
