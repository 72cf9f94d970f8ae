// STUB: replaced by the object-tree work.
#include "server/GameObject.h"

#include "script/VM.h"
#include "server/Component.h"

#include <lualib.h>
#include "server/Transform.h"

namespace Quorvale::Server {

const TypeName GameObject::typeName("GameObject");

// Registers the script type by name with Object as its base, as Component does.
void GameObject::Register(lua_State* L)
{
    TypeDescriptor descriptor{};
    descriptor.name = typeName.name.c_str();
    descriptor.baseCode = Object::typeName.code;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

const TypeName GameObject::sceneNodeName("SceneNode");

// The prefab id is copied only when an id is given; with null, prefabId keeps its default.
GameObject::GameObject(std::shared_ptr<Lua::Environment> environment, const std::shared_ptr<Scene>& owner, const Id96* id,
                       bool active)
    : Object(std::move(environment), typeName, nullptr, 0)
    , scene(owner)
    , activeSelf(active)
{
    if (id != nullptr)
        prefabId = *id;
}

GameObject::~GameObject() = default;
void GameObject::Dispose() { Object::Dispose(); }
void GameObject::SetProperties(lua_State*, int32_t) {}
void GameObject::OnUnreferenced() {}
// A fixed estimate, however many components are attached.
uint32_t GameObject::GetMemoryUsage() { return 256; }
void GameObject::OnOwnerChanged(uint32_t, uint32_t) {}
Object* GameObject::Cast(const TypeName& name) { return Object::Cast(name); }

// STUB (avatars): enough of attaching for the character and anchor components.
std::shared_ptr<Object> GameObject::AddComponent(lua_State* L, const std::shared_ptr<Object>& component)
{
    // A null component, or one that is not a Component, raises a Lua error naming the Component
    // type. luaL_error does not return, so part is non-null past this check.
    ComponentPart* part = component ? Component::PartOf(*component) : nullptr;
    if (part == nullptr)
        luaL_error(L, kExpectedInterfaceGotNil, Component::typeName.name.c_str());
    // shared_from_this needs this game object to be held by a shared_ptr already. The part takes
    // the game object as its owner.
    part->SetGameObject(std::static_pointer_cast<GameObject>(shared_from_this()));
    // No duplicate check: adding the same component twice lists it twice.
    components.push_back(component);
    return component;
}

} // namespace Quorvale::Server
