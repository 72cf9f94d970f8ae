// The running processor's instruction-set level, and which kernel build it runs.
#pragma once

#include <cstdint>

namespace Quorvale::Kernels {

// Bits of the feature word gathered from CPUID and XGETBV.
enum ProcessorFeature : uint32_t
{
    FeatureSse = 1u << 0,
    FeatureSse2 = 1u << 1,
    FeaturePopcnt = 1u << 2,
    FeatureSse3 = 1u << 4,
    FeatureSsse3 = 1u << 5,
    FeatureSse41 = 1u << 7,
    FeatureSse42 = 1u << 8,
    FeatureAvx = 1u << 9, // with the operating system saving the YMM state
    FeatureAvx2 = 1u << 10,
    FeatureFma = 1u << 14,
    FeatureBmi = 1u << 15, // BMI1 and BMI2
};

uint32_t ReadProcessorFeatures();

// 6 for the whole AVX2 set (0xc7b4), 5 for AVX (0x3b4), 4 for SSE4.2 (0x1b4),
// 3 for SSE4.1 (0xb0), then 2 for SSE2, 1 for SSE and 0.
int InstructionSetLevel(uint32_t featureWord);

bool LevelRunsAvx2(int level);

} // namespace Quorvale::Kernels
