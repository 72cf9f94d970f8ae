// The run budget of the bytecode fuzz targets: a counting allocator under every VM and an
// interrupt that charges safe points and allocation to one budget.
#include "tests/fuzz/RunBudget.h"

#include "script/VM.h"

#include <lualib.h>

#include <cstdlib>

namespace Quorvale::Fuzz {

namespace {

uint64_t steps = 0;
uint64_t allocated = 0; // bytes taken by growing blocks since the run began

void* Allocate(void*, void* block, size_t oldSize, size_t size)
{
    if (size == 0)
    {
        std::free(block);
        return nullptr;
    }
    if (size > oldSize)
    {
        if (allocated + (size - oldSize) > kRunAllocationHardLimit)
            return nullptr;
        allocated += size - oldSize;
    }
    return std::realloc(block, size);
}

// A share of the budget: the larger of the steps' and the allocation's, in steps.
uint64_t Spent()
{
    uint64_t byAllocation = allocated / (kRunAllocation / kRunSteps);
    return steps > byAllocation ? steps : byAllocation;
}

void OnInterrupt(lua_State* L, int gc)
{
    if (gc >= 0)
        return;
    ++steps;
    if (Spent() > kRunSteps)
        luaL_error(L, "run budget spent (%llu steps, %llu bytes allocated)", static_cast<unsigned long long>(steps),
                   static_cast<unsigned long long>(allocated));
    // The collector runs often enough that what a chunk leaves on its stack and in its
    // upvalues is marked, cleared and moved (a shrunk stack) while it runs; more often, a
    // chunk that fills a huge table spends its time having it traversed again.
    if (steps % 256 == 0)
        lua_gc(L, LUA_GCSTEP, 0);
}

} // namespace

void StartRun()
{
    static const bool installed = (Lua::ReplaceStateAllocator(Allocate), true);
    (void)installed;
    steps = 0;
    allocated = 0;
}

void LimitRun(lua_State* L)
{
    lua_callbacks(L)->interrupt = OnInterrupt;
}

} // namespace Quorvale::Fuzz
