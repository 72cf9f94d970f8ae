// libFuzzer target: any text is decoded without a crash or an out-of-bounds read, and
// whatever was decoded is encoded again.
#include "game/streams/LuaJson.h"
#include "script/VM.h"
#include "tests/support/ScriptHost.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace Quorvale;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static auto* host = new Test::ScriptHost();
    lua_State* L = host->L;
    Lua::VM& vm = Lua::VM::FromState(L);
    int top = lua_gettop(L);
    // The first byte picks how nulls decode; the rest is the text.
    bool nullAsLightUserdata = size > 0 && (data[0] & 1) != 0;
    std::string text = size > 0 ? std::string(reinterpret_cast<const char*>(data) + 1, size - 1) : std::string();
    if (vm.Protected(L, 0, LUA_MULTRET, [&](lua_State* S) { LuaJson::Decode(S, text, nullAsLightUserdata); }) == LUA_OK)
    {
        std::string out;
        vm.Protected(L, 0, 0, [&](lua_State* S) { LuaJson::Encode(out, S, lua_gettop(S)); });
    }
    lua_settop(L, top);
    host->ClearLog();
    return 0;
}
