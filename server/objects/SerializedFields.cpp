// Serialized fields: from the registry into a sandbox's export globals.
#include "server/objects/SerializedFields.h"

#include "game/core/Object.h"
#include "game/core/ObjectEnvironment.h"
#include "script/VM.h"

#include <lualib.h>

#include <utility>

namespace Quorvale::Server {

void ExportSerializedFields(lua_State* L, ObjectEnvironment& environment, int32_t& propertiesRef,
                            const char* stackMessage)
{
    int32_t count = 0;
    if (propertiesRef != 0)
    {
        // The reference is cleared in the caller before anything can raise, so it is consumed
        // exactly once. It is unreferenced as soon as its value is on the stack, since the stack
        // copy keeps the table alive.
        int32_t ref = std::exchange(propertiesRef, 0);
        lua_checkstack(L, 2);
        Lua::PushRef(L, ref);
        Lua::VM::FromState(L).Unref(ref);
        // A value that is not a table counts as empty, so SetExports receives zero values.
        count = lua_istable(L, -1) ? int32_t(lua_objlen(L, -1)) : 0;
        luaL_checkstack(L, count, stackMessage);
        // Pushes t[1] to t[count] in order, then drops the table so exactly count values sit on
        // top for SetExports. For a table {a, b}, the stack ends as a, b.
        int table = lua_gettop(L);
        for (int32_t i = 1; i <= count; ++i)
        {
            lua_pushinteger(L, i);
            lua_gettable(L, table);
        }
        lua_remove(L, table);
    }
    environment.SetExports(L, count);
}

void ReleaseSerializedFields(const Object& owner, int32_t& propertiesRef)
{
    // Zeroing first makes a second call, or a call after ExportSerializedFields consumed the
    // reference, return here with nothing to release.
    int32_t ref = std::exchange(propertiesRef, 0);
    if (ref == 0)
        return;
    if (const std::shared_ptr<Lua::Environment>& environment = owner.GetCreationEnvironment())
        if (Lua::VM* vm = environment->GetVM())
            vm->Unref(ref);
}

} // namespace Quorvale::Server
