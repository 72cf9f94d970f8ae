// The check scripts meet when they call something only the client does.
#include "game/core/ClientSide.h"

#include "game/core/Game.h"

#include <lualib.h>

namespace Quorvale {

ClientSide& CheckClientSide(lua_State* L)
{
    ClientSide* side = Game::Of(L).GetClientSide();
    if (side == nullptr)
        luaL_error(L, "%s", kNotSupportedOnServer);
    return *side;
}

} // namespace Quorvale
