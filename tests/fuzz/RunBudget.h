// What one run of a bytecode fuzz target may spend: its chunk's safe points (calls,
// returns, loop back edges) and the memory its VMs allocate, counted against one budget,
// so that a run stopped by it is a run that would not end, not one that built a large
// table in a few steps. Every VM made after the first Start takes its memory through the
// budget's allocator.
#pragma once

#include <lua.h>

#include <cstdint>

namespace Quorvale::Fuzz {

// Begins a run: both counts start again from nothing.
void StartRun();
// Makes L's interrupt end the running chunk with an error once the run's budget is spent;
// every 256th safe point also steps the collector.
void LimitRun(lua_State* L);

// The budget: this many safe points, or this much allocated, or a share of each.
inline constexpr uint64_t kRunSteps = 10000;
inline constexpr uint64_t kRunAllocation = 256ull << 20;
// Past this much allocated the allocator refuses to grow a block at all: a builtin that
// builds one huge string or table allocates it between two safe points.
inline constexpr uint64_t kRunAllocationHardLimit = 2 * kRunAllocation;

} // namespace Quorvale::Fuzz
