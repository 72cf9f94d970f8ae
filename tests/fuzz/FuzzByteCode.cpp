// libFuzzer target: any bytes go to qv_Lua_Run as a host's blob, in a fresh VM. What must
// hold is what the check (script/BytecodeCheck.h) and the interpreter's guards keep
// between them. The check refuses whatever Luau's loader or interpreter would take past a
// bound, and the orders compiled code always keeps that the interpreter counts on: every
// register written on every path before an instruction reads it (definite assignment;
// a call leaves only its results written), results on the stack top taken by the next
// reader of the top, a fast call handing over to its own CALL (in a multiple-result
// hand-off, only the hand-off's taker), no jump back to a vararg function's PREPVARARGS.
// The guards keep at run time what only the run knows: upvalue kinds, a list's table, a
// numeric loop's numbers and a generic loop's state, open upvalues at a return, no frame
// made with its function in a captured register. What passes loads and runs within its
// run budget (RunBudget.h: safe points and allocation), and what the guards stop ends in
// their errors, with no sanitizer report and none of Luau's own assertions failing. Half
// the mutations change bytes (libFuzzer's own); the other half decode a chunk and change
// its instructions (InstructionMutator.h), reaching damage of several words.
#include "quorvale/script.h"
#include "script/VM.h"
#include "tests/fuzz/InstructionMutator.h"
#include "tests/fuzz/RunBudget.h"

#include <lua.h>
#include <lualib.h>

#include <cstddef>
#include <cstdint>

namespace {

void OnLog(lua_State*, int32_t, const char*, const char*)
{
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Quorvale::Fuzz::StartRun();
    QvVMOptions options{OnLog, nullptr, 0};
    lua_State* L = qv_Lua_CreateVM(&options);
    if (L == nullptr)
        return 0;
    Quorvale::Fuzz::LimitRun(L);
    QvByteCode* code = qv_Lua_CreateByteCode(data, int32_t(size), "=fuzz");
    qv_Lua_Run(L, code, 0);
    qv_Lua_FreeByteCode(code);
    delete qv_Lua_FreeVM(L);
    return 0;
}

