// The job library as the engine sees it: loaded by path, bound by export name,
// initialised with a resolver, and its instance job run on several workers.
#include <dlfcn.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KernelFixtures.h"
#include "kernels/KernelNames.h"
#include "kernels/standin/JobSystemStandIn.h"

namespace Quorvale::Kernels::Testing {
namespace {

// X-macro that turns each entry in the kernel entry list into its export name as a string literal,
// ignoring the other two arguments.
#define QV_NAME_TEXT(index, name, field) #name,
const char* const EntryNames[] = {QV_KERNEL_ENTRIES(QV_NAME_TEXT)};
#undef QV_NAME_TEXT

// Export names of single entries that the tests below bind and call directly.
constexpr const char* CapabilityFlagName = "8c2be93e18276203cbd918daa2748a10";
constexpr const char* EmptyEntryName = "660453e77e7446c547511a17e62a4458";
constexpr const char* BlendScaleName = "7e7f7c5eee9814e7605ace2b59c5dcdf";
constexpr const char* ChannelCacheEntryName = "77c81f86f3292ff2b17860237b78990f";
constexpr const char* FullUpdateName = "faae475a3b56a84479bc01a04c3503db";
constexpr const char* UpdateJobName = "a0564263b079cb8e495f717dfc301324";

// Each test loads the job library afresh and closes it again afterwards. RTLD_NOW resolves every
// undefined symbol at load time, and RTLD_LOCAL keeps its symbols out of the global namespace.
class JobLibraryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        library = dlopen(QV_JOBKERNELS_PATH, RTLD_NOW | RTLD_LOCAL);
        // An assertion in SetUp ends the test before its body runs, with dlerror giving the
        // loader's reason.
        ASSERT_NE(library, nullptr) << dlerror();
    }
    void TearDown() override
    {
        if (library != nullptr)
            dlclose(library);
    }

    // When the name is missing, this records a failure and returns a null pointer cast to
    // Function.
    template <typename Function> Function Bind(const std::string& name)
    {
        void* symbol = dlsym(library, name.c_str());
        EXPECT_NE(symbol, nullptr) << name;
        return reinterpret_cast<Function>(symbol);
    }

    void Initialize(EngineFunctionResolver resolver)
    {
        // The library's engine-facing initialiser; it hands every engine function it needs to the
        // resolver by name.
        Bind<void (*)(EngineFunctionResolver)>("burst.initialize")(resolver);
    }

    void* library = nullptr;
};

// Global because the resolver is a plain function pointer with no context argument; each test that
// reads it clears it first.
std::vector<std::string> resolvedNames;

void* RecordingResolver(const char* name)
{
    resolvedNames.push_back(name);
    return StandIn::ResolveEngineFunction(name);
}

TEST_F(JobLibraryTest, ExportsEveryEntryAndInitialiserAndNothingElse)
{
    for (const char* name : EntryNames)
    {
        EXPECT_NE(dlsym(library, name), nullptr) << name;
        // Besides the entry itself, each entry needs an externals and a statics initialiser for
        // both instruction-set suffixes: four extra symbols per entry.
        for (const char* suffix : {"_x64_sse2", "_avx2"})
            for (const char* kind : {"burst.initialize.externals.", "burst.initialize.statics."})
                EXPECT_NE(dlsym(library, (std::string(kind) + name + suffix).c_str()), nullptr) << kind << name;
    }
    EXPECT_NE(dlsym(library, "burst.initialize"), nullptr);
    // Internal symbols must stay hidden from dlsym.
    for (const char* internal : {"KernelEntrySlots", "_ZN8Quorvale7Kernels4Sse25BuildE"})
        EXPECT_EQ(dlsym(library, internal), nullptr) << internal;
}

TEST_F(JobLibraryTest, EntriesWorkBeforeInitialisation)
{
    EXPECT_EQ(Bind<int32_t (*)()>(CapabilityFlagName)(), 1);
    Bind<void (*)()>(EmptyEntryName)();
    EXPECT_EQ(Bind<float (*)(float, float, float)>(BlendScaleName)(-1, 1, 0.25f), -1.0f);
    TrackSet set{};
    auto channelCacheEntry = Bind<uint8_t* (*)(TrackSet*, uint16_t)>(ChannelCacheEntryName);
    // For index 3, the channel cache entry lies 76 bytes into the TrackSet.
    EXPECT_EQ(channelCacheEntry(&set, 3), reinterpret_cast<uint8_t*>(&set) + 76);

    SkeletonFixture skeleton(3);
    skeleton.Bone(2).setup[5] = 4;
    // Even without burst.initialize, a full update advances the clock by the unsnapped 0.5 and
    // writes the matrices; bone 2's setup[5] appears as m[6] of its world matrix.
    Bind<void (*)(AnimatedInstance*, float, Matrix3*)>(FullUpdateName)(&skeleton.Instance(), 0.5f, skeleton.Buffer());
    EXPECT_EQ(skeleton.Player(0).clockA.time, 0.5f);
    EXPECT_EQ(skeleton.worldMatrices[2].m[6], 4.0f);
}

TEST_F(JobLibraryTest, InitialisationResolvesTheEngineFunctions)
{
    resolvedNames.clear();
    Initialize(&RecordingResolver);
    ASSERT_FALSE(resolvedNames.empty());
    int workStealing = 0;
    for (const std::string& name : resolvedNames)
    {
        // Initialisation asks only for the abort and work-stealing functions, and the
        // work-stealing one exactly once.
        EXPECT_TRUE(name == AbortFunctionName || name == WorkStealingRangeFunctionName) << name;
        workStealing += name == WorkStealingRangeFunctionName;
    }
    EXPECT_EQ(workStealing, 1);
    EXPECT_EQ(Bind<int32_t (*)()>(CapabilityFlagName)(), 1);
}

// Many instances on four workers in small batches: each instance is updated exactly
// once and writes its matrices where its output index says, as a lone full update would.
TEST_F(JobLibraryTest, JobUpdatesManyInstancesOnSeveralWorkers)
{
    Initialize(&StandIn::ResolveEngineFunction);
    constexpr int InstanceCount = 200;
    constexpr int BonesPerInstance = 12;
    std::vector<std::unique_ptr<SkeletonFixture>> jobSkeletons;
    std::vector<std::unique_ptr<SkeletonFixture>> loneSkeletons;
    std::vector<AnimatedInstance> instances;
    for (int i = 0; i < InstanceCount; ++i)
    {
        for (auto* list : {&jobSkeletons, &loneSkeletons})
        {
            list->push_back(std::make_unique<SkeletonFixture>(BonesPerInstance, 2, 3, 1));
            // Both lists use the same seed per instance, so each job skeleton starts out identical
            // to its lone twin.
            FillRandom(*list->back(), 1000 + i);
            // Every other matrix slot stays free, so a stray write would show.
            list->back()->Instance().outputIndex = 2 * BonesPerInstance * (InstanceCount - 1 - i);
        }
        // The instance array is reversed against the output: instance 0 gets outputIndex 4776 and
        // instance 199 gets 0. Each one reserves 24 matrix slots but writes only 12.
        instances.push_back(jobSkeletons.back()->Instance());
    }
    // Six floats per matrix slot, all preset to -1 so that any slot never written is easy to spot.
    std::vector<float> output(6 * 2 * BonesPerInstance * InstanceCount, -1.0f);
    UpdateJobData data{};
    data.instances = instances.data();
    data.deltaTime = 0.02f;
    data.matrices = output.data();

    StandIn::JobWorkerPool pool(4);
    // 200 instances on four workers, handed out in batches of three.
    pool.Run(Bind<ParallelJobEntry>(UpdateJobName), &data, InstanceCount, 3);

    auto fullUpdate = Bind<void (*)(AnimatedInstance*, float, Matrix3*)>(FullUpdateName);
    for (int i = 0; i < InstanceCount; ++i)
    {
        SkeletonFixture& lone = *loneSkeletons[i];
        fullUpdate(&lone.Instance(), 0.02f, lone.Buffer());
        ASSERT_EQ(jobSkeletons[i]->Snapshot().size(), lone.Snapshot().size());
        EXPECT_EQ(jobSkeletons[i]->worldMatrices.size(), lone.worldMatrices.size());
        EXPECT_EQ(std::memcmp(jobSkeletons[i]->worldMatrices.data(),
                              lone.worldMatrices.data(),
                              BonesPerInstance * sizeof(Matrix3)),
                  0)
            << "instance " << i;
        EXPECT_EQ(jobSkeletons[i]->Player(0).clockA.time, lone.Player(0).clockA.time) << "instance " << i;
        // outputIndex counts matrix slots, so the float offset is six times that index.
        const float* out = output.data() + 6 * lone.Instance().outputIndex;
        for (int b = 0; b < BonesPerInstance; ++b)
        {
            const float* m = lone.Buffer()[b].m;
            // Each bone is written as six floats: the 3×3 matrix without elements 2, 5 and 8.
            const float expected[6] = {m[0], m[1], m[3], m[4], m[6], m[7]};
            ASSERT_EQ(std::memcmp(out + 6 * b, expected, sizeof(expected)), 0) << "instance " << i << " bone " << b;
            // The instance's second block of 12 slots must still hold -1.
            ASSERT_EQ(out[6 * (BonesPerInstance + b)], -1.0f) << "instance " << i;
        }
    }
}

} // namespace
} // namespace Quorvale::Kernels::Testing
