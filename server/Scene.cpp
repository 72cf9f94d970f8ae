// STUB: replaced by the object-tree work.
#include "server/Scene.h"

#include "script/VM.h"

namespace Quorvale::Server {

const TypeName Scene::typeName("Scene");

void Scene::Register(lua_State* L)
{
    TypeDescriptor descriptor{};
    descriptor.name = typeName.name.c_str();
    descriptor.baseCode = Object::typeName.code;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

} // namespace Quorvale::Server
