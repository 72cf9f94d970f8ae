// The check scripts meet when they call something only the world server does.
#include "game/core/ServerSide.h"

#include "game/core/Game.h"

#include <lualib.h>

namespace Quorvale {

ServerSide& CheckServerSide(lua_State* L)
{
    ServerSide* side = Game::Of(L).GetServerSide();
    if (side == nullptr)
        luaL_error(L, "%s", kNotSupportedOnClient);
    return *side;
}

} // namespace Quorvale
