// The read-only enum tables the back-end services publish as Lua globals: an error enum
// maps both ways, so that a script can print the name of an error it received; a table of
// request values (HTTPMethod) maps from name to number only.
#pragma once

#include <lua.h>

#include <span>

namespace Quorvale::Server::RPC {

// Numbers the names from 0 in the order given and stores the table, read-only, as the
// global name: table[name] = number and, two-way only, table[number] = name.
void RegisterTwoWayEnum(lua_State* L, const char* name, std::span<const char* const> names);
void RegisterOneWayEnum(lua_State* L, const char* name, std::span<const char* const> names);

} // namespace Quorvale::Server::RPC
