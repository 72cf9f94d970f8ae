// The kernels of one instruction-set build. The sources that include this are
// compiled once per set with QV_KERNEL_BUILD_AVX2 at 0 or 1, and everything they
// define lives in that build's namespace, so the two builds never share code.
#pragma once

#include "kernels/EngineInterface.h"
#include "kernels/JobRecords.h"

#if !defined(QV_KERNEL_BUILD_AVX2)
#error "kernel sources are compiled with QV_KERNEL_BUILD_AVX2 set to 0 or 1"
#elif QV_KERNEL_BUILD_AVX2
#define QV_KERNEL_BUILD Avx2
#define QV_KERNEL_SUFFIX "_avx2"
#define QV_KERNEL_BUILD_NAME "avx2"
#else
#define QV_KERNEL_BUILD Sse2
#define QV_KERNEL_SUFFIX "_x64_sse2"
#define QV_KERNEL_BUILD_NAME "sse2"
#endif

namespace Quorvale::Kernels::QV_KERNEL_BUILD {

// The job keeps one instance's bone matrices on the worker's stack.
constexpr int MaxJobBones = 256;

// Engine functions resolved by the units' externals initialisers.
struct Externals
{
    AbortFunction abort;
    WorkStealingRangeFunction workStealingRange;
};
extern Externals EngineExternals;

void AdvanceClipClock(ClipClock* clock, float deltaTime);
void AdvanceClipClocks(AnimatedInstance* instance, float deltaTime);
void SampleChannels(ClipClock* clock, TrackSet* set, float* channels, int32_t boneIndex, int32_t rootMotion,
                    int32_t channelMask);
void SampleKeyframes(AnimatedInstance* instance);

void RebuildDrawOrder(DrawOrderData* drawOrder);
void SortSlotsByOrder(uint16_t* order, int32_t first, int32_t last, int32_t depthBudget, const SlotRecord* slots,
                      int32_t slotCount);

float BlendScale(float from, float to, float t);
void EvaluatePose(AnimatedInstance* instance, Matrix3* buffer, float deltaTime);
void SimulateSpringBone(BoneRecord* bone, Matrix3* matrix, float deltaTime, float mirrorSign);

int32_t CapabilityFlag();
void EmptyEntry();
SegmentCache* ChannelCacheEntry(TrackSet* set, uint16_t channel);
void UpdateInstance(AnimatedInstance* instance, float deltaTime, Matrix3* buffer);
void UpdateAnimatedInstancesJob(void* jobData, void* additionalPointer, void* bufferRangePatchData, void* jobRanges,
                                int32_t jobIndex);

} // namespace Quorvale::Kernels::QV_KERNEL_BUILD
