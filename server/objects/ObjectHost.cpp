// ObjectHost: finding the world server behind a state.
#include "server/objects/ObjectHost.h"

#include "game/core/Game.h"
#include "game/core/ServerSide.h"

#include <lualib.h>

namespace Quorvale::Server {

ObjectHost& ObjectHost::Check(lua_State* L)
{
    Game& game = Game::Of(L);
    auto* host = dynamic_cast<ObjectHost*>(&game);
    if (host == nullptr || !game.IsServer())
        luaL_error(L, "%s", kNotSupportedOnClient);
    return *host;
}

} // namespace Quorvale::Server
