// The whole update of an animated instance, the parallel-for job over many
// instances, and the small entries the host calls directly.
#include "kernels/BuildKernels.h"
#include "kernels/KernelMath.h"

namespace Quorvale::Kernels::QV_KERNEL_BUILD {
namespace {

void UpdateJobInstance(AnimatedInstance& instance, float deltaTime, float* output)
{
    // The bone matrices live in a fixed buffer; an instance that does not fit, or
    // has a negative count, is left as it is.
    if (instance.boneCount < 0 || instance.boneCount > MaxJobBones)
        return;
    // The buffer counts as cleared: every bone's matrix is written before it is
    // read, the skipped bones' with zeros.
    Matrix3 buffer[1 + MaxJobBones];
    buffer[0] = Identity();
    Matrix3* bones = buffer + 1;
    AdvanceClipClocks(&instance, deltaTime);
    SampleKeyframes(&instance);
    PoseWorldMatrices(&instance, bones, deltaTime, true);
    // A negative index would write in front of the output.
    if (instance.outputIndex < 0)
        return;
    WriteSkinningOutput(instance, bones, output + static_cast<size_t>(instance.outputIndex) * OutputFloatsPerBone);
}

} // namespace

int32_t CapabilityFlag()
{
    return 1;
}

void EmptyEntry() {}

SegmentCache* ChannelCacheEntry(TrackSet* set, uint16_t channel)
{
    // Only an address: the host may ask for it without the entry being read here.
    uintptr_t address = reinterpret_cast<uintptr_t>(set) + offsetof(TrackSet, cache) + sizeof(SegmentCache) * channel;
    return reinterpret_cast<SegmentCache*>(address);
}

void UpdateInstance(AnimatedInstance* instance, float deltaTime, Matrix3* buffer)
{
    AdvanceClipClocks(instance, deltaTime);
    SampleKeyframes(instance);
    EvaluatePose(instance, buffer, deltaTime);
}

void UpdateAnimatedInstancesJob(void* jobData, void* additionalPointer, void* bufferRangePatchData, void* jobRanges,
                                int32_t jobIndex)
{
    WorkStealingRangeFunction nextRange = EngineExternals.workStealingRange;
    if (nextRange == nullptr)
        return;
    UpdateJobData& data = *static_cast<UpdateJobData*>(jobData);
    int32_t begin = 0;
    int32_t end = 0;
    while (nextRange(jobRanges, jobIndex, &begin, &end))
        for (int32_t i = begin; i < end; ++i)
            UpdateJobInstance(data.instances[i], data.deltaTime, data.matrices);
}

} // namespace Quorvale::Kernels::QV_KERNEL_BUILD
