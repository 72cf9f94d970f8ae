// Component: the part that links a component to its game object, and the script type.
#include "server/Component.h"

#include "script/VM.h"
#include "server/GameObject.h"

namespace Quorvale {

const TypeName Component::typeName("Component");

// Release calls this too, so a released part links to no game object and no component.
void ComponentPart::Init()
{
    gameObject.reset();
    self.reset();
}

void ComponentPart::SetGameObject(const std::shared_ptr<Server::GameObject>& object)
{
    gameObject = object;
}

void ComponentPart::SetSelf(const std::shared_ptr<Object>& component)
{
    self = component;
}

void ComponentPart::Release()
{
    Init();
}

// Returns null unless the object answers Cast for the Component type name and is a Component in
// C++ as well; otherwise returns the part embedded in it.
ComponentPart* Component::PartOf(Object& object)
{
    Object* answer = object.Cast(typeName);
    auto* component = answer != nullptr ? dynamic_cast<Component*>(answer) : nullptr;
    return component != nullptr ? &component->componentPart : nullptr;
}

// Registers the script type under its own name with Object as its base, found by the base's type
// code.
void Component::Register(lua_State* L)
{
    TypeDescriptor descriptor{};
    descriptor.name = typeName.name.c_str();
    descriptor.baseCode = Object::typeName.code;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

} // namespace Quorvale
