// libFuzzer target: any bytes go to qv_Lua_Run as a host's blob, in a fresh VM. The check
// refuses what Luau's loader or interpreter could not take, and what compiled code never
// does that the interpreter counts on; what passes loads and runs, its loops and calls cut
// short by an interrupt that also steps the collector, and what the interpreter's guards
// stop ends in their errors, with no sanitizer report and none of Luau's own assertions
// failing. Half the mutations change bytes (libFuzzer's own); the other half decode a chunk
// and change its instructions (InstructionMutator.h), reaching damage of several words.
#include "quorvale/script.h"
#include "script/VM.h"
#include "tests/fuzz/InstructionMutator.h"

#include <lua.h>
#include <lualib.h>

#include <cstddef>
#include <cstdint>

namespace {

void OnLog(lua_State*, int32_t, const char*, const char*)
{
}

// Counted at every safe point (calls, returns, loop back edges) of the running chunk.
int steps = 0;

// Every 256th safe point also runs a step of the collector, so that what a chunk leaves on
// its stack and in its upvalues is marked, cleared and moved (a shrunk stack) while it runs;
// more often, a chunk that fills a huge table spends its time having it traversed again.
// A chunk holding more than 256 MB stops too: a loop that makes tables of the largest size
// hint (a gigabyte each) would otherwise run out of the fuzzer's memory and time limits,
// as a world's script doing the same would.
void OnInterrupt(lua_State* L, int gc)
{
    if (gc >= 0)
        return;
    if (++steps > 10000)
        luaL_error(L, "step limit");
    if (lua_gc(L, LUA_GCCOUNT, 0) > 256 * 1024)
        luaL_error(L, "memory limit");
    if (steps % 256 == 0)
        lua_gc(L, LUA_GCSTEP, 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QvVMOptions options{OnLog, nullptr, 0};
    lua_State* L = qv_Lua_CreateVM(&options);
    if (L == nullptr)
        return 0;
    lua_callbacks(L)->interrupt = OnInterrupt;
    steps = 0;
    QvByteCode* code = qv_Lua_CreateByteCode(data, int32_t(size), "=fuzz");
    qv_Lua_Run(L, code, 0);
    qv_Lua_FreeByteCode(code);
    delete qv_Lua_FreeVM(L);
    return 0;
}

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    if (seed % 2 == 0)
    {
        if (size_t mutated = Quorvale::Fuzz::MutateInstructions(data, size, maxSize, seed >> 1))
            return mutated;
    }
    return LLVMFuzzerMutate(data, size, maxSize);
}
