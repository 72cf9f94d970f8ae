// TableShape: a table's slots read in the order lua_next and lua_rawiter take them, the
// array part first, then the hash nodes; a slot with a nil value is no entry.
#include "script/TableShape.h"

#include "lapi.h"
#include "lobject.h"
#include "lstate.h"
#include "ltable.h"

namespace Quorvale::Lua {

TableShape ReadTableShape(lua_State* L, int index, int limit)
{
    const LuaTable* table = hvalue(luaA_toobject(L, index));
    TableShape shape;
    for (int i = 0; i < table->sizearray; ++i)
    {
        if (ttisnil(&table->array[i]))
            continue;
        if (shape.count++ == limit)
            return shape;
        // Array slot i holds key i + 1, so the keys run on while no slot is empty.
        if (i + 1 != shape.count)
            shape.sequence = false;
    }
    for (int i = 0; i < sizenode(table); ++i)
    {
        const LuaNode* node = gnode(table, i);
        if (ttisnil(gval(node)))
            continue;
        if (shape.count++ == limit)
            return shape;
        if (shape.sequence && !(ttisnumber(gkey(node)) && nvalue(gkey(node)) == double(shape.count)))
            shape.sequence = false;
    }
    return shape;
}

} // namespace Quorvale::Lua
