// Game objects: creation with their transform, components and their lookups, activity,
// teardown, the name and tag searches and the script type GameObject.
#include "server/objects/GameObject.h"

#include "game/core/Behaviour.h"
#include "game/core/Game.h"
#include "game/core/ObjectChecks.h"
#include "game/core/ObjectRegistry.h"
#include "game/core/ServerSide.h"
#include "script/Environment.h"
#include "script/VM.h"
#include "server/objects/ObjectHost.h"
#include "server/objects/ObjectScene.h"
#include "server/objects/ReleaseScope.h"
#include "server/objects/ServerBehaviour.h"
#include "server/objects/Transform.h"

#include <lualib.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace Quorvale::Server {

const TypeName GameObject::typeName("GameObject");
const TypeName GameObject::sceneNodeName("SceneNode");

namespace {

bool Matches(const std::shared_ptr<Object>& component, const Type* type)
{
    return component && Type::IsSubtypeOf(component->GetType(), type);
}

// The game object of a transform's parent, when that parent is not top-level: upward
// walks stop before the scene's root object and the objects directly under it.
std::shared_ptr<GameObject> InnerParentOf(const GameObject& object)
{
    const std::shared_ptr<Transform>& transform = object.GetTransform();
    std::shared_ptr<Transform> parent = transform ? transform->GetParent() : nullptr;
    if (!parent || parent->IsRoot())
        return nullptr;
    return parent->GetOwner();
}

// The game objects of a transform's children, in sibling order (a snapshot: the walks
// may run scripts that change the hierarchy).
std::vector<std::shared_ptr<GameObject>> ChildObjects(const GameObject& object)
{
    std::vector<std::shared_ptr<GameObject>> list;
    if (const std::shared_ptr<Transform>& transform = object.GetTransform())
    {
        list.reserve(transform->GetChildren().size());
        for (const std::shared_ptr<Transform>& child : transform->GetChildren())
            if (child && child->GetOwner())
                list.push_back(child->GetOwner());
    }
    return list;
}

// Visits every object below root, each before its children and siblings in order, until
// visit returns true; whether it did. The walk keeps a stack of its own: a hierarchy may be
// as deep as kMaxHierarchyDepth, too deep for a native frame per level on a small stack.
template <class Visit> bool VisitBelow(const GameObject& root, Visit&& visit)
{
    std::vector<std::shared_ptr<GameObject>> pending = ChildObjects(root);
    std::reverse(pending.begin(), pending.end());
    while (!pending.empty())
    {
        std::shared_ptr<GameObject> object = std::move(pending.back());
        pending.pop_back();
        if (visit(object))
            return true;
        std::vector<std::shared_ptr<GameObject>> children = ChildObjects(*object);
        pending.insert(pending.end(), std::make_move_iterator(children.rbegin()),
                       std::make_move_iterator(children.rend()));
    }
    return false;
}

// The first component of the type on root or below it.
std::shared_ptr<Object> FindComponentFrom(const GameObject& root, const Type* type)
{
    std::shared_ptr<Object> found = root.FindComponent(type);
    if (!found)
        VisitBelow(root, [&](const std::shared_ptr<GameObject>& object) {
            found = object->FindComponent(type);
            return found != nullptr;
        });
    return found;
}

// The first object from root down whose field (name or tag) is text.
std::shared_ptr<GameObject> FindFrom(const std::shared_ptr<GameObject>& root,
                                     const std::string& (GameObject::*field)() const, const std::string& text)
{
    if (!root || ((*root).*field)() == text)
        return root;
    std::shared_ptr<GameObject> found;
    VisitBelow(*root, [&](const std::shared_ptr<GameObject>& object) {
        if (((*object).*field)() != text)
            return false;
        found = object;
        return true;
    });
    return found;
}

} // namespace

GameObject::GameObject(std::shared_ptr<Lua::Environment> environment, const std::shared_ptr<ObjectScene>& owner,
                       const Id96* id, bool active)
    : Object(std::move(environment), typeName, nullptr, 0)
    , scene(owner)
    , activeSelf(active)
{
    if (id != nullptr)
        prefabId = *id;
}

// Only an attached object has anything to tear down. The collector never drops the last
// reference to an attached object (the registry keeps it until its safe point), and once
// the game is torn down every object is detached, so this never runs inside the
// collector.
GameObject::~GameObject()
{
    // A destructor runs no script: the characters torn down here are released.
    ReleaseScope release;
    Destroy();
}

std::shared_ptr<GameObject> GameObject::Create(lua_State* L, const std::shared_ptr<ObjectScene>& scene,
                                               uint32_t networkId, const Id96* id,
                                               const std::shared_ptr<Transform>* parent, bool active,
                                               uint32_t transformNetworkId)
{
    // An object whose scene is gone still needs a game to live in: its parent's, else
    // the VM's own.
    std::shared_ptr<Lua::Environment> environment;
    if (scene)
        environment = scene->AsObject()->GetCreationEnvironment();
    else if (parent != nullptr && *parent)
        environment = (*parent)->GetCreationEnvironment();
    if (!environment)
        environment = Lua::VM::FromState(L).RootEnvironment();

    auto object = std::make_shared<GameObject>(environment, scene, id, active);
    object->transform = Transform::Create(L, object);
    if (parent != nullptr && *parent)
        object->transform->SetParent(*parent);
    else if (scene && scene->GetRoot() && scene->GetRoot()->GetTransform())
        object->transform->SetParent(scene->GetRoot()->GetTransform());
    object->SetNetworkId(networkId);
    object->transform->SetNetworkId(transformNetworkId);
    return object;
}

std::shared_ptr<GameObject> GameObject::Check(lua_State* L, int index)
{
    return CheckObjectOf<GameObject>(L, index);
}

void GameObject::Dispose()
{
    Destroy();
    Object::Dispose();
}

void GameObject::SetProperties(lua_State*, int32_t) {}

void GameObject::OnUnreferenced() {}

void GameObject::OnOwnerChanged(uint32_t, uint32_t) {}

uint32_t GameObject::GetMemoryUsage()
{
    uint32_t total = uint32_t(256 + name.size() + tag.size() + 16 * components.size() + 4 * destroyedBelow.size());
    const std::shared_ptr<ObjectRegistry>& registry = GetRegistry();
    if (!registry)
        return total;
    for (const std::shared_ptr<Object>& component : components)
        if (component && !registry->IsReferenced(component.get()))
            total += component->GetMemoryUsage();
    return total;
}

Object* GameObject::Cast(const TypeName& name)
{
    if (name.code == sceneNodeName.code)
        return this;
    return Object::Cast(name);
}

std::shared_ptr<Object> GameObject::AddComponent(lua_State* L, const std::shared_ptr<Object>& component)
{
    ComponentPart* part = component ? Component::PartOf(*component) : nullptr;
    if (part == nullptr)
        luaL_error(L, kExpectedInterfaceGotNil, Component::typeName.name.c_str());
    part->SetGameObject(std::static_pointer_cast<GameObject>(shared_from_this()));
    if (auto behaviour = std::dynamic_pointer_cast<ServerBehaviour>(component))
    {
        std::shared_ptr<ObjectScene> owner = scene.lock();
        if (!behaviour->GetModuleName().empty() && owner)
            owner->RegisterModule(L, behaviour);
    }
    components.push_back(component);
    return component;
}

// The subtree is walked with a stack of its own, so that a deep tree costs no more native
// stack than a flat one: each object leaves the scene's bookkeeping on the way down, and
// lets go of its components and its transform on the way up, after its children.
void GameObject::Destroy()
{
    // Disposing the transform lets go of its owning reference to this object; in the
    // destructor's path there is no owner left to keep.
    std::shared_ptr<Object> keepAlive = weak_from_this().lock();
    if (!BeginTeardown())
        return;
    struct Level
    {
        GameObject* object;
        std::shared_ptr<GameObject> held; // null for the object Destroy was called on
        std::vector<std::shared_ptr<GameObject>> children; // taken from the back: last first
    };
    std::vector<Level> levels;
    levels.push_back({this, nullptr, ChildObjects(*this)});
    while (!levels.empty())
    {
        Level& level = levels.back();
        if (level.children.empty())
        {
            Level done = std::move(level);
            levels.pop_back();
            done.object->EndTeardown();
            if (done.held)
                done.held->Object::Dispose();
            continue;
        }
        std::shared_ptr<GameObject> child = std::move(level.children.back());
        level.children.pop_back();
        if (!child->BeginTeardown())
        {
            child->Dispose();
            continue;
        }
        std::vector<std::shared_ptr<GameObject>> below = ChildObjects(*child);
        levels.push_back({child.get(), std::move(child), std::move(below)});
    }
}

bool GameObject::BeginTeardown()
{
    if (tornDown || !IsAttached())
        return false;
    tornDown = true;
    std::shared_ptr<ObjectScene> owner = scene.lock();
    if (owner && owner->GetRoot())
        owner->OnObjectDestroyed(*this);
    return true;
}

void GameObject::EndTeardown()
{
    std::vector<std::shared_ptr<Object>> list = std::move(components);
    components.clear();
    for (const std::shared_ptr<Object>& component : list)
        if (component)
            component->Dispose();
    list.clear();

    // A destroyed object leaves its parent, so no hierarchy keeps a dead child.
    if (std::shared_ptr<Transform> own = std::move(transform))
    {
        own->DetachFromParent();
        own->Dispose();
    }
    transform.reset();
}

// Activity is walked with loops rather than recursion: its walks run scripts at every
// level (an OnEnable may turn the tree over again), so a deep tree must cost no more
// native stack per turn than a flat one.
bool GameObject::IsActiveInHierarchy() const
{
    if (!activeSelf)
        return false;
    for (std::shared_ptr<GameObject> above = InnerParentOf(*this); above; above = InnerParentOf(*above))
        if (!above->activeSelf)
            return false;
    return true;
}

// The object's behaviours hear of the change first, then its active children, each
// subtree before the next sibling, as the children are when the walk reaches them.
void GameObject::PropagateActive(lua_State* L)
{
    // The children of each object on the way down that are still to visit, last first.
    std::vector<std::vector<std::shared_ptr<GameObject>>> pending;
    std::shared_ptr<GameObject> reached; // alive while its scripts run
    for (GameObject* object = this; object != nullptr;)
    {
        std::vector<std::shared_ptr<Object>> list = object->components;
        for (const std::shared_ptr<Object>& component : list)
            if (auto behaviour = std::dynamic_pointer_cast<ServerBehaviour>(component))
                behaviour->OnGameObjectActiveChanged(L);
        std::vector<std::shared_ptr<GameObject>> children = ChildObjects(*object);
        pending.emplace_back(children.rbegin(), children.rend());
        object = nullptr;
        while (object == nullptr && !pending.empty())
        {
            std::vector<std::shared_ptr<GameObject>>& siblings = pending.back();
            if (siblings.empty())
            {
                pending.pop_back();
                continue;
            }
            std::shared_ptr<GameObject> next = std::move(siblings.back());
            siblings.pop_back();
            if (next->activeSelf)
            {
                reached = std::move(next);
                object = reached.get();
            }
        }
    }
}

void GameObject::SetActive(lua_State* L, bool value)
{
    if (value == activeSelf)
        return;
    activeSelf = value;
    PropagateActive(L);
}

std::shared_ptr<Object> GameObject::FindComponentByTypeName(const TypeName& type) const
{
    for (const std::shared_ptr<Object>& component : components)
        if (component && Type::IsA(component->GetType(), type))
            return component;
    return nullptr;
}

std::shared_ptr<Object> GameObject::FindComponent(const Type* type) const
{
    for (const std::shared_ptr<Object>& component : components)
        if (Matches(component, type))
            return component;
    return nullptr;
}

std::vector<std::shared_ptr<Object>> GameObject::GetComponents(const Type* type) const
{
    std::vector<std::shared_ptr<Object>> list;
    for (const std::shared_ptr<Object>& component : components)
        if (Matches(component, type))
            list.push_back(component);
    return list;
}

std::shared_ptr<Object> GameObject::FindComponentInChildren(const Type* type, bool includeInactive) const
{
    (void)includeInactive;
    return FindComponentFrom(*this, type);
}

std::shared_ptr<Object> GameObject::FindComponentInParent(const Type* type, bool includeInactive) const
{
    if (std::shared_ptr<Object> own = FindComponent(type))
        return own;
    for (std::shared_ptr<GameObject> parent = InnerParentOf(*this); parent; parent = InnerParentOf(*parent))
        if (std::shared_ptr<Object> found = parent->FindComponent(type))
            return found;
    (void)includeInactive;
    return nullptr;
}

std::vector<std::shared_ptr<Object>> GameObject::GetComponentsInChildren(const Type* type, bool includeInactive) const
{
    std::vector<std::shared_ptr<Object>> list = GetComponents(type);
    VisitBelow(*this, [&](const std::shared_ptr<GameObject>& object) {
        for (const std::shared_ptr<Object>& component : object->GetComponents())
            if (Matches(component, type))
                list.push_back(component);
        return false;
    });
    (void)includeInactive;
    return list;
}

std::vector<std::shared_ptr<Object>> GameObject::GetComponentsInParent(const Type* type, bool includeInactive) const
{
    std::vector<std::shared_ptr<Object>> list = GetComponents(type);
    for (std::shared_ptr<GameObject> parent = InnerParentOf(*this); parent; parent = InnerParentOf(*parent))
    {
        std::vector<std::shared_ptr<Object>> more = parent->GetComponents(type);
        list.insert(list.end(), more.begin(), more.end());
    }
    (void)includeInactive;
    return list;
}

int32_t GameObject::IndexOfComponent(const std::shared_ptr<Object>& component) const
{
    for (size_t i = 0; i < components.size(); ++i)
        if (components[i] == component)
            return int32_t(i);
    return -1;
}

std::shared_ptr<GameObject> GameObject::FindByName(const std::shared_ptr<GameObject>& root, const std::string& text)
{
    return FindFrom(root, &GameObject::GetName, text);
}

std::shared_ptr<GameObject> GameObject::FindByTag(const std::shared_ptr<GameObject>& root, const std::string& text)
{
    return FindFrom(root, &GameObject::GetTag, text);
}

void GameObject::CollectByTag(lua_State* L, const std::shared_ptr<GameObject>& root, const std::string& text,
                              int32_t& counter)
{
    if (!root)
        return;
    auto collect = [&](GameObject& object) {
        if (object.tag != text)
            return false;
        ++counter;
        lua_checkstack(L, 2);
        object.Push(L, false);
        lua_rawseti(L, -2, counter);
        return false;
    };
    collect(*root);
    VisitBelow(*root, [&](const std::shared_ptr<GameObject>& object) { return collect(*object); });
}

void GameObject::ForEachInHierarchy(const std::shared_ptr<GameObject>& root,
                                    const std::function<void(GameObject&)>& visit)
{
    if (!root)
        return;
    visit(*root);
    VisitBelow(*root, [&](const std::shared_ptr<GameObject>& object) {
        visit(*object);
        return false;
    });
}

GameObject* SceneNodeOf(Object& object)
{
    return dynamic_cast<GameObject*>(object.Cast(GameObject::sceneNodeName));
}

std::shared_ptr<Object> FindComponentInHierarchy(const std::shared_ptr<GameObject>& root, const Type* type)
{
    return root ? FindComponentFrom(*root, type) : nullptr;
}

namespace {

// Text arguments keep their embedded zeros: names compare byte for byte.
std::string CheckText(lua_State* L, int index)
{
    size_t length = 0;
    const char* text = luaL_checklstring(L, index, &length);
    return std::string(text, length);
}

int PushComponent(lua_State* L, const std::shared_ptr<Object>& component)
{
    PushObjectOrNil(L, component);
    return 1;
}

int PushList(lua_State* L, const std::vector<std::shared_ptr<Object>>& list)
{
    Game::Of(L).GetRegistry()->PushObjectList(L, list);
    return 1;
}

int GetName(lua_State* L)
{
    const std::string& name = GameObject::Check(L, 1)->GetName();
    lua_pushlstring(L, name.data(), name.size());
    return 1;
}

int GetTag(lua_State* L)
{
    const std::string& tag = GameObject::Check(L, 1)->GetTag();
    lua_pushlstring(L, tag.data(), tag.size());
    return 1;
}

int GetLayer(lua_State* L)
{
    lua_pushnumber(L, GameObject::Check(L, 1)->GetLayer());
    return 1;
}

int GetTransform(lua_State* L)
{
    PushObjectOrNil(L, GameObject::Check(L, 1)->GetTransform());
    return 1;
}

int GetActiveSelf(lua_State* L)
{
    lua_pushboolean(L, GameObject::Check(L, 1)->IsActiveSelf());
    return 1;
}

int GetActiveInHierarchy(lua_State* L)
{
    lua_pushboolean(L, GameObject::Check(L, 1)->IsActiveInHierarchy());
    return 1;
}

int SetName(lua_State* L)
{
    std::shared_ptr<GameObject> object = GameObject::Check(L, 1);
    object->SetName(CheckText(L, 2));
    return 0;
}

int SetTag(lua_State* L)
{
    std::shared_ptr<GameObject> object = GameObject::Check(L, 1);
    object->SetTag(CheckText(L, 2));
    return 0;
}

int SetLayer(lua_State* L)
{
    std::shared_ptr<GameObject> object = GameObject::Check(L, 1);
    object->SetLayer(int32_t(luaL_checkinteger(L, 2)));
    return 0;
}

int SetActive(lua_State* L)
{
    std::shared_ptr<GameObject> object = GameObject::Check(L, 1);
    object->SetActive(L, luaL_checkboolean(L, 2) != 0);
    return 0;
}

int CompareTag(lua_State* L)
{
    std::shared_ptr<GameObject> object = GameObject::Check(L, 1);
    lua_pushboolean(L, object->GetTag() == CheckText(L, 2));
    return 1;
}

int AddScript(lua_State* L)
{
    std::shared_ptr<GameObject> object = GameObject::Check(L, 1);
    ObjectHost& server = ObjectHost::Check(L);
    Id96 id = Id96::FromHex(luaL_checklstring(L, 2, nullptr));
    std::shared_ptr<Bundle::Entry> entry = server.GetBundle()->FindEntryById(id);
    if (!entry)
    {
        lua_pushnil(L);
        return 1;
    }
    std::shared_ptr<ServerBehaviour> behaviour =
        ServerBehaviour::Create(L, object, 0, entry, 0, nullptr, nullptr, true);
    behaviour->Run(L);
    behaviour->Push(L, false);
    return 1;
}

int GetComponent(lua_State* L)
{
    std::shared_ptr<GameObject> object = GameObject::Check(L, 1);
    return PushComponent(L, object->FindComponent(Lua::CheckTypeTable(L, 2)));
}

int GetComponents(lua_State* L)
{
    std::shared_ptr<GameObject> object = GameObject::Check(L, 1);
    return PushList(L, object->GetComponents(Lua::CheckTypeTable(L, 2)));
}

int GetComponentInChildren(lua_State* L)
{
    std::shared_ptr<GameObject> object = GameObject::Check(L, 1);
    Type* type = Lua::CheckTypeTable(L, 2);
    bool includeInactive = luaL_optboolean(L, 3, false) != 0;
    return PushComponent(L, object->FindComponentInChildren(type, includeInactive));
}

int GetComponentInParent(lua_State* L)
{
    std::shared_ptr<GameObject> object = GameObject::Check(L, 1);
    Type* type = Lua::CheckTypeTable(L, 2);
    bool includeInactive = luaL_optboolean(L, 3, false) != 0;
    return PushComponent(L, object->FindComponentInParent(type, includeInactive));
}

int GetComponentsInChildren(lua_State* L)
{
    std::shared_ptr<GameObject> object = GameObject::Check(L, 1);
    Type* type = Lua::CheckTypeTable(L, 2);
    bool includeInactive = luaL_optboolean(L, 3, false) != 0;
    return PushList(L, object->GetComponentsInChildren(type, includeInactive));
}

int GetComponentsInParent(lua_State* L)
{
    std::shared_ptr<GameObject> object = GameObject::Check(L, 1);
    Type* type = Lua::CheckTypeTable(L, 2);
    bool includeInactive = luaL_optboolean(L, 3, false) != 0;
    return PushList(L, object->GetComponentsInParent(type, includeInactive));
}

int GetComponentAtIndex(lua_State* L)
{
    std::shared_ptr<GameObject> object = GameObject::Check(L, 1);
    lua_Integer index = luaL_checkinteger(L, 2);
    const std::vector<std::shared_ptr<Object>>& list = object->GetComponents();
    if (index < 0 || size_t(index) >= list.size())
    {
        lua_pushnil(L);
        return 1;
    }
    return PushComponent(L, list[size_t(index)]);
}

int GetComponentCount(lua_State* L)
{
    lua_pushnumber(L, double(GameObject::Check(L, 1)->GetComponents().size()));
    return 1;
}

int GetComponentIndex(lua_State* L)
{
    std::shared_ptr<GameObject> object = GameObject::Check(L, 1);
    std::shared_ptr<Object> component = CheckObject(L, 2);
    lua_pushnumber(L, object->IndexOfComponent(component));
    return 1;
}

// The root object of the calling behaviour's scene; empty when the behaviour has no
// game object, or its scene no root.
std::shared_ptr<GameObject> CallerSceneRoot(lua_State* L)
{
    std::shared_ptr<ServerBehaviour> behaviour = std::dynamic_pointer_cast<ServerBehaviour>(GetCurrentBehaviour(L));
    std::shared_ptr<GameObject> object = behaviour ? behaviour->GetGameObject() : nullptr;
    std::shared_ptr<ObjectScene> scene = object ? object->GetScene() : nullptr;
    return scene ? scene->GetRoot() : nullptr;
}

int Find(lua_State* L)
{
    std::string text = CheckText(L, 1);
    PushObjectOrNil(L, GameObject::FindByName(CallerSceneRoot(L), text));
    return 1;
}

int FindWithTag(lua_State* L)
{
    std::string text = CheckText(L, 1);
    PushObjectOrNil(L, GameObject::FindByTag(CallerSceneRoot(L), text));
    return 1;
}

int FindGameObjectsWithTag(lua_State* L)
{
    std::string text = CheckText(L, 1);
    std::shared_ptr<GameObject> root = CallerSceneRoot(L);
    lua_createtable(L, 0, 0);
    int32_t counter = 0;
    GameObject::CollectByTag(L, root, text, counter);
    return 1;
}

const TypeMember getters[] = {
    {"name", GetName},
    {"tag", GetTag},
    {"layer", GetLayer},
    {"transform", GetTransform},
    {"activeSelf", GetActiveSelf},
    {"activeInHierarchy", GetActiveInHierarchy},
    {nullptr, nullptr},
};

const TypeMember setters[] = {
    {"name", SetName},
    {"tag", SetTag},
    {"layer", SetLayer},
    {nullptr, nullptr},
};

const TypeMember methods[] = {
    {"SetActive", SetActive},
    {"CompareTag", CompareTag},
    {"AddScript", AddScript},
    {"GetComponent", GetComponent},
    {"GetComponents", GetComponents},
    {"GetComponentInChildren", GetComponentInChildren},
    {"GetComponentInParent", GetComponentInParent},
    {"GetComponentsInChildren", GetComponentsInChildren},
    {"GetComponentsInParent", GetComponentsInParent},
    {"GetComponentAtIndex", GetComponentAtIndex},
    {"GetComponentCount", GetComponentCount},
    {"GetComponentIndex", GetComponentIndex},
    {nullptr, nullptr},
};

const TypeMember statics[] = {
    {"Find", Find},
    {"FindWithTag", FindWithTag},
    {"FindGameObjectWithTag", FindWithTag},
    {"FindGameObjectsWithTag", FindGameObjectsWithTag},
    {nullptr, nullptr},
};

} // namespace

void GameObject::Register(lua_State* L)
{
    TypeDescriptor descriptor{};
    descriptor.name = typeName.name.c_str();
    descriptor.baseCode = Object::typeName.code;
    descriptor.getters = getters;
    descriptor.setters = setters;
    descriptor.methods = methods;
    descriptor.staticMethods = statics;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

} // namespace Quorvale::Server
