// Finding the server or client part of a game, and the checks scripts meet when they
// call something of the other side.
#include "game/NetworkSides.h"

#include "game/Game.h"
#include "script/VM.h"

#include <lualib.h>

namespace Quorvale {

ServerSide* GetServerSide(Game* game)
{
    return game != nullptr && game->IsServer() ? dynamic_cast<ServerSide*>(game) : nullptr;
}

ClientSide* GetClientSide(Game* game)
{
    return game != nullptr && !game->IsServer() ? dynamic_cast<ClientSide*>(game) : nullptr;
}

Game& GetGameOf(lua_State* L)
{
    Game* game = Lua::VM::FromState(L).GetGame();
    if (game == nullptr)
        luaL_error(L, "%s", Lua::kMissingEnvironment);
    return *game;
}

ServerSide& CheckServerSide(lua_State* L)
{
    ServerSide* side = GetServerSide(&GetGameOf(L));
    if (side == nullptr)
        luaL_error(L, "%s", kNotSupportedOnClient);
    return *side;
}

ClientSide& CheckClientSide(lua_State* L)
{
    ClientSide* side = GetClientSide(&GetGameOf(L));
    if (side == nullptr)
        luaL_error(L, "%s", kNotSupportedOnServer);
    return *side;
}

} // namespace Quorvale
