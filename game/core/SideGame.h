// SideGame: the one way from a state to the typed game of a side (the world server's or
// the client's class), raising that side's own error when the state's game is not one.
#pragma once

#include "game/core/ClientSide.h"
#include "game/core/Game.h"
#include "game/core/ServerSide.h"

#include <lua.h>
#include <lualib.h>

#include <type_traits>

namespace Quorvale {

// The error a script meets when it calls an operation of side T on a game that is not a T.
template <class T> constexpr const char* WrongSideError()
{
    static_assert(std::is_base_of_v<ServerSide, T> != std::is_base_of_v<ClientSide, T>,
                  "a side's game plays exactly one side");
    return std::is_base_of_v<ServerSide, T> ? kNotSupportedOnClient : kNotSupportedOnServer;
}

// L's game as T; raises "missing environment" without a game, and WrongSideError<T>()
// when the game is of another class (the other side, or no side).
template <class T> T& SideGame(lua_State* L)
{
    static_assert(std::is_base_of_v<Game, T>);
    constexpr const char* error = WrongSideError<T>();
    T* game = dynamic_cast<T*>(&Game::Of(L));
    if (game == nullptr)
        luaL_error(L, "%s", error);
    return *game;
}

} // namespace Quorvale
