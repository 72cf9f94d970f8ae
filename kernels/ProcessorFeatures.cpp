// Reads the processor's features into one word and ranks them into a level.
#include "kernels/ProcessorFeatures.h"

#include <cpuid.h>

namespace Quorvale::Kernels {
namespace {

// The register state the operating system saves: bits 1 and 2 are the XMM and YMM halves.
uint64_t ReadExtendedControlRegister0()
{
    uint32_t low = 0;
    uint32_t high = 0;
    // XGETBV with ECX 0 reads the register into EDX:EAX. The instruction exists only when CPUID
    // reports OSXSAVE, so callers must test that bit first.
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<uint64_t>(high) << 32) | low;
}

} // namespace

uint32_t ReadProcessorFeatures()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    // If CPUID leaf 1 is not available, the word is 0, which InstructionSetLevel ranks as level 0.
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return 0;
    uint32_t word = 0;
    if (d & bit_SSE)
        word |= FeatureSse;
    if (d & bit_SSE2)
        word |= FeatureSse2;
    if (c & bit_SSE3)
        word |= FeatureSse3;
    if (c & bit_SSSE3)
        word |= FeatureSsse3;
    if (c & bit_SSE4_1)
        word |= FeatureSse41;
    if (c & bit_SSE4_2)
        word |= FeatureSse42;
    if (c & bit_POPCNT)
        word |= FeaturePopcnt;
    // The && stops before XGETBV when OSXSAVE is clear. Mask 6 requires the operating system to
    // save both the XMM and the YMM state.
    bool ymmSaved = (c & bit_OSXSAVE) && (ReadExtendedControlRegister0() & 6) == 6;
    bool avx = ymmSaved && (c & bit_AVX);
    if (avx)
        word |= FeatureAvx;
    // FMA counts only when AVX is usable, so a processor whose YMM state goes unsaved reports
    // neither.
    if (avx && (c & bit_FMA))
        word |= FeatureFma;
    // Leaf 7, subleaf 0 reuses a to d, since the leaf 1 values are no longer needed.
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d))
    {
        if (avx && (b & bit_AVX2))
            word |= FeatureAvx2;
        if ((b & bit_BMI) && (b & bit_BMI2))
            word |= FeatureBmi;
    }
    return word;
}

int InstructionSetLevel(uint32_t featureWord)
{
    struct Rank
    {
        uint32_t mask;
        int level;
    };
    static const Rank ranks[] = {
        {0xc7b4, 6},
        {0x3b4, 5},
        {0x1b4, 4},
        {0xb0, 3},
        {FeatureSse2, 2},
        {FeatureSse, 1},
    };
    // The ranks run from the highest level down, and the first mask whose bits are all set wins. A
    // word with only FeatureSse and FeatureSse2 fails every mask above FeatureSse2 and gives 2.
    for (const Rank& rank : ranks)
        if ((featureWord & rank.mask) == rank.mask)
            return rank.level;
    return 0;
}

bool LevelRunsAvx2(int level)
{
    return level == 6 || level == 7;
}

} // namespace Quorvale::Kernels
