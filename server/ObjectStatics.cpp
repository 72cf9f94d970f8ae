// STUB: replaced by the object-tree work.
#include "server/ObjectStatics.h"

#include "game/core/Object.h"

namespace Quorvale::Server {

void RegisterServerObjectStatics(lua_State* L)
{
    Object::Register(L);
}

} // namespace Quorvale::Server
