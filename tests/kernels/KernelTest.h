// The test fixture that runs a kernel test once per build: SSE2 always, AVX2 when
// the processor has it. Each build's units are initialised with the stand-in's
// engine functions, as burst.initialize would.
#pragma once

#include <gtest/gtest.h>

#include <ostream>

#include "KernelFixtures.h"
#include "kernels/KernelBuild.h"
#include "kernels/ProcessorFeatures.h"
#include "kernels/standin/JobSystemStandIn.h"

namespace Quorvale::Kernels {

// Test names show the build, not its address.
inline void PrintTo(const KernelBuild* build, std::ostream* out)
{
    *out << build->name;
}

namespace Testing {

inline bool ProcessorRunsAvx2()
{
    return LevelRunsAvx2(InstructionSetLevel(ReadProcessorFeatures()));
}

inline void InitializeUnits(const KernelBuild& build)
{
    for (const UnitInitializers& unit : build.units)
    {
        unit.externals(&StandIn::ResolveEngineFunction);
        unit.statics();
    }
}

class KernelTest : public ::testing::TestWithParam<const KernelBuild*>
{
protected:
    void SetUp() override
    {
        if (GetParam() == &Avx2::Build && !ProcessorRunsAvx2())
            GTEST_SKIP() << "the processor has no AVX2";
        InitializeUnits(*GetParam());
    }
    const KernelEntries& Kernels() const { return GetParam()->entries; }
};

inline std::string BuildName(const ::testing::TestParamInfo<const KernelBuild*>& info)
{
    return info.param->name;
}

#define QV_INSTANTIATE_FOR_BOTH_BUILDS(Suite)                                                                          \
    INSTANTIATE_TEST_SUITE_P(Builds, Suite, ::testing::Values(&Sse2::Build, &Avx2::Build), BuildName)

} // namespace Testing
} // namespace Quorvale::Kernels
