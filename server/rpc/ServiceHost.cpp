// Finding the world server's service seam from a state.
#include "server/rpc/ServiceHost.h"

#include "game/core/Game.h"
#include "game/core/ServerSide.h"

#include <lualib.h>

namespace Quorvale::Server::RPC {

ServiceHost* ServiceHost::TryOf(lua_State* L)
{
    // Only the world server is both a game and a service host; a client game is not.
    return dynamic_cast<ServiceHost*>(Game::TryOf(L));
}

ServiceHost& ServiceHost::Of(lua_State* L)
{
    ServiceHost* host = TryOf(L);
    if (host == nullptr)
        luaL_error(L, "%s", kNotSupportedOnClient);
    return *host;
}

} // namespace Quorvale::Server::RPC
