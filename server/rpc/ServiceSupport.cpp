// The argument checks, answer reading and handler steps the back-end services share.
#include "server/rpc/ServiceSupport.h"

#include "game/core/Game.h"
#include "game/core/Timer.h"
#include "game/network/Player.h"
#include "script/VM.h"
#include "server/rpc/ServiceHost.h"

#include <lualib.h>

#include <cmath>
#include <cstdio>

namespace Quorvale::Server::RPC {
namespace {

constexpr int32_t kSignedLimitMax = 32767;
constexpr int32_t kUnsignedLimitMax = 65535;

int32_t CheckLimit(lua_State* L, int index, int32_t max)
{
    // Whole numbers as the integer check takes them (truncated toward zero); NaN fails
    // both comparisons.
    double value = std::trunc(luaL_checknumber(L, index));
    if (!(value >= 1 && value <= max))
    {
        char message[64];
        std::snprintf(message, sizeof(message), kLimitOutOfRange, int(max));
        luaL_argerror(L, index, message);
    }
    return int32_t(value);
}

} // namespace

void RegisterServiceType(lua_State* L, const char* name, const TypeMember* staticMethods)
{
    TypeDescriptor descriptor{};
    descriptor.name = name;
    descriptor.staticMethods = staticMethods;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

void RegisterObjectType(lua_State* L, const TypeName& name, const TypeMember* getters, const TypeMember* methods,
                        const TypeMember* staticMethods)
{
    TypeDescriptor descriptor{};
    descriptor.name = name.name.c_str();
    descriptor.baseCode = Object::typeName.code;
    descriptor.staticMethods = staticMethods;
    descriptor.methods = methods;
    descriptor.getters = getters;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

uint32_t CheckWholeAmount(lua_State* L, int index, uint32_t maximum)
{
    double x = luaL_checknumber(L, index);
    // Written so that NaN fails every comparison; -0 passes as 0.
    if (!(x >= 0 && x <= double(maximum) && std::trunc(x) == x))
        luaL_argerror(L, index, kWholeNumberExpected);
    return uint32_t(x);
}

std::string CheckText(lua_State* L, int index)
{
    size_t length = 0;
    const char* text = luaL_checklstring(L, index, &length);
    return std::string(text, length);
}

std::string OptText(lua_State* L, int index)
{
    if (lua_isnoneornil(L, index))
        return std::string();
    return CheckText(L, index);
}

std::string CheckPlayerUserId(lua_State* L, int index)
{
    std::shared_ptr<Player> player = CheckPlayer(L, index);
    const std::shared_ptr<User>& user = player->GetUser();
    return user ? user->GetRecord().id : std::string();
}

void RequireCallback(lua_State* L, int index)
{
    luaL_argcheck(L, lua_isfunction(L, index), index, kFunctionExpected);
}

int32_t CallbackRef(lua_State* L, int index)
{
    return lua_isfunction(L, index) ? Lua::Ref(L, index) : 0;
}

int32_t CheckCallback(lua_State* L, int index)
{
    RequireCallback(L, index);
    return Lua::Ref(L, index);
}

uint16_t CheckPageLimit(lua_State* L, int index)
{
    double x = luaL_checknumber(L, index);
    if (!(x >= 1 && x <= kUnsignedLimitMax && std::trunc(x) == x))
        luaL_argerror(L, index, kWholePositiveNumberExpected);
    return uint16_t(x);
}

int32_t CheckSignedLimit(lua_State* L, int index)
{
    return CheckLimit(L, index, kSignedLimitMax);
}

int32_t CheckUnsignedLimit(lua_State* L, int index)
{
    return CheckLimit(L, index, kUnsignedLimitMax);
}

std::string CheckCursor(lua_State* L, int index)
{
    int type = lua_type(L, index);
    if (type == LUA_TNIL)
        return std::string();
    if (type != LUA_TSTRING && type != LUA_TNUMBER)
        luaL_argerror(L, index, kStringOrNilExpected);
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    return std::string(text, length);
}

std::string TextOf(const flatbuffers::String* text)
{
    return text != nullptr ? std::string(text->data(), text->size()) : std::string();
}

int PushText(lua_State* L, const std::string& text)
{
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

void PushTextOrNil(lua_State* L, const flatbuffers::String* text)
{
    if (text == nullptr)
        lua_pushnil(L);
    else
        lua_pushlstring(L, text->data(), text->size());
}

uint16_t MapErrorByte(uint8_t byte, std::span<const uint16_t> map, uint16_t other)
{
    return byte < map.size() ? map[byte] : other;
}

void ResolveCallback(lua_State* L, uint64_t requestId, int count)
{
    ServiceHost::Of(L);
    // Request ids come from the game's 32-bit counter.
    Game::Of(L).ResolvePendingCallback(L, uint32_t(requestId), count);
}

void ResolveWithError(lua_State* L, uint64_t requestId, uint16_t error, int count)
{
    lua_checkstack(L, 1);
    lua_pushinteger(L, error);
    ResolveCallback(L, requestId, count);
}

} // namespace Quorvale::Server::RPC
