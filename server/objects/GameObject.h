// GameObject: a node of a world-server scene. It has a name, a tag, a layer, an active
// flag, one Transform (its place in the scene's hierarchy, always its first component)
// and its components in the order they were added. It is its own scene node, and its
// transform's: Object::Cast("SceneNode") answers the game object, whose scene and prefab
// id the scene code reads. A behaviour is no scene node.
//
// Teardown (Dispose, or the destructor) acts once: it leaves the scene's bookkeeping,
// disposes the children (last first), then the components, then drops the transform.
#pragma once

#include "game/core/Object.h"
#include "schema/Id96.h"

#include <lua.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Quorvale::Server {

class GameObject;
class ObjectScene;
class Scene;
class Transform;

// Membership in a scene's list of objects spawned at run time; kept by that scene alone,
// which unlinks every member before it lets go of them.
struct SpawnLink
{
    Scene* list = nullptr; // null: not spawned
    GameObject* next = nullptr;
    GameObject* previous = nullptr;
};

class GameObject final : public Object
{
public:
    static const TypeName typeName; // "GameObject"
    static const TypeName sceneNodeName; // "SceneNode"
    static void Register(lua_State* L);

    // A new object in the scene's environment with its transform, placed under parent
    // (when it holds a transform), else under the scene root's transform when the scene
    // has a root, else without parent (the scene's root object itself). Network ids are
    // set when not 0.
    static std::shared_ptr<GameObject> Create(lua_State* L, const std::shared_ptr<ObjectScene>& scene,
                                              uint32_t networkId, const Id96* id,
                                              const std::shared_ptr<Transform>* parent, bool active,
                                              uint32_t transformNetworkId);
    static std::shared_ptr<GameObject> Check(lua_State* L, int index);

    GameObject(std::shared_ptr<Lua::Environment> environment, const std::shared_ptr<ObjectScene>& scene, const Id96* id,
               bool active);
    ~GameObject() override;

    void Dispose() override;
    void SetProperties(lua_State* L, int32_t count) override;
    void OnUnreferenced() override;
    uint32_t GetMemoryUsage() override;
    void OnOwnerChanged(uint32_t newOwner, uint32_t oldOwner) override;
    Object* Cast(const TypeName& name) override;

    // Attaches a component: it must answer "Component"; a behaviour with a module name
    // registers in the scene. Returns the component.
    std::shared_ptr<Object> AddComponent(lua_State* L, const std::shared_ptr<Object>& component);
    void Destroy();
    bool IsActiveInHierarchy() const;
    void PropagateActive(lua_State* L);
    void SetActive(lua_State* L, bool value);

    // Names and tags are whole texts, embedded zeros included, as scripts compare them.
    void SetName(std::string text) { name = std::move(text); }
    void SetTag(std::string text) { tag = std::move(text); }
    void SetLayer(int32_t value) { layer = value; }
    const std::string& GetName() const { return name; }
    const std::string& GetTag() const { return tag; }
    int32_t GetLayer() const { return layer; }
    bool IsActiveSelf() const { return activeSelf; }

    const std::shared_ptr<Transform>& GetTransform() const { return transform; }
    const std::vector<std::shared_ptr<Object>>& GetComponents() const { return components; }
    std::shared_ptr<ObjectScene> GetScene() const { return scene.lock(); }
    const Id96& GetPrefabId() const { return prefabId; }
    void SetPrefabId(const Id96& id) { prefabId = id; }
    SpawnLink& GetSpawnLink() { return spawnLink; }
    // Spawned at run time: the object, and what lies below it, came with no loaded scene.
    // Its scene marks it as it lists it, and it stays marked once it has left the list.
    void MarkSpawned() { spawned = true; }
    bool WasSpawned() const { return spawned; }
    bool IsTornDown() const { return tornDown; }
    // Set as the object is destroyed: whether it was spawned or lay below a spawned
    // object. An object destroyed with it has no way up past it, and takes this.
    void SetDestroyedInSpawned(bool value) { destroyedInSpawned = value; }
    bool WasDestroyedInSpawned() const { return destroyedInSpawned; }
    // The networked objects below a spawned object destroyed while it lives: a newcomer
    // spawns it whole and then learns of them. They go with the object.
    std::vector<uint32_t>& GetDestroyedBelow() { return destroyedBelow; }
    const std::vector<uint32_t>& GetDestroyedBelow() const { return destroyedBelow; }

    // Component lookups, in list order; a match is of the type or derives from it.
    std::shared_ptr<Object> FindComponentByTypeName(const TypeName& type) const;
    std::shared_ptr<Object> FindComponent(const Type* type) const;
    std::vector<std::shared_ptr<Object>> GetComponents(const Type* type) const;
    // includeInactive is passed down the walks but selects nothing: inactive objects are
    // searched like active ones.
    std::shared_ptr<Object> FindComponentInChildren(const Type* type, bool includeInactive) const;
    std::shared_ptr<Object> FindComponentInParent(const Type* type, bool includeInactive) const;
    std::vector<std::shared_ptr<Object>> GetComponentsInChildren(const Type* type, bool includeInactive) const;
    std::vector<std::shared_ptr<Object>> GetComponentsInParent(const Type* type, bool includeInactive) const;
    int32_t IndexOfComponent(const std::shared_ptr<Object>& component) const;

    // Visits root and every object below it, each before its children, siblings in
    // order, as the hierarchy stands when the walk reaches them.
    static void ForEachInHierarchy(const std::shared_ptr<GameObject>& root,
                                   const std::function<void(GameObject&)>& visit);

    // Depth-first searches from root, the object before its children.
    static std::shared_ptr<GameObject> FindByName(const std::shared_ptr<GameObject>& root, const std::string& text);
    static std::shared_ptr<GameObject> FindByTag(const std::shared_ptr<GameObject>& root, const std::string& text);
    static void CollectByTag(lua_State* L, const std::shared_ptr<GameObject>& root, const std::string& text,
                             int32_t& counter);

private:
    // The two halves of one object's teardown, before and after its children's: false
    // when it was torn down already or is not attached.
    bool BeginTeardown();
    void EndTeardown();

    SpawnLink spawnLink;
    std::vector<std::shared_ptr<Object>> components;
    std::shared_ptr<Transform> transform;
    std::string name;
    std::string tag;
    int32_t layer = 0;
    std::weak_ptr<ObjectScene> scene;
    Id96 prefabId;
    bool activeSelf;
    // Set when teardown starts, so that it acts once even when it re-enters.
    bool tornDown = false;
    bool spawned = false;
    bool destroyedInSpawned = false;
    std::vector<uint32_t> destroyedBelow;
};

// Makes a component of class T in the game object's environment, attaches it (its part
// knows the component first, so that the game object can take it) and gives it its
// network id (0 leaves it not networked).
template <class T>
std::shared_ptr<T> AttachComponent(lua_State* L, const std::shared_ptr<GameObject>& gameObject, uint32_t networkId)
{
    auto component = std::make_shared<T>(gameObject->GetEnvironment());
    component->GetComponentPart().SetSelf(component);
    gameObject->AddComponent(L, component);
    component->SetNetworkId(networkId);
    return component;
}

// The scene node of an object: itself for a game object, its game object for a
// transform; null for anything else (behaviours included).
GameObject* SceneNodeOf(Object& object);

// The first component of root's hierarchy whose type is or derives from type: root's own
// components first, then each child's subtree in child order.
std::shared_ptr<Object> FindComponentInHierarchy(const std::shared_ptr<GameObject>& root, const Type* type);

} // namespace Quorvale::Server
