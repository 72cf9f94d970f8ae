// One build of the kernels for one instruction set: its entry table, the
// initialisers of its units, and the internals that tests reach directly. The
// same sources are compiled once per set; each build lives in its own namespace.
#pragma once

#include "kernels/EngineInterface.h"
#include "kernels/JobRecords.h"

namespace Quorvale::Kernels {

// The order of the fields is the slot order of the exported stubs (KernelNames.h).
struct KernelEntries
{
    int32_t (*capabilityFlag)();
    void (*rebuildDrawOrder)(DrawOrderData* drawOrder);
    void (*evaluatePose)(AnimatedInstance* instance, Matrix3* buffer, float deltaTime);
    void (*advanceClipClocks)(AnimatedInstance* instance, float deltaTime);
    void (*updateInstance)(AnimatedInstance* instance, float deltaTime, Matrix3* buffer);
    void (*advanceClipClock)(ClipClock* clock, float deltaTime);
    void (*sampleKeyframes)(AnimatedInstance* instance);
    ParallelJobEntry updateAnimatedInstancesJob;
    void (*simulateSpringBone)(BoneRecord* bone, Matrix3* matrix, float deltaTime, float mirrorSign);
    void (*emptyEntry)();
    void (*sampleChannels)(ClipClock* clock, TrackSet* set, float* channels, int32_t boneIndex, int32_t rootMotion,
                           int32_t channelMask);
    float (*blendScale)(float from, float to, float t);
    SegmentCache* (*channelCacheEntry)(TrackSet* set, uint16_t channel);
};

// Every entry is a unit of its own, with an externals and a statics initialiser.
struct UnitInitializers
{
    void (*externals)(EngineFunctionResolver resolver);
    void (*statics)();
};

constexpr int UnitCount = 13;
// The unit of UpdateAnimatedInstancesJob, the one that needs the work-stealing range.
constexpr int UpdateJobUnit = 7;

struct KernelBuild
{
    const char* name;
    KernelEntries entries;
    UnitInitializers units[UnitCount];
    void (*sortSlotsByOrder)(uint16_t* order, int32_t first, int32_t last, int32_t depthBudget, const SlotRecord* slots,
                             int32_t slotCount);
};

namespace Sse2 {
extern const KernelBuild Build;
}
namespace Avx2 {
extern const KernelBuild Build;
}

} // namespace Quorvale::Kernels
