// STUB: replaced by the object-tree work.
#include "server/GameServer.h"

#include <lualib.h>

namespace Quorvale::Server {

void GameServer::ResolveModule(lua_State* L, const char* name)
{
    luaL_error(L, "module '%s' is not registered in the scene or world", name);
}

} // namespace Quorvale::Server
