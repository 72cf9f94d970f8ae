// libFuzzer target: any bytes go to qv_Lua_Run as a host's blob, in a fresh VM. The check
// refuses what Luau's loader or interpreter could not take; what passes loads and runs, its
// loops and calls cut short by an interrupt, with no sanitizer report.
#include "quorvale/script.h"
#include "script/VM.h"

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

void OnInterrupt(lua_State* L, int gc)
{
    if (gc < 0 && ++steps > 10000)
        luaL_error(L, "step limit");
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
