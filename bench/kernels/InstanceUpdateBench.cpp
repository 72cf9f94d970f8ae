// The full update job over 1,000 instances of 64 bones with two players each,
// run through the job-system stand-in, for each build and a few worker counts;
// beside it the same update as a plain scalar loop, and a copy of the bytes the
// update touches through the same workers.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "kernels/JobRecords.h"
#include "kernels/KernelBuild.h"
#include "kernels/ProcessorFeatures.h"
#include "kernels/standin/JobSystemStandIn.h"
#include "ScalarInstanceUpdate.h"

namespace Quorvale::Kernels {
namespace {

// These size every array in Scene: 1000 × 64 = 64,000 bones and world matrices, 2,000 players and
// 8,000 slots.
constexpr int InstanceCount = 1000;
constexpr int BoneCount = 64;
constexpr int PlayerCount = 2;
constexpr int SlotCount = 8;
// Every bone's bind matrix and every instance's root matrix.
constexpr Matrix3 Identity{{1, 0, 0, 0, 1, 0, 0, 0, 1}};

// Tracks and keys are read-only and shared by every bone; each bone keeps its own cache.
struct Clip
{
    std::vector<ChannelTrack> tracks;
    std::vector<Keyframe> keys;

    // Five channels with five keys each, at frames 0, 15, 30, 45 and 60. Channel 2 runs from 1.0
    // to 1.4; channel 4 steps by 60 per key and the others by 20, all offset by phase: for clipB,
    // channel 5, key 2, this gives 40 + 20 × 2 = 80.
    explicit Clip(float phase)
    {
        const uint16_t channels[] = {2, 4, 5, 6, 7};
        for (uint16_t channel : channels)
        {
            // The middle value is keys.size() taken before this track's keys are appended, so it
            // is the offset of the track's first key in keys.
            tracks.push_back({channel, static_cast<uint16_t>(keys.size()), 5});
            for (int k = 0; k < 5; ++k)
            {
                Keyframe key{};
                key.value = channel == 2 ? 1.0f + 0.1f * k : phase + 20.0f * k * (channel == 4 ? 3 : 1);
                key.frame = static_cast<uint16_t>(k * 15);
                keys.push_back(key);
            }
        }
    }
    // The set points into this Clip's vectors, which stay unchanged after construction; the Clip
    // must outlive every bone bound to it.
    void BindTo(TrackSet& set)
    {
        set.present = 1;
        set.tracks = tracks.data();
        set.trackCount = static_cast<int32_t>(tracks.size());
        set.keys = keys.data();
    }
};

// BuildInstance stores raw pointers into these vectors, so none of them may be resized after
// construction. The scene is always created through make_unique.
struct Scene
{
    Clip clipA{0};
    Clip clipB{40};
    std::vector<Keyframe> slotKeys;
    // One order track, shared by every animated slot of every instance.
    SlotTrackHeader orderTrack{0, 3};
    std::vector<BoneRecord> bones = std::vector<BoneRecord>(InstanceCount * BoneCount);
    std::vector<AnimationPlayer> players = std::vector<AnimationPlayer>(InstanceCount * PlayerCount);
    std::vector<Matrix3> worldMatrices = std::vector<Matrix3>(InstanceCount * BoneCount);
    std::vector<SlotRecord> slots = std::vector<SlotRecord>(InstanceCount * SlotCount);
    std::vector<SlotAnimation> slotAnimations = std::vector<SlotAnimation>(InstanceCount * SlotCount);
    std::vector<uint16_t> order = std::vector<uint16_t>(InstanceCount * SlotCount);
    std::vector<uint16_t> sourceIndices = std::vector<uint16_t>(SlotCount * 6);
    std::vector<uint16_t> outputIndices = std::vector<uint16_t>(InstanceCount * SlotCount * 6);
    std::vector<DrawOrderData> drawOrders = std::vector<DrawOrderData>(InstanceCount);
    std::vector<AnimatedInstance> instances = std::vector<AnimatedInstance>(InstanceCount);
    std::vector<float> output = std::vector<float>(InstanceCount * BoneCount * 6);

    Scene()
    {
        // slotKeys is filled before any BuildInstance takes slotKeys.data(); a push_back
        // afterwards could move the buffer and leave those pointers dangling.
        for (int k = 0; k < 3; ++k)
        {
            Keyframe key{};
            // Integer values 3, 2 and 1 at frames 0, 20 and 40.
            key.intValue = 3 - k;
            key.frame = static_cast<uint16_t>(k * 20);
            slotKeys.push_back(key);
        }
        // Every instance draws from the same 48 source indices, 0 to 47, six per slot.
        for (int i = 0; i < SlotCount * 6; ++i)
            sourceIndices[i] = static_cast<uint16_t>(i);
        for (int i = 0; i < InstanceCount; ++i)
            BuildInstance(i);
    }

    void BuildInstance(int i)
    {
        for (int p = 0; p < PlayerCount; ++p)
        {
            AnimationPlayer& player = players[i * PlayerCount + p];
            player.weight = 0.5f;
            // Both clocks of a player start the same.
            for (ClipClock* clock : {&player.clockA, &player.clockB})
            {
                clock->speed = 1.0f + 0.1f * p;
                // Staggers start times across instances: instance 75 gets 0.01 × 15 = 0.15.
                clock->time = 0.01f * (i % 60);
                clock->frameCount = 60;
                clock->loopMode = 1;
                clock->rootLastFrame = 0xFFFF;
            }
        }
        for (int b = 0; b < BoneCount; ++b)
        {
            BoneRecord& bone = bones[i * BoneCount + b];
            // Bones form a binary tree: bone 5 has parent 2, bone 0 is the root. A parent index is
            // always lower than its child's.
            bone.parent = b == 0 ? -1 : (b - 1) / 2;
            bone.bindMatrix = Identity;
            const float setup[ChannelCount] = {0, 0, 1, 1, 0, 1, 0, 0};
            std::memcpy(bone.setup, setup, sizeof(setup));
            bone.scaleFactor1 = bone.scaleFactor2 = 1;
            // Bones alternate between the instance's two players; group cycles through 0 to 3.
            bone.player = b % PlayerCount;
            bone.group = b % 4;
            clipA.BindTo(bone.clipA);
            clipB.BindTo(bone.clipB);
            // Bones 7, 15, ..., 63 get springs: eight per instance.
            if (b % 8 == 7)
            {
                bone.spring = 1;
                bone.springLength = 1;
                bone.springLimit[0] = bone.springLimit[1] = 0.5f;
                bone.springStiffness = bone.springAngularStiffness = 30;
                bone.springDamping = bone.springAngularDamping = 4;
                bone.springAngleLimit = 45;
            }
        }
        for (int s = 0; s < SlotCount; ++s)
        {
            SlotRecord& slot = slots[i * SlotCount + s];
            slot.order = slot.setupOrder = s;
            slot.visible = slot.setupVisible = 1;
            slot.firstIndex = 6 * s;
            slot.indexCount = 6;
            SlotAnimation& animation = slotAnimations[i * SlotCount + s];
            // Only the odd slots are animated.
            animation.animated = s % 2;
            animation.orderTrack = &orderTrack;
            animation.keys = slotKeys.data();
            order[i * SlotCount + s] = static_cast<uint16_t>(s);
        }
        DrawOrderData& drawOrder = drawOrders[i];
        drawOrder.slots = &slots[i * SlotCount];
        drawOrder.slotCount = SlotCount;
        drawOrder.order = &order[i * SlotCount];
        drawOrder.sourceIndices = sourceIndices.data();
        // Each instance writes its own 48 output indices.
        drawOrder.outputIndices = &outputIndices[i * SlotCount * 6];

        AnimatedInstance& instance = instances[i];
        instance.rootMatrix = Identity;
        // Counts in bones: instance 3 starts at 192.
        instance.outputIndex = i * BoneCount;
        instance.mirrorGroup = 2;
        instance.bones = &bones[i * BoneCount];
        instance.boneCount = BoneCount;
        instance.players = &players[i * PlayerCount];
        instance.playerCount = PlayerCount;
        instance.slotAnimations = &slotAnimations[i * SlotCount];
        instance.worldMatrices = &worldMatrices[i * BoneCount];
        instance.drawOrder = &drawOrder;
    }
};

constexpr float DeltaTime = 1.0f / 60;

UpdateJobData JobData(Scene& scene)
{
    // Value-initialized, so every field not set below is zero.
    UpdateJobData data{};
    data.instances = scene.instances.data();
    data.deltaTime = DeltaTime;
    data.matrices = scene.output.data();
    return data;
}

// The scalar loop counts only as a baseline if it computes what the kernels
// compute: a few updates of two equal scenes must leave the same outputs.
bool BaselineMatches(const KernelBuild* build)
{
    auto kernelScene = std::make_unique<Scene>();
    auto scalarScene = std::make_unique<Scene>();
    UpdateJobData data = JobData(*kernelScene);
    // One worker, so the check does not depend on how the ranges are split up.
    StandIn::JobWorkerPool pool(1);
    for (int frame = 0; frame < 5; ++frame)
    {
        pool.Run(build->entries.updateAnimatedInstancesJob, &data, InstanceCount, 16);
        Baseline::UpdateInstances(scalarScene->instances.data(), InstanceCount, DeltaTime, scalarScene->output.data());
    }
    size_t outputBytes = kernelScene->output.size() * sizeof(float);
    size_t worldBytes = kernelScene->worldMatrices.size() * sizeof(Matrix3);
    return std::memcmp(kernelScene->output.data(), scalarScene->output.data(), outputBytes) == 0 &&
           std::memcmp(kernelScene->worldMatrices.data(), scalarScene->worldMatrices.data(), worldBytes) == 0 &&
           kernelScene->outputIndices == scalarScene->outputIndices;
}

void FullUpdate(benchmark::State& state, const KernelBuild* build)
{
    // Returns before any of the AVX2 build's code can run on a processor without AVX2.
    if (build == &Avx2::Build && !LevelRunsAvx2(InstructionSetLevel(ReadProcessorFeatures())))
    {
        state.SkipWithError("the processor has no AVX2");
        return;
    }
    // The build's engine functions are resolved before its job first runs, both in the check and
    // in the timed loop.
    for (const UnitInitializers& unit : build->units)
        unit.externals(&StandIn::ResolveEngineFunction);
    if (!BaselineMatches(build))
    {
        state.SkipWithError("the scalar baseline computes something else");
        return;
    }
    // A fresh scene, so the timed frames start from the built state, not from the state the five
    // check frames left.
    auto scene = std::make_unique<Scene>();
    UpdateJobData data = JobData(*scene);
    int workers = static_cast<int>(state.range(0));
    StandIn::JobWorkerPool pool(workers);

    for (auto _ : state)
    {
        pool.Run(build->entries.updateAnimatedInstancesJob, &data, InstanceCount, 16);
        benchmark::DoNotOptimize(scene->output.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * InstanceCount);
    // Instances per worker per second: the per-iteration value is divided by the measured time.
    // With 4 workers and 2 ms per iteration this gives 250 × 500 = 125,000.
    state.counters["instances/s/core"] =
        benchmark::Counter(static_cast<double>(InstanceCount) / workers, benchmark::Counter::kIsIterationInvariantRate);
}

// The bare baseline: one instance after another on one thread.
void ScalarLoop(benchmark::State& state)
{
    // The scene is kept across iterations, so each iteration advances the clocks one more frame.
    auto scene = std::make_unique<Scene>();
    for (auto _ : state)
    {
        Baseline::UpdateInstances(scene->instances.data(), InstanceCount, DeltaTime, scene->output.data());
        benchmark::DoNotOptimize(scene->output.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * InstanceCount);
}

// The bytes one update reads or writes: the bone records (read, springs written
// back), the players, the world matrices and the output matrices.
size_t UpdateBytes()
{
    // Derived from the record sizes, so it follows any change to BoneRecord, Matrix3 or
    // AnimationPlayer.
    return static_cast<size_t>(InstanceCount) *
           (BoneCount * (sizeof(BoneRecord) + sizeof(Matrix3) + 6 * sizeof(float)) +
            PlayerCount * sizeof(AnimationPlayer));
}

struct CopyJob
{
    const uint8_t* source;
    uint8_t* destination;
    size_t chunkBytes;
};

// Called on each worker. Each index in a range stands for one instance's chunk, and the worker
// copies ranges until GetWorkStealingRange reports that none are left.
void CopyChunks(void* jobData, void*, void*, void* jobRanges, int32_t jobIndex)
{
    const CopyJob& job = *static_cast<const CopyJob*>(jobData);
    int32_t begin = 0;
    int32_t end = 0;
    while (StandIn::GetWorkStealingRange(jobRanges, jobIndex, &begin, &end))
        std::memcpy(job.destination + job.chunkBytes * begin,
                    job.source + job.chunkBytes * begin,
                    job.chunkBytes * static_cast<size_t>(end - begin));
}

// Copy bandwidth over the same bytes, in the same batches of 16 instances' worth,
// through the same workers: the memory system's limit for the update.
void CopyBandwidth(benchmark::State& state)
{
    // Integer division: the copied total can fall up to InstanceCount − 1 bytes short of
    // UpdateBytes().
    size_t chunkBytes = UpdateBytes() / InstanceCount;
    std::vector<uint8_t> source(chunkBytes * InstanceCount, 1);
    std::vector<uint8_t> destination(source.size(), 0);
    CopyJob job{source.data(), destination.data(), chunkBytes};
    StandIn::JobWorkerPool pool(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        pool.Run(&CopyChunks, &job, InstanceCount, 16);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    // Counts each byte once, although it is both read and written.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}

// Real time is used because the work runs on worker threads, whose time the main thread's CPU time
// would not include.
BENCHMARK(ScalarLoop)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FullUpdate, sse2, &Sse2::Build)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FullUpdate, avx2, &Avx2::Build)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(CopyBandwidth)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Quorvale::Kernels
