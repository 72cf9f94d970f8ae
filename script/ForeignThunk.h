// The thunk every script-visible function of a host (Foreign) type is reached through.
#pragma once

#include <lua.h>

#include <string>

namespace Quorvale::Lua {

// Pushes the entry __foreign holds for a host function: the thunk calls the function
// itself, and a script that calls the entry directly gets its error as the thunk would.
void PushForeignEntry(lua_State* L, lua_CFunction function, const char* memberName);

// Pushes the thunk of the host function stored under key in the __foreign table at index
// foreignTable. A call runs the host function, unwinds the script when it reported an
// error, and gives back its results as unpack({results}) would.
void PushForeignThunk(lua_State* L, int foreignTable, const std::string& key, const char* memberName);

} // namespace Quorvale::Lua
