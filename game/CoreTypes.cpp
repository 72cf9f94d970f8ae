// Registration of the game core's script types, bases before the types built on them.
#include "game/CoreTypes.h"

#include "game/core/Game.h"
#include "game/core/Object.h"
#include "game/core/Time.h"
#include "game/core/Timer.h"
#include "game/math/MathSupport.h"
#include "game/network/Event.h"
#include "game/network/Player.h"
#include "game/network/RemoteFunction.h"
#include "game/network/ScriptableObject.h"
#include "game/network/Value.h"
#include "game/network/WorldInstanceInfo.h"

namespace Quorvale {

// Called by both the world server and the client when they set up scripting. Reordering these
// calls can register a type before a base it is built on.
void RegisterGameCoreTypes(lua_State* L)
{
    // Object goes first because the client's host types and the later registrations here can name
    // it as their base.
    Object::Register(L);
    Game::Register(L);
    RegisterMathTypes(L);
    RegisterTimeType(L);
    Timer::Register(L);
    Event::Register(L);
    EventConnection::Register(L);
    RemoteFunction::Register(L);
    User::Register(L);
    Player::Register(L);
    WorldInstanceInfo::Register(L);
    ScriptableObject::Register(L);
    RegisterValueTypes(L);
}

} // namespace Quorvale
