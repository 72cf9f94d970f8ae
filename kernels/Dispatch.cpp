// The library's initialiser: picks the build for the running processor, runs
// every unit's initialisers and points the exported entries at that build.
#include <cstddef>

#include "kernels/KernelBuild.h"
#include "kernels/KernelNames.h"
#include "kernels/ProcessorFeatures.h"

using namespace Quorvale::Kernels;

extern "C" {
// Where each exported stub in Exports.S jumps. Entries called before
// burst.initialize run the SSE2 build, which every x86-64 processor has.
KernelEntries KernelEntrySlots = Sse2::Build.entries;
}

#define QV_CHECK_SLOT(index, name, field)                                                                              \
    static_assert(offsetof(KernelEntries, field) == 8 * (index), "stub slot of " #name);
QV_KERNEL_ENTRIES(QV_CHECK_SLOT)
#undef QV_CHECK_SLOT
static_assert(sizeof(KernelEntries) == 8 * UnitCount);
static_assert(offsetof(KernelEntries, updateAnimatedInstancesJob) == 8 * UpdateJobUnit);

__attribute__((visibility("default"))) void BurstInitialize(EngineFunctionResolver resolver) noexcept
    __asm__("burst.initialize");

void BurstInitialize(EngineFunctionResolver resolver) noexcept
{
    const KernelBuild& build = LevelRunsAvx2(InstructionSetLevel(ReadProcessorFeatures())) ? Avx2::Build : Sse2::Build;
    for (const UnitInitializers& unit : build.units)
    {
        unit.externals(resolver);
        unit.statics();
    }
    KernelEntrySlots = build.entries;
}
