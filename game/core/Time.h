// Time: the static-only script type through which scripts read the game's time block.
#pragma once

#include <lua.h>

namespace Quorvale {

void RegisterTimeType(lua_State* L);

} // namespace Quorvale
