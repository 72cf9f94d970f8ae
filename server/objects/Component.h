// Components: the native objects that belong to one game object (the transform, script
// behaviours, characters, anchors). Each carries a ComponentPart that links it to its
// game object, and answers the "Component" interface query (Object::Cast) so that a game
// object can attach it. The script type "Component" forwards its members to the game
// object, so a script reaches its object's name or other components through any of them.
#pragma once

#include "game/core/Object.h"

#include <lua.h>

#include <memory>

namespace Quorvale {

namespace Server {
class GameObject;
}

// Weak both ways: a component never keeps its game object alive.
struct ComponentPart
{
    std::weak_ptr<Server::GameObject> gameObject;
    std::weak_ptr<Object> self;

    void Init();
    void SetGameObject(const std::shared_ptr<Server::GameObject>& object);
    void SetSelf(const std::shared_ptr<Object>& component);
    void Release();
};

// The mixin every server component class derives from beside its Object base.
// Object::Cast(Component::typeName) answers the component object itself; PartOf then
// reaches its part (Cast returns an Object, the part is not one).
class Component
{
public:
    static const TypeName typeName; // "Component"
    static void Register(lua_State* L);

    // The part of an object that answers the "Component" interface, or null.
    static ComponentPart* PartOf(Object& object);

    // The interfaces a component answers beside its own classes: itself for
    // "Component" and, when forwardSceneNode is set, its game object's scene node for
    // "SceneNode". Null for any other name: the class then asks its Object base.
    static Object* CastInterface(Object& component, const Server::GameObject* gameObject, const TypeName& name,
                                 bool forwardSceneNode);

    ComponentPart& GetComponentPart() { return componentPart; }
    std::shared_ptr<Server::GameObject> GetGameObject() const { return componentPart.gameObject.lock(); }

protected:
    Component() = default;
    ~Component() = default;

    ComponentPart componentPart;
};

// The system's message: no quote after nil.
inline constexpr const char* kExpectedInterfaceGotNil = "expected interface '%s', got 'nil";

} // namespace Quorvale
