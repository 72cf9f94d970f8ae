// The instance job run through the job-system stand-in, the two builds agreeing
// bit for bit, and the choice of build from the processor's features.
#include <cstring>
#include <memory>
#include <vector>

#include "KernelTest.h"

namespace Quorvale::Kernels::Testing {
namespace {

constexpr float Unwritten = -12345.0f;

class InstanceJobTest : public KernelTest
{
protected:
    // Runs the job over the instances on a pool of workers; returns the output.
    void RunJob(std::vector<AnimatedInstance>& instances, float deltaTime, int workers = 2)
    {
        UpdateJobData data{};
        data.instances = instances.data();
        data.deltaTime = deltaTime;
        data.matrices = output.data();
        StandIn::JobWorkerPool pool(workers);
        pool.Run(Kernels().updateAnimatedInstancesJob, &data, static_cast<int32_t>(instances.size()), 1);
    }

    std::vector<float> output = std::vector<float>(6 * 600, Unwritten);
};

TEST_P(InstanceJobTest, BoneMatricesLandAtTheInstancesOutputIndex)
{
    SkeletonFixture skeleton(2);
    SkeletonFixture twin(2);
    for (SkeletonFixture* s : {&skeleton, &twin})
    {
        s->Bone(0).setup[4] = 30;
        s->Bone(0).setup[5] = 2;
        s->Bone(1).setup[6] = 3;
        s->Instance().rootMatrix.m[6] = 50;
    }
    std::vector<AnimatedInstance> instances = {skeleton.Instance()};
    instances[0].outputIndex = 10;
    RunJob(instances, Frame);
    Kernels().updateInstance(&twin.Instance(), Frame, twin.Buffer());

    for (int i = 0; i < 60; ++i)
        ASSERT_EQ(output[i], Unwritten) << "float " << i;
    for (int b = 0; b < 2; ++b)
    {
        const float* m = twin.Buffer()[b].m;
        const float* o = output.data() + 60 + 6 * b; // bone 0 starts 240 bytes in
        EXPECT_EQ(o[0], m[0]);
        EXPECT_EQ(o[1], m[1]);
        EXPECT_EQ(o[2], m[3]);
        EXPECT_EQ(o[3], m[4]);
        EXPECT_EQ(o[4], m[6]);
        EXPECT_EQ(o[5], m[7]);
    }
    EXPECT_EQ(output[72], Unwritten);
    EXPECT_EQ(std::memcmp(skeleton.worldMatrices.data(), twin.worldMatrices.data(), 2 * sizeof(Matrix3)), 0);
}

TEST_P(InstanceJobTest, InstanceWithoutBonesStillAdvancesAndDraws)
{
    SkeletonFixture skeleton(0, 1, 2);
    std::vector<AnimatedInstance> instances = {skeleton.Instance()};
    instances[0].drawOrder->changed = 1;
    RunJob(instances, 0.25f);
    EXPECT_EQ(skeleton.Player(0).clockA.time, 0.25f);
    EXPECT_EQ(skeleton.drawOrder.outputIndexCount, 6u);
    for (float value : output)
        ASSERT_EQ(value, Unwritten);
}

TEST_P(InstanceJobTest, InstancesBeyondTheBufferAreLeftAlone)
{
    SkeletonFixture tooMany(257);
    SkeletonFixture negative(1);
    SkeletonFixture full(256);
    std::vector<AnimatedInstance> instances = {tooMany.Instance(), negative.Instance(), full.Instance()};
    instances[1].boneCount = -1;
    instances[2].outputIndex = 300;
    RunJob(instances, 0.25f);
    EXPECT_EQ(tooMany.Player(0).clockA.time, 0.0f);
    EXPECT_EQ(negative.Player(0).clockA.time, 0.0f);
    EXPECT_EQ(full.Player(0).clockA.time, 0.25f);
    for (int i = 0; i < 6 * 300; ++i)
        ASSERT_EQ(output[i], Unwritten) << "float " << i;
    EXPECT_EQ(output[6 * 300], 1.0f);     // bone 0 of the full instance: identity x axis
    EXPECT_EQ(output[6 * 555 + 5], 0.0f); // its last bone
    EXPECT_EQ(output[6 * 556], Unwritten);
}

// The job's buffer starts cleared for every instance: a skipped bone, and a child
// chained to it, come out as zero matrices, also after another instance filled
// the same worker's buffer and whatever the host's world matrices held.
TEST_P(InstanceJobTest, SkippedBonesReadAsClearedMatrices)
{
    SkeletonFixture posed(3);
    SkeletonFixture skipping(3);
    for (int b = 0; b < 3; ++b)
        posed.Bone(b).setup[5] = 4;
    skipping.Bone(1).parent = 1; // not below its own index
    for (Matrix3& world : skipping.worldMatrices)
        world = Matrix3{{7, 7, 7, 7, 7, 7, 7, 7, 7}};
    std::vector<AnimatedInstance> instances = {posed.Instance(), skipping.Instance()};
    instances[1].outputIndex = 3;
    RunJob(instances, Frame, 1);

    const float* out = output.data() + 6 * 3;
    EXPECT_EQ(out[0], 1.0f); // bone 0: the identity's x axis
    for (int b = 1; b < 3; ++b)
    {
        for (float value : skipping.worldMatrices[b].m)
            EXPECT_EQ(value, 0.0f) << "world matrix of bone " << b;
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(out[6 * b + k], 0.0f) << "output of bone " << b;
    }
}

// The job writes the six floats of each skinning matrix that the full update
// leaves in the buffer, bit for bit: over random skeletons long enough for
// whole batches of bones and a rest, with NaNs and infinities in half of them.
TEST_P(InstanceJobTest, OutputHoldsTheFullUpdatesSkinningMatrices)
{
    for (uint32_t seed = 1; seed <= 40; ++seed)
    {
        int boneCount = 17 + RandomBoneCount(seed);
        SkeletonFixture skeleton(boneCount, 2, 0, 1);
        SkeletonFixture twin(boneCount, 2, 0, 1);
        for (SkeletonFixture* s : {&skeleton, &twin})
        {
            FillRandom(*s, seed);
            if (seed % 2 == 0)
                SprinkleNaNsAndInfinities(*s, seed);
        }
        for (float step : {Frame, 0.016f, 0.25f})
        {
            std::vector<AnimatedInstance> instances = {skeleton.Instance()};
            RunJob(instances, step, 1);
            Kernels().updateInstance(&twin.Instance(), step, twin.Buffer());
            for (int b = 0; b < boneCount; ++b)
            {
                const float* m = twin.Buffer()[b].m;
                const float expected[6] = {m[0], m[1], m[3], m[4], m[6], m[7]};
                ASSERT_EQ(std::memcmp(output.data() + 6 * b, expected, sizeof(expected)), 0)
                    << "seed " << seed << " bone " << b;
            }
        }
    }
}

QV_INSTANTIATE_FOR_BOTH_BUILDS(InstanceJobTest);

float FloatWithBits(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// Random skeletons over several frames: every byte the kernels write is the same
// whichever build wrote it. The second half of the seeds carry NaNs and infinities
// in their inputs, where the two instruction sets would otherwise keep different
// NaNs when two of them meet.
TEST(KernelBuilds, AgreeBitForBitOnRandomInstances)
{
    if (!ProcessorRunsAvx2())
        GTEST_SKIP() << "the processor has no AVX2";
    InitializeUnits(Sse2::Build);
    InitializeUnits(Avx2::Build);
    const KernelBuild* builds[] = {&Sse2::Build, &Avx2::Build};
    const float steps[] = {Frame, 0.034f, 0.016f, 0.1f, 0.5f, Frame, 0.0349f, 1.3f};
    for (uint32_t seed = 1; seed <= 120; ++seed)
    {
        const bool special = seed > 60;
        std::unique_ptr<SkeletonFixture> skeletons[2];
        for (int k = 0; k < 2; ++k)
        {
            skeletons[k] = std::make_unique<SkeletonFixture>(RandomBoneCount(seed), 1 + seed % 3, seed % 7, seed % 3);
            FillRandom(*skeletons[k], seed);
            if (special)
                SprinkleNaNsAndInfinities(*skeletons[k], seed);
        }
        ASSERT_EQ(skeletons[0]->Snapshot(), skeletons[1]->Snapshot());
        for (float step : steps)
        {
            for (int k = 0; k < 2; ++k)
                builds[k]->entries.updateInstance(&skeletons[k]->Instance(), step, skeletons[k]->Buffer());
            ASSERT_EQ(skeletons[0]->Snapshot(), skeletons[1]->Snapshot()) << "seed " << seed << " step " << step;
        }
    }

    // The scalar entries on their own, over awkward values: NaNs of either sign with
    // different payloads (quiet and signalling) and infinities among them.
    const float values[] = {0,
                            -0.0f,
                            1e-7f,
                            -1e-7f,
                            1,
                            -1,
                            0.5f,
                            3.75f,
                            -250,
                            1e30f,
                            359.9f,
                            FloatWithBits(0x7FC00000),
                            FloatWithBits(0xFFC00000),
                            FloatWithBits(0x7FC12345),
                            FloatWithBits(0xFFE54321),
                            FloatWithBits(0x7F800001),
                            FloatWithBits(0xFFA00000),
                            FloatWithBits(0x7F800000),
                            FloatWithBits(0xFF800000)};
    for (float from : values)
        for (float to : values)
            for (float t : values)
            {
                float a = Sse2::Build.entries.blendScale(from, to, t);
                float b = Avx2::Build.entries.blendScale(from, to, t);
                ASSERT_EQ(std::memcmp(&a, &b, sizeof(float)), 0);
            }
}

TEST(ProcessorLevel, RanksTheFeatureWord)
{
    struct Case
    {
        uint32_t word;
        int level;
    };
    for (Case c : {Case{0xffffffff, 6},
                   Case{0xc7b4, 6},
                   Case{0xc7b4 & ~FeatureFma, 5},
                   Case{0x3b4, 5},
                   Case{0x3b4 & ~FeatureAvx, 4},
                   Case{0x1b4, 4},
                   Case{0xb0, 3},
                   Case{0xb3, 3},
                   Case{0xc7b0, 3},
                   Case{FeatureSse | FeatureSse2, 2},
                   Case{FeatureSse, 1},
                   Case{0, 0}})
    {
        EXPECT_EQ(InstructionSetLevel(c.word), c.level) << std::hex << c.word;
    }
    EXPECT_TRUE(LevelRunsAvx2(6));
    EXPECT_TRUE(LevelRunsAvx2(7));
    EXPECT_FALSE(LevelRunsAvx2(5));
    EXPECT_FALSE(LevelRunsAvx2(2));
}

} // namespace
} // namespace Quorvale::Kernels::Testing
