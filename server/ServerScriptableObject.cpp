// STUB: replaced by the object-tree work.
#include "server/ServerScriptableObject.h"

#include "script/VM.h"

namespace Quorvale::Server {

const TypeName ServerScriptableObject::typeName("ServerScriptableObject");

// Registers ServerScriptableObject with ScriptableObject's code as its base, and with no methods,
// getters or setters of its own.
void ServerScriptableObject::Register(lua_State* L)
{
    TypeDescriptor descriptor{};
    descriptor.name = typeName.name.c_str();
    descriptor.baseCode = ScriptableObject::typeName.code;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

} // namespace Quorvale::Server
