// Registration of the game core's script types, bases before the types built on them.
#include "game/CoreTypes.h"

#include "game/Event.h"
#include "game/Game.h"
#include "game/MathSupport.h"
#include "game/Object.h"
#include "game/Player.h"
#include "game/RemoteFunction.h"
#include "game/ScriptableObject.h"
#include "game/Time.h"
#include "game/Timer.h"
#include "game/Value.h"
#include "game/WorldInstanceInfo.h"

namespace Quorvale {

void RegisterGameCoreTypes(lua_State* L)
{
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
