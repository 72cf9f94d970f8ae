// libFuzzer target: any text is read as a Lua literal the way peers' and the back end's
// literals are (never running code from it), and whatever was read is written back.
#include "tests/support/GameHost.h"

#include "script/Literal.h"
#include "script/VM.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace Quorvale;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One game for the whole run: reading a literal changes nothing a later read sees.
    static auto* host = new Test::GameHost();
    lua_State* L = host->State();
    int top = lua_gettop(L);
    std::string text(reinterpret_cast<const char*>(data), size);
    if (host->game->LoadLiteral(L, "=literal", text))
    {
        std::string written;
        host->VM().Protected(L, 0, 0, [&](lua_State* S) { written = Lua::ToLiteral(S, top + 1); });
        host->VM().TakeLastStatus();
    }
    lua_settop(L, top);
    host->host.ClearLog();
    return 0;
}
