// The bare baseline of the instance update: the kernels' formulas written as one
// plain scalar loop, compiled with the benchmark's ordinary flags.
#pragma once

#include "kernels/JobRecords.h"

namespace Quorvale::Kernels::Baseline {

// Updates instances[0 .. count-1] one after another, bone after bone, as the
// update job does, writing the same outputs. It covers what the benchmark's
// scene holds: no shared base layers, no root motion.
void UpdateInstances(AnimatedInstance* instances, int count, float deltaTime, float* output);

} // namespace Quorvale::Kernels::Baseline
