// The serialized field values a prefab or asset chunk gives a script instance: kept in
// the registry until the instance's script runs, then handed to its sandbox as the
// globals "__export0", "__export1", ... in table order.
#pragma once

#include <lua.h>

#include <cstdint>

namespace Quorvale {
class Object;
class ObjectEnvironment;
} // namespace Quorvale

namespace Quorvale::Server {

// Consumes the reference (0: none, nothing is exported) and exports t[1] .. t[#t];
// stackMessage names the caller when the table is too long for the stack.
void ExportSerializedFields(lua_State* L, ObjectEnvironment& environment, int32_t& propertiesRef,
                            const char* stackMessage);

// Lets go of fields that never ran (the instance is disposed first); nothing once the
// VM is gone.
void ReleaseSerializedFields(const Object& owner, int32_t& propertiesRef);

} // namespace Quorvale::Server
