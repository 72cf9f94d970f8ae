// Component: the part that links a component to its game object, and the script type
// whose members forward to that game object.
#include "server/objects/Component.h"

#include "game/core/Game.h"
#include "game/core/ObjectChecks.h"
#include "game/core/ObjectRegistry.h"
#include "script/VM.h"
#include "server/objects/GameObject.h"
#include "server/objects/Transform.h"

#include <lualib.h>

#include <string>

namespace Quorvale {

// The interface name: Cast answers it with the component itself, PartOf asks for it, and Register
// gives its text to the script type.
const TypeName Component::typeName("Component");

// Clearing both weak links makes the part read as detached, so every script member below then
// answers nil for this component.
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

// Release and Init do the same thing: a released part can be linked again by SetGameObject and
// SetSelf.
void ComponentPart::Release()
{
    Init();
}

// Codes are compared, not strings. For example, a Cast for "SceneNode" with forwardSceneNode set
// goes to GameObject::Cast, which answers the game object itself, or null when there is no game
// object; the const_cast is there because that Cast is not const.
Object* Component::CastInterface(Object& component, const Server::GameObject* gameObject, const TypeName& name,
                                 bool forwardSceneNode)
{
    if (name.code == typeName.code)
        return &component;
    if (forwardSceneNode && name.code == Server::GameObject::sceneNodeName.code)
        return gameObject != nullptr ? const_cast<Server::GameObject*>(gameObject)->Cast(name) : nullptr;
    return nullptr;
}

// Cast returns an Object, and the dynamic_cast crosses over to the Component mixin beside it. The
// result is null when nothing answers the interface or the answer is no Component.
ComponentPart* Component::PartOf(Object& object)
{
    Object* answer = object.Cast(typeName);
    auto* component = answer != nullptr ? dynamic_cast<Component*>(answer) : nullptr;
    return component != nullptr ? &component->componentPart : nullptr;
}

namespace {

using Server::GameObject;

// The members read their further arguments first, then take the component part. A
// component whose game object is gone or torn down answers nil (-1 for its index, false
// for CompareTag) and ignores the setters.
struct Target
{
    // Keeps the component alive while the member runs, since argument 1 may be its only other
    // reference.
    std::shared_ptr<Object> component;
    // Null when the game object is gone, detached or torn down.
    std::shared_ptr<GameObject> gameObject;
};

// luaL_error does not return, so a null part never reaches the lock below; a non-component
// argument 1 raises the interface error.
Target CheckComponent(lua_State* L)
{
    std::shared_ptr<Object> component = CheckObject(L, 1);
    ComponentPart* part = Component::PartOf(*component);
    if (part == nullptr)
        luaL_error(L, kExpectedInterfaceGotNil, Component::typeName.name.c_str());
    std::shared_ptr<GameObject> object = part->gameObject.lock();
    // EndTeardown drops the transform, so an object caught mid-teardown has none and counts as
    // gone here.
    if (object && (!object->IsAttached() || !object->GetTransform()))
        object.reset();
    return Target{std::move(component), std::move(object)};
}

std::string CheckText(lua_State* L, int index)
{
    // Keeps embedded zeros, so CompareTag compares byte for byte.
    size_t length = 0;
    const char* text = luaL_checklstring(L, index, &length);
    return std::string(text, length);
}

int PushList(lua_State* L, const std::vector<std::shared_ptr<Object>>& list)
{
    // Pushes the whole list as one Lua value through the game's registry.
    Game::Of(L).GetRegistry()->PushObjectList(L, list);
    return 1;
}

int GetGameObject(lua_State* L)
{
    PushObjectOrNil(L, CheckComponent(L).gameObject);
    return 1;
}

int GetName(lua_State* L)
{
    Target target = CheckComponent(L);
    if (!target.gameObject)
        lua_pushnil(L);
    else
        lua_pushlstring(L, target.gameObject->GetName().data(), target.gameObject->GetName().size());
    return 1;
}

int GetTag(lua_State* L)
{
    Target target = CheckComponent(L);
    if (!target.gameObject)
        lua_pushnil(L);
    else
        lua_pushlstring(L, target.gameObject->GetTag().data(), target.gameObject->GetTag().size());
    return 1;
}

int GetTransform(lua_State* L)
{
    Target target = CheckComponent(L);
    std::shared_ptr<Object> transform;
    if (target.gameObject)
        transform = target.gameObject->GetTransform();
    PushObjectOrNil(L, transform);
    return 1;
}

int SetName(lua_State* L)
{
    // Checking argument 1 before the text keeps the errors in argument order: self first, then the
    // text, then the interface.
    CheckObject(L, 1);
    std::string text = CheckText(L, 2);
    if (Target target = CheckComponent(L); target.gameObject)
        target.gameObject->SetName(text);
    return 0;
}

int SetTag(lua_State* L)
{
    CheckObject(L, 1);
    std::string text = CheckText(L, 2);
    if (Target target = CheckComponent(L); target.gameObject)
        target.gameObject->SetTag(text);
    return 0;
}

// A component whose game object is gone answers false, even for an empty tag.
int CompareTag(lua_State* L)
{
    CheckObject(L, 1);
    std::string text = CheckText(L, 2);
    Target target = CheckComponent(L);
    // For example, with the object's tag "Enemy", CompareTag("Enemy") is true and
    // CompareTag("enemy") is false.
    lua_pushboolean(L, target.gameObject && target.gameObject->GetTag() == text);
    return 1;
}

int GetComponent(lua_State* L)
{
    CheckObject(L, 1);
    Type* type = Lua::CheckTypeTable(L, 2);
    Target target = CheckComponent(L);
    PushObjectOrNil(L, target.gameObject ? target.gameObject->FindComponent(type) : nullptr);
    return 1;
}

int GetComponents(lua_State* L)
{
    CheckObject(L, 1);
    Type* type = Lua::CheckTypeTable(L, 2);
    Target target = CheckComponent(L);
    if (!target.gameObject)
    {
        lua_pushnil(L);
        return 1;
    }
    return PushList(L, target.gameObject->GetComponents(type));
}

// The member pointer lets both single-result searches share this body. includeInactive (argument
// 3, false when absent) is passed through unchanged.
template <std::shared_ptr<Object> (GameObject::*Find)(const Type*, bool) const> int FindOne(lua_State* L)
{
    CheckObject(L, 1);
    Type* type = Lua::CheckTypeTable(L, 2);
    bool includeInactive = luaL_optboolean(L, 3, false) != 0;
    Target target = CheckComponent(L);
    PushObjectOrNil(L, target.gameObject ? ((*target.gameObject).*Find)(type, includeInactive) : nullptr);
    return 1;
}

// The list twin of FindOne: a gone object answers nil rather than an empty list.
template <std::vector<std::shared_ptr<Object>> (GameObject::*Collect)(const Type*, bool) const>
int FindAll(lua_State* L)
{
    CheckObject(L, 1);
    Type* type = Lua::CheckTypeTable(L, 2);
    bool includeInactive = luaL_optboolean(L, 3, false) != 0;
    Target target = CheckComponent(L);
    if (!target.gameObject)
    {
        lua_pushnil(L);
        return 1;
    }
    return PushList(L, ((*target.gameObject).*Collect)(type, includeInactive));
}

int GetComponentIndex(lua_State* L)
{
    Target target = CheckComponent(L);
    // The index counts from zero in the object's component list. For example, the first attached
    // component answers 0, and a component missing from the list, or whose object is gone, answers
    // -1.
    lua_pushnumber(L, target.gameObject ? target.gameObject->IndexOfComponent(target.component) : -1);
    return 1;
}

// Each table ends with a null entry, which marks where RegisterType stops reading.
const TypeMember getters[] = {
    {"gameObject", GetGameObject},
    {"name", GetName},
    {"tag", GetTag},
    {"transform", GetTransform},
    {nullptr, nullptr},
};

const TypeMember setters[] = {
    {"name", SetName},
    {"tag", SetTag},
    {nullptr, nullptr},
};

const TypeMember methods[] = {
    {"CompareTag", CompareTag},
    {"GetComponent", GetComponent},
    {"GetComponents", GetComponents},
    {"GetComponentInChildren", FindOne<&GameObject::FindComponentInChildren>},
    {"GetComponentInParent", FindOne<&GameObject::FindComponentInParent>},
    {"GetComponentsInChildren", FindAll<&GameObject::GetComponentsInChildren>},
    {"GetComponentsInParent", FindAll<&GameObject::GetComponentsInParent>},
    {"GetComponentIndex", GetComponentIndex},
    {nullptr, nullptr},
};

} // namespace

// The descriptor points at the static tables above, which live as long as the program.
void Component::Register(lua_State* L)
{
    TypeDescriptor descriptor{};
    descriptor.name = typeName.name.c_str();
    // Object is named as the base, so the script type is registered as a kind of Object.
    descriptor.baseCode = Object::typeName.code;
    descriptor.getters = getters;
    descriptor.setters = setters;
    descriptor.methods = methods;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

} // namespace Quorvale
