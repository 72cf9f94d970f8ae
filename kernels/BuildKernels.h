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

// The pose runs this many bones side by side, one bone per lane of a register
// of floats: eight with AVX2, four with SSE2. The batched code is the same for
// both; only the width and the instructions differ.
#if QV_KERNEL_BUILD_AVX2
constexpr int Lanes = 8;
#else
constexpr int Lanes = 4;
#endif
typedef float Floats __attribute__((vector_size(4 * Lanes)));
typedef int32_t Ints __attribute__((vector_size(4 * Lanes)));

// The keyframe segments that the tracks of up to two layers (a shared base layer
// under a clip) put on each channel of a batch of bones: one row per channel,
// one lane per bone. The lookups fill it track by track; the arithmetic then
// runs on whole rows. Where two tracks drive one channel, the one sampled last
// wins, as it would overwrite the channel.
struct ChannelSegments
{
    Floats first[ChannelCount];  // value of the segment's first key
    Floats second[ChannelCount]; // value of its second key
    Ints frames[ChannelCount];   // startFrame | endFrame << 16
    Ints layer[ChannelCount];    // 0: no track drives the channel; else 1 + the layer whose clock applies
    Floats time[2];              // each layer's clock time
    bool baseLayer;              // whether any lane looked up layer 0; else every driven lane is on layer 1
};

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
// SampleChannels in its two halves: the lookups of one set's tracks for the bone
// in one lane (LookUpChannelSegments in ChannelLookup.h, which calls the search
// wherever a cache misses), and the values of every looked-up channel.
void SearchChannelSegments(const ClipClock& clock, TrackSet& set, int32_t channelMask, int layer, int lane,
                           ChannelSegments& segments);
void SampleSegments(const ChannelSegments& segments, Floats* channels);
bool TakesRootMotion(const ClipClock& clock, int32_t boneIndex, int32_t rootMotion);
// Takes the move channels (x, y) of the root bone as the clock's root motion.
void TakeRootMotion(ClipClock& clock, float x, float y);

void RebuildDrawOrder(DrawOrderData* drawOrder);
void SortSlotsByOrder(uint16_t* order, int32_t first, int32_t last, int32_t depthBudget, const SlotRecord* slots,
                      int32_t slotCount);

float BlendScale(float from, float to, float t);
void EvaluatePose(AnimatedInstance* instance, Matrix3* buffer, float deltaTime);
// EvaluatePose up to the host's world matrices, and the job's ending: the skinning
// matrices of a posed buffer straight into the job's output, six floats per bone.
void PoseWorldMatrices(AnimatedInstance* instance, Matrix3* buffer, float deltaTime, bool clearsSkippedBones);
constexpr int OutputFloatsPerBone = 6;
void WriteSkinningOutput(const AnimatedInstance& instance, const Matrix3* buffer, float* output);
void SimulateSpringBone(BoneRecord* bone, Matrix3* matrix, float deltaTime, float mirrorSign);

int32_t CapabilityFlag();
void EmptyEntry();
SegmentCache* ChannelCacheEntry(TrackSet* set, uint16_t channel);
void UpdateInstance(AnimatedInstance* instance, float deltaTime, Matrix3* buffer);
void UpdateAnimatedInstancesJob(void* jobData, void* additionalPointer, void* bufferRangePatchData, void* jobRanges,
                                int32_t jobIndex);

} // namespace Quorvale::Kernels::QV_KERNEL_BUILD
