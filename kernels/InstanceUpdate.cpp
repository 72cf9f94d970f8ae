// The whole update of an animated instance, the parallel-for job over many
// instances, and the small entries the host calls directly.
#include <string.h>

#include "kernels/BuildKernels.h"
#include "kernels/KernelMath.h"

namespace Quorvale::Kernels::QV_KERNEL_BUILD {
namespace {

constexpr int OutputFloatsPerBone = 6;

void WriteOutputMatrices(const AnimatedInstance& instance, const Matrix3* buffer, float* output)
{
    int32_t boneCount = instance.boneCount;
    // A negative index would write in front of the output.
    if (boneCount < 1 || instance.outputIndex < 0)
        return;
    float* out = output + static_cast<size_t>(instance.outputIndex) * OutputFloatsPerBone;
    for (int32_t b = 0; b < boneCount; ++b)
    {
        const float* m = buffer[b].m;
        float* o = out + static_cast<size_t>(b) * OutputFloatsPerBone;
        o[0] = m[0];
        o[1] = m[1];
        o[2] = m[3];
        o[3] = m[4];
        o[4] = m[6];
        o[5] = m[7];
    }
}

void UpdateJobInstance(AnimatedInstance& instance, float deltaTime, float* output)
{
    // The bone matrices live in a fixed buffer; an instance that does not fit, or
    // has a negative count, is left as it is.
    if (instance.boneCount < 0 || instance.boneCount > MaxJobBones)
        return;
    // Only the matrices of this instance's bones are ever read, so only they need
    // the zeros an unevaluated bone leaves behind.
    Matrix3 buffer[1 + MaxJobBones];
    buffer[0] = Identity();
    memset(buffer + 1, 0, static_cast<size_t>(instance.boneCount) * sizeof(Matrix3));
    Matrix3* bones = buffer + 1;
    AdvanceClipClocks(&instance, deltaTime);
    SampleKeyframes(&instance);
    EvaluatePose(&instance, bones, deltaTime);
    WriteOutputMatrices(instance, bones, output);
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
