// STUB: replaced by the object-tree work.
#include "server/Transform.h"

#include "script/VM.h"
#include "server/GameObject.h"

namespace Quorvale::Server {

const TypeName Transform::typeName("Transform");

// Registers Transform with Component's code as its base, and with no methods, getters or setters
// of its own.
void Transform::Register(lua_State* L)
{
    TypeDescriptor descriptor{};
    descriptor.name = typeName.name.c_str();
    descriptor.baseCode = Component::typeName.code;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

} // namespace Quorvale::Server
