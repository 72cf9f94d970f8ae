// This build's units: the exported externals and statics initialiser of every
// entry, the engine functions they resolve, and the build's table of entries.
#include "kernels/BuildKernels.h"
#include "kernels/KernelBuild.h"
#include "kernels/KernelNames.h"

#define QV_EXPORT __attribute__((visibility("default")))

namespace Quorvale::Kernels::QV_KERNEL_BUILD {

Externals EngineExternals = {nullptr, nullptr};

namespace {

template <typename Function> Function Resolve(EngineFunctionResolver resolver, const char* name)
{
    return reinterpret_cast<Function>(resolver(name));
}

// Every unit resolves the abort function (which the kernels never call); only the
// instance job needs the work-stealing range function.
void ResolveExternals(EngineFunctionResolver resolver, bool resolvesWorkStealingRange)
{
    if (resolver == nullptr)
        return;
    EngineExternals.abort = Resolve<AbortFunction>(resolver, AbortFunctionName);
    if (resolvesWorkStealingRange)
        EngineExternals.workStealingRange = Resolve<WorkStealingRangeFunction>(resolver, WorkStealingRangeFunctionName);
}

} // namespace

// The initialisers carry their engine names as symbol names; those are no C++
// identifiers, so each is declared with an assembler label.
#define QV_DEFINE_UNIT(index, name, field)                                                                             \
    QV_EXPORT void InitializeExternals_##name(EngineFunctionResolver resolver) noexcept __asm__(                       \
        "burst.initialize.externals." #name QV_KERNEL_SUFFIX);                                                         \
    void InitializeExternals_##name(EngineFunctionResolver resolver) noexcept                                          \
    {                                                                                                                  \
        ResolveExternals(resolver, index == UpdateJobUnit);                                                            \
    }                                                                                                                  \
    QV_EXPORT void InitializeStatics_##name() noexcept __asm__("burst.initialize.statics." #name QV_KERNEL_SUFFIX);    \
    void InitializeStatics_##name() noexcept {}
QV_KERNEL_ENTRIES(QV_DEFINE_UNIT)
#undef QV_DEFINE_UNIT

#define QV_UNIT_ROW(index, name, field) {&InitializeExternals_##name, &InitializeStatics_##name},

extern const KernelBuild Build = {
    QV_KERNEL_BUILD_NAME,
    {
        &CapabilityFlag,
        &RebuildDrawOrder,
        &EvaluatePose,
        &AdvanceClipClocks,
        &UpdateInstance,
        &AdvanceClipClock,
        &SampleKeyframes,
        &UpdateAnimatedInstancesJob,
        &SimulateSpringBone,
        &EmptyEntry,
        &SampleChannels,
        &BlendScale,
        &ChannelCacheEntry,
    },
    {QV_KERNEL_ENTRIES(QV_UNIT_ROW)},
    &SortSlotsByOrder,
};

#undef QV_UNIT_ROW

} // namespace Quorvale::Kernels::QV_KERNEL_BUILD
