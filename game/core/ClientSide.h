// ClientSide: what the client game adds to a game for the networked objects of the game
// core. Game::SetClientSide names it; the contract of a side as a whole is written at
// that seam in game/core/Game.h.
#pragma once

#include "game/core/Message.h"

#include <lua.h>

namespace Quorvale {

class ClientSide
{
public:
    // Hands the message's bytes to the host at once, not through the outgoing queue;
    // L is the caller's state.
    virtual void SendToHost(lua_State* L, const Message& message) = 0;

protected:
    ~ClientSide() = default;
};

// The client side of L's game; raises "not supported on server" when it plays none.
ClientSide& CheckClientSide(lua_State* L);

inline constexpr const char* kNotSupportedOnServer = "not supported on server";

} // namespace Quorvale
