// The argument checks and error reading the back-end services share.
#include "server/rpc/ServiceSupport.h"

#include "game/core/Game.h"
#include "game/core/Object.h"
#include "game/core/Timer.h"
#include "game/network/Player.h"
#include "script/VM.h"
#include "server/rpc/ServiceHost.h"

#include <lualib.h>

#include <cmath>

namespace Quorvale::Server::RPC {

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

std::string CheckPlayerUserId(lua_State* L, int index)
{
    std::shared_ptr<Player> player = CheckPlayer(L, index);
    const std::shared_ptr<User>& user = player->GetUser();
    return user ? user->GetRecord().id : std::string();
}

int32_t CheckCallback(lua_State* L, int index)
{
    luaL_argcheck(L, lua_isfunction(L, index), index, kFunctionExpected);
    return lua_ref(L, index);
}

int32_t OptionalCallback(lua_State* L, int index)
{
    return lua_isfunction(L, index) ? lua_ref(L, index) : 0;
}

int PushText(lua_State* L, const std::string& text)
{
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

void ResolveCallback(lua_State* L, uint64_t requestId, int count)
{
    ServiceHost::Of(L);
    // Request ids come from the game's 32-bit counter.
    Game::Of(L).ResolvePendingCallback(L, uint32_t(requestId), count);
}

uint16_t MapErrorByte(uint8_t byte, std::span<const uint16_t> map, uint16_t other)
{
    return byte < map.size() ? map[byte] : other;
}

} // namespace Quorvale::Server::RPC
