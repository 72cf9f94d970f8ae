// libFuzzer target: value stream bytes from anywhere are read without a crash or an
// out-of-bounds read, and whatever was read is written back out.
#include "game/streams/LuaSerializer.h"
#include "script/VM.h"
#include "tests/game/streams/TestValueStreamContext.h"
#include "tests/support/ScriptHost.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace Quorvale;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One VM for the whole run, as a game keeps one for all its messages.
    static auto* host = new Test::ScriptHost();
    static auto* context = [] {
        auto* made = new Test::TestValueStreamContext(host->L);
        host->Run("a = TestObject.new(42)");
        return made;
    }();

    lua_State* L = host->L;
    Lua::VM& vm = Lua::VM::FromState(L);
    int top = lua_gettop(L);
    int count = 0;
    if (vm.Protected(L, 0, LUA_MULTRET, [&](lua_State* S) {
            count = LuaSerializer::Deserialize(S, data, uint32_t(size));
        }) == LUA_OK)
    {
        std::vector<uint8_t> out;
        vm.Protected(L, 0, 0, [&](lua_State* S) { LuaSerializer::Serialize(out, S, top + 1, count); });
    }
    lua_settop(L, top);
    host->ClearLog();
    context->literals.clear();
    return 0;
}
