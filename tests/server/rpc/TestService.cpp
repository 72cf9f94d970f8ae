// The echo service's script function and response handler.
#include "tests/server/rpc/TestService.h"

#include "game/core/Game.h"
#include "script/Type.h"

#include <lualib.h>

#include <memory>
#include <utility>

namespace Quorvale::Test {
namespace {

// The service object outlives the handler that captures it: the world destroys its
// pending requests before its service objects.
void HandleEcho(EchoService& service, lua_State* L, uint64_t requestId, std::unique_ptr<EchoResponse> response)
{
    ++(response ? service.answered : service.failed);
    lua_checkstack(L, 1);
    lua_pushboolean(L, response != nullptr);
    Game::Of(L).ResolvePendingCallback(L, uint32_t(requestId), 1);
}

int EchoSend(lua_State* L)
{
    size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    Server::RPC::ServiceHost& host = Server::RPC::ServiceHost::Of(L);
    EchoService& service = host.GetService<EchoService>();
    service.sent.emplace_back(text, length);
    auto handler = [&service](lua_State* S, uint64_t requestId, std::unique_ptr<EchoResponse> response) {
        HandleEcho(service, S, requestId, std::move(response));
    };
    lua_pushvalue(L, 2);
    int32_t callbackRef = lua_ref(L, -1);
    lua_pop(L, 1);
    host.SendRequest(L, callbackRef, std::make_unique<EchoRequest>(handler, service.sent.back()));
    return 0;
}

} // namespace

void RegisterEchoService(lua_State* L)
{
    lua_checkstack(L, 1);
    lua_pushcfunction(L, EchoSend, kEchoSendFunction);
    Lua::NativeSetGlobal(L, kEchoSendFunction);
}

} // namespace Quorvale::Test
