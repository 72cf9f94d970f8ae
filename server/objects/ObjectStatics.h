// The world server's statics of the script type Object: Instantiate, Destroy and the
// find-by-type searches, acting on the scene of the calling behaviour.
#pragma once

#include <lua.h>

namespace Quorvale::Server {

// Registers Object, then merges the statics.
void RegisterServerObjectStatics(lua_State* L);

} // namespace Quorvale::Server
