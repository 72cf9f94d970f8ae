// What the engine's job system hands the job library: a resolver of engine functions
// by name, and the shapes of the functions it resolves and of a parallel-for job entry.
#pragma once

#include <cstdint>

namespace Quorvale::Kernels {

// Maps an engine function's name to its address; null when the engine has none.
using EngineFunctionResolver = void* (*)(const char* name);

// Raises a managed exception in the engine; the animation kernels never call it.
using AbortFunction = void (*)(const char* exceptionName, const char* message);

// Hands a worker the next [begin, end) batch of a parallel-for; false when none are left.
using WorkStealingRangeFunction = bool (*)(void* jobRanges, int32_t jobIndex, int32_t* begin, int32_t* end);

// A parallel-for job entry, called once per worker with the worker's job index.
using ParallelJobEntry = void (*)(void* jobData, void* additionalPointer, void* bufferRangePatchData, void* jobRanges,
                                  int32_t jobIndex);

constexpr const char* AbortFunctionName = "burst_abort";
constexpr const char* WorkStealingRangeFunctionName = "Unity.Jobs.LowLevel.Unsafe.JobsUtility::GetWorkStealingRange";

} // namespace Quorvale::Kernels
