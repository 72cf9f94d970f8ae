// The services' shared argument checks and result helpers.
#include "server/rpc/ServiceArguments.h"

#include "game/core/Game.h"
#include "game/core/Timer.h"
#include "script/VM.h"
#include "server/rpc/ServiceHost.h"

#include <lualib.h>

#include <cmath>
#include <cstdio>

namespace Quorvale::Server::RPC {
namespace {

// The largest values a signed and an unsigned 16-bit wire field hold.
constexpr int32_t kSignedLimitMax = 32767;
constexpr int32_t kUnsignedLimitMax = 65535;

int32_t CheckLimit(lua_State* L, int index, int32_t max)
{
    // Whole numbers as the integer check takes them (truncated toward zero); NaN fails
    // both comparisons.
    double value = std::trunc(luaL_checknumber(L, index));
    // Truncation happens before the check: 2.9 becomes 2 and passes, 0.5 becomes 0 and fails, and
    // 65535.7 becomes 65535 and passes an unsigned limit.
    if (!(value >= 1 && value <= max))
    {
        char message[64];
        // For example "limit must be from 1 to 32767"; 64 bytes holds the longest message.
        std::snprintf(message, sizeof(message), kLimitOutOfRange, int(max));
        // luaL_argerror raises and does not return, so the cast below sees only values from 1 to
        // max.
        luaL_argerror(L, index, message);
    }
    return int32_t(value);
}

} // namespace

std::string OptText(lua_State* L, int index)
{
    if (lua_isnoneornil(L, index))
        return std::string();
    return CheckText(L, index);
}

void RequireCallback(lua_State* L, int index)
{
    if (lua_type(L, index) != LUA_TFUNCTION)
        luaL_argerror(L, index, kFunctionExpected);
}

int32_t CallbackRef(lua_State* L, int index)
{
    // Anything other than a function, nil included, counts as no callback (0) and takes no
    // reference.
    return lua_type(L, index) == LUA_TFUNCTION ? Lua::Ref(L, index) : 0;
}

int32_t CheckSignedLimit(lua_State* L, int index)
{
    return CheckLimit(L, index, kSignedLimitMax);
}

int32_t CheckUnsignedLimit(lua_State* L, int index)
{
    return CheckLimit(L, index, kUnsignedLimitMax);
}

void ResolveWithError(lua_State* L, uint64_t requestId, uint16_t error, int32_t count)
{
    lua_checkstack(L, 1);
    // The error goes on top of the result values the caller already pushed, so count has to
    // include it.
    lua_pushnumber(L, double(error));
    // Called only so that it raises on a client before any callback is resolved.
    ServiceHost::Of(L);
    Game::Of(L).ResolvePendingCallback(L, uint32_t(requestId), count);
}

void PushTextOrNil(lua_State* L, const flatbuffers::String* text)
{
    // An absent string becomes nil, not an empty text, so a script can tell the two apart.
    if (text == nullptr)
        lua_pushnil(L);
    else
        lua_pushlstring(L, text->data(), text->size());
}

std::string TextOf(const flatbuffers::String* text)
{
    return text != nullptr ? std::string(text->data(), text->size()) : std::string();
}

} // namespace Quorvale::Server::RPC
