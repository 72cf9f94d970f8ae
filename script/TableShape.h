// TableShape: what a walk of a table would find, read from its slots in place: how many
// entries it has and whether their keys run 1, 2, 3, ... in walk order. Nothing is
// pushed and no value is visited, so a writer can size and frame a table before it
// looks at any of its values.
#pragma once

#include <lua.h>

namespace Quorvale::Lua {

struct TableShape
{
    // The entries a walk visits; counting stops at limit + 1.
    int count = 0;
    // Whether the k-th entry of the walk has the number key k, for every k.
    bool sequence = true;
};

// The table at index, which must be a table, in lua_next's order.
TableShape ReadTableShape(lua_State* L, int index, int limit);

} // namespace Quorvale::Lua
