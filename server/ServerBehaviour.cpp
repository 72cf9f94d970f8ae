// STUB: replaced by the object-tree work.
#include "server/ServerBehaviour.h"

namespace Quorvale::Server {

void ServerBehaviour::Register(lua_State* L)
{
    Behaviour::Register(L, Component::typeName.code);
}

} // namespace Quorvale::Server
