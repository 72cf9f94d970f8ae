// The export toolkit of every family that reaches a game (the game core's own exports,
// the world server's and the client's): finding the game an export acts on, taking the
// registry's safe point before anything else, and running a game's native work
// protected so that an error stops that call only and is logged once.
#pragma once

#include "game/core/Game.h"
#include "game/network/PairedId.h"
#include "quorvale/game.h"
#include "script/ExportSupport.h"

#include <lua.h>

#include <cstdint>

namespace Quorvale {

struct ObjectRef;

inline constexpr const char* kGameIsRunning = "cannot destroy a game while it runs";

namespace Exports {

// Where a failure of an export on game can be logged; null when there is no VM.
lua_State* LogStateOf(const Game* game);

// The game the handle's object lives in; null once the object is detached.
Game* GameOfRef(const ObjectRef* ref);

// A reference the host owns until it disposes it; null for a detached object.
ObjectRef* NewHostRef(Game& game, Object& object, int32_t ownedByLua);

inline constexpr const char* kHandleOfAnotherGame = "the handle belongs to another game";

// Whether ref is the live object of a game other than game, the one L belongs to; such a
// handle is a host mistake, logged here, and the export treats it as no handle.
bool IsForeignHandle(lua_State* L, const Game* game, const ObjectRef* ref);

// The registry's safe point, taken before an export does anything else.
void Enter(Game* game);
// The game of L's VM, after its safe point; null when the VM has none.
Game* EnterState(lua_State* L);

// Runs a game's own native work protected on its main state, so that an error raised by
// a handler or a pass stops this call only and is logged once.
template <class Body> void RunInGame(Game& game, Body&& body)
{
    lua_State* L = game.MainState();
    if (L == nullptr)
    {
        // No VM yet: nothing can raise a Luau error.
        body();
        return;
    }
    game.GetVM()->Protected(L, 0, 0, [&](lua_State*) { body(); });
}

} // namespace Exports
} // namespace Quorvale
