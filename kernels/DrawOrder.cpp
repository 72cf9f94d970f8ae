// Slot draw order: an introspective sort of the slot indices by order and sub-order
// keys, then the visible slots' triangle indices concatenated in that order.
#include <string.h>

#include "kernels/BuildKernels.h"
#include "kernels/KernelMath.h"

namespace Quorvale::Kernels::QV_KERNEL_BUILD {
namespace {

constexpr int InsertionSortLimit = 16;

// Compares slot indices by their keys. Each key difference is taken modulo 2^32 and
// read as signed, which equals a plain comparison for keys less than 2^31 apart. An
// index that names no slot sorts after every real one and is never drawn.
struct SlotOrder
{
    const SlotRecord* slots;
    int32_t slotCount;

    int Compare(uint16_t a, uint16_t b) const
    {
        bool aValid = a < slotCount;
        bool bValid = b < slotCount;
        if (!aValid || !bValid)
            return static_cast<int>(!aValid) - static_cast<int>(!bValid);
        const SlotRecord& sa = slots[a];
        const SlotRecord& sb = slots[b];
        int32_t byOrder = static_cast<int32_t>(static_cast<uint32_t>(sa.order) - static_cast<uint32_t>(sb.order));
        if (byOrder != 0)
            return byOrder < 0 ? -1 : 1;
        int32_t bySubOrder = static_cast<int32_t>(sa.subOrder - sb.subOrder);
        return bySubOrder < 0 ? -1 : (bySubOrder > 0 ? 1 : 0);
    }
    bool Less(uint16_t a, uint16_t b) const { return Compare(a, b) < 0; }
};

void Swap(uint16_t* order, int32_t i, int32_t j)
{
    uint16_t held = order[i];
    order[i] = order[j];
    order[j] = held;
}

void SwapIfGreater(uint16_t* order, int32_t i, int32_t j, const SlotOrder& keys)
{
    if (keys.Compare(order[i], order[j]) > 0)
        Swap(order, i, j);
}

// Each index moves left past every index greater than it, never past an equal one.
void InsertionSort(uint16_t* order, int32_t lo, int32_t hi, const SlotOrder& keys)
{
    for (int32_t i = lo; i < hi; ++i)
    {
        int32_t j = i;
        uint16_t moving = order[i + 1];
        while (j >= lo && keys.Less(moving, order[j]))
        {
            order[j + 1] = order[j];
            --j;
        }
        order[j + 1] = moving;
    }
}

// Sift-down over the 1-based heap order[lo .. lo+n-1].
void DownHeap(uint16_t* order, int32_t i, int32_t n, int32_t lo, const SlotOrder& keys)
{
    uint16_t sinking = order[lo + i - 1];
    while (i <= n / 2)
    {
        int32_t child = 2 * i;
        if (child < n && keys.Less(order[lo + child - 1], order[lo + child]))
            ++child;
        if (!keys.Less(sinking, order[lo + child - 1]))
            break;
        order[lo + i - 1] = order[lo + child - 1];
        i = child;
    }
    order[lo + i - 1] = sinking;
}

void HeapSort(uint16_t* order, int32_t lo, int32_t hi, const SlotOrder& keys)
{
    int32_t n = hi - lo + 1;
    for (int32_t i = n / 2; i >= 1; --i)
        DownHeap(order, i, n, lo, keys);
    for (int32_t i = n; i > 1; --i)
    {
        Swap(order, lo, lo + i - 1);
        DownHeap(order, 1, i - 1, lo, keys);
    }
}

// Median of three to hi - 1, then the two cursors. The median leaves a key no
// greater than the pivot at lo and the pivot itself at hi - 1, which stop the
// cursors; the explicit bounds only matter for keys 2^31 or more apart, whose
// comparison is not transitive.
int32_t Partition(uint16_t* order, int32_t lo, int32_t hi, const SlotOrder& keys)
{
    int32_t mid = lo + (hi - lo) / 2;
    SwapIfGreater(order, lo, mid, keys);
    SwapIfGreater(order, lo, hi, keys);
    SwapIfGreater(order, mid, hi, keys);
    uint16_t pivot = order[mid];
    Swap(order, mid, hi - 1);
    int32_t left = lo;
    int32_t right = hi - 1;
    while (left < right)
    {
        do
            ++left;
        while (left < hi - 1 && keys.Less(order[left], pivot));
        do
            --right;
        while (right > lo && keys.Less(pivot, order[right]));
        if (left >= right)
            break;
        Swap(order, left, right);
    }
    if (left != hi - 1)
        Swap(order, left, hi - 1);
    return left;
}

void IntroSort(uint16_t* order, int32_t lo, int32_t hi, int32_t depthBudget, const SlotOrder& keys)
{
    while (hi > lo)
    {
        int32_t size = hi - lo + 1;
        if (size <= InsertionSortLimit)
        {
            if (size == 2)
            {
                SwapIfGreater(order, lo, hi, keys);
            }
            else if (size == 3)
            {
                // A fixed network: first-middle, first-last, middle-last.
                SwapIfGreater(order, lo, hi - 1, keys);
                SwapIfGreater(order, lo, hi, keys);
                SwapIfGreater(order, hi - 1, hi, keys);
            }
            else
            {
                InsertionSort(order, lo, hi, keys);
            }
            return;
        }
        if (depthBudget == 0)
        {
            HeapSort(order, lo, hi, keys);
            return;
        }
        --depthBudget;
        int32_t p = Partition(order, lo, hi, keys);
        IntroSort(order, p + 1, hi, depthBudget, keys);
        hi = p - 1;
    }
}

int32_t FloorLog2(int32_t n)
{
    int32_t log = 0;
    while (n > 1)
    {
        n >>= 1;
        ++log;
    }
    return log;
}

} // namespace

void SortSlotsByOrder(uint16_t* order, int32_t first, int32_t last, int32_t depthBudget, const SlotRecord* slots,
                      int32_t slotCount)
{
    IntroSort(order, first, last, depthBudget, SlotOrder{slots, slotCount});
}

void RebuildDrawOrder(DrawOrderData* drawOrder)
{
    if (drawOrder == nullptr)
        return;
    int32_t slotCount = drawOrder->slotCount > 0 ? drawOrder->slotCount : 0;
    if (slotCount > 1)
        SortSlotsByOrder(drawOrder->order, 0, slotCount - 1, 2 * FloorLog2(slotCount), drawOrder->slots, slotCount);

    uint32_t total = 0;
    for (int32_t i = 0; i < slotCount; ++i)
    {
        uint16_t index = drawOrder->order[i];
        if (index >= slotCount)
            continue;
        const SlotRecord& slot = drawOrder->slots[index];
        if (slot.visible == 0 || slot.firstIndex < 0 || slot.indexCount <= 0)
            continue;
        if (static_cast<uint64_t>(total) + static_cast<uint64_t>(slot.indexCount) > UINT32_MAX)
            continue;
        memcpy(drawOrder->outputIndices + total,
               drawOrder->sourceIndices + slot.firstIndex,
               static_cast<size_t>(slot.indexCount) * sizeof(uint16_t));
        total += static_cast<uint32_t>(slot.indexCount);
    }
    drawOrder->outputIndexCount = total;
    drawOrder->changed = 1;
}

} // namespace Quorvale::Kernels::QV_KERNEL_BUILD
