// The game core's script types that the world server and the client both register when
// they set up scripting. LuaBehaviour is not among them: each side gives it its own base.
#pragma once

#include <lua.h>

namespace Quorvale {

void RegisterGameCoreTypes(lua_State* L);

} // namespace Quorvale
