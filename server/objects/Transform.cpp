// Transforms: creation as the first component, the hierarchy operations, path search
// and the script type Transform.
#include "server/objects/Transform.h"

#include "game/core/Game.h"
#include "game/core/ObjectChecks.h"
#include "game/core/ObjectRegistry.h"
#include "game/math/MathSupport.h"
#include "game/math/Quaternion.h"
#include "script/VM.h"
#include "server/objects/GameObject.h"
#include "server/objects/ObjectScene.h"

#include <lualib.h>

#include <string_view>

namespace Quorvale::Server {

const TypeName Transform::typeName("Transform");

// A transform always carries network id 0 and the type Transform. It holds its game object
// strongly, and Dispose breaks that link.
Transform::Transform(std::shared_ptr<Lua::Environment> environment, const std::shared_ptr<GameObject>& owner)
    : Object(std::move(environment), typeName, nullptr, 0)
    , gameObject(owner)
{
}

Transform::~Transform()
{
    componentPart.Release();
}

std::shared_ptr<Transform> Transform::Create(lua_State* L, const std::shared_ptr<GameObject>& gameObject)
{
    auto transform = std::make_shared<Transform>(gameObject->GetCreationEnvironment(), gameObject);
    // The component part learns its own object before AddComponent hands the transform to the game
    // object.
    transform->componentPart.SetSelf(transform);
    gameObject->AddComponent(L, transform);
    return transform;
}

// Lets go of the owning reference to the game object, which breaks the cycle between
// the two; the children have left already (each one's teardown detaches it).
void Transform::Dispose()
{
    Object::Dispose();
    // The moved-out local keeps the game object alive until Dispose returns, so clearing the
    // children below cannot run while the owner is half gone.
    std::shared_ptr<GameObject> owner = std::move(gameObject);
    gameObject.reset();
    children.clear();
}

uint32_t Transform::GetMemoryUsage()
{
    // 200 plus 16 per child slot. Children whose game object the registry references are not added
    // here; the others add their own estimate. For example, 3 children with none referenced give
    // 248 plus the three estimates.
    uint32_t total = 200 + 16 * uint32_t(children.size());
    const std::shared_ptr<ObjectRegistry>& registry = GetRegistry();
    if (!registry)
        return total;
    for (const std::shared_ptr<Transform>& child : children)
    {
        const std::shared_ptr<GameObject>& object = child->GetOwner();
        if (object && !registry->IsReferenced(object.get()))
            total += object->GetMemoryUsage();
    }
    return total;
}

Object* Transform::Cast(const TypeName& name)
{
    // The interface lookup is tried first, with the owning game object. Object's own cast is the
    // fallback.
    Object* answer = CastInterface(*this, gameObject.get(), name, true);
    return answer != nullptr ? answer : Object::Cast(name);
}

void Transform::SetParent(const std::shared_ptr<Transform>& newParent)
{
    std::shared_ptr<Transform> current = parent.lock();
    // Re-parenting to the current parent does nothing, and the sibling index is kept.
    if (current == newParent)
        return;
    if (current)
        current->RemoveChild(std::static_pointer_cast<Transform>(shared_from_this()));

    // A null parent means the scene root's transform. The transform is appended as the last child
    // there.
    std::shared_ptr<Transform> target = newParent;
    if (!target)
    {
        std::shared_ptr<ObjectScene> scene = gameObject ? gameObject->GetScene() : nullptr;
        const std::shared_ptr<GameObject>& root = scene ? scene->GetRoot() : nullptr;
        target = root ? root->GetTransform() : nullptr;
    }
    // With no target, or when the target is this transform itself, the transform stays unlinked
    // after leaving its old parent.
    if (!target || target.get() == this)
        return;
    target->children.push_back(std::static_pointer_cast<Transform>(shared_from_this()));
    // Always appended last: with two children already, the new one gets index 2.
    siblingIndex = int32_t(target->children.size()) - 1;
    parent = target;
}

void Transform::RemoveChild(const std::shared_ptr<Transform>& child)
{
    // Only a direct child whose stored sibling index points back at it is removed. Otherwise
    // nothing changes.
    if (!child || child->parent.lock().get() != this)
        return;
    int32_t index = child->siblingIndex;
    if (index < 0 || size_t(index) >= children.size() || children[size_t(index)] != child)
        return;
    // The child may be owned by nothing else: it stays alive until it is unlinked.
    std::shared_ptr<Transform> keep = child;
    children.erase(children.begin() + index);
    child->parent.reset();
    // Later siblings shift down by one. For children A, B, C, removing B gives C index 1.
    for (size_t j = size_t(index); j < children.size(); ++j)
        children[j]->siblingIndex = int32_t(j);
}

void Transform::DetachFromParent()
{
    if (std::shared_ptr<Transform> current = parent.lock())
        current->RemoveChild(std::static_pointer_cast<Transform>(shared_from_this()));
}

bool Transform::IsRoot() const
{
    std::shared_ptr<Transform> current = parent.lock();
    // True with no parent, or when the parent has no parent of its own, that is, a direct child of
    // the scene root.
    return !current || !current->parent.lock();
}

std::shared_ptr<Transform> Transform::Find(const char* path, size_t length)
{
    std::shared_ptr<Transform> current = std::static_pointer_cast<Transform>(shared_from_this());
    std::string_view rest(path, length);
    // The path is split on '/', and empty pieces are skipped, so "a//b/" walks a, then b. An empty
    // path returns this transform.
    while (!rest.empty())
    {
        size_t slash = rest.find('/');
        std::string_view piece = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (piece.empty())
            continue;
        std::shared_ptr<Transform> next;
        // The first child in sibling order whose game object has the name wins. Any piece with no
        // match makes the whole search return null.
        for (const std::shared_ptr<Transform>& child : current->children)
        {
            const std::shared_ptr<GameObject>& object = child->GetOwner();
            if (object && object->GetName() == piece)
            {
                next = child;
                break;
            }
        }
        if (!next)
            return nullptr;
        current = std::move(next);
    }
    return current;
}

std::shared_ptr<Transform> CheckTransform(lua_State* L, int index)
{
    return CheckObjectOf<Transform>(L, index);
}

namespace {

int GetPosition(lua_State* L)
{
    return MathSupport::PushValue(L, CheckTransform(L, 1)->GetPosition());
}

int SetPosition(lua_State* L)
{
    std::shared_ptr<Transform> transform = CheckTransform(L, 1);
    transform->SetPosition(*Vector3::Check(L, 2));
    return 0;
}

int GetRotation(lua_State* L)
{
    const Vector3& angles = CheckTransform(L, 1)->GetEulerAngles();
    // Rotation is stored as Euler angles. The getter builds a quaternion from them on each read.
    return MathSupport::PushValue(L, Quaternion::FromEuler(angles.x, angles.y, angles.z));
}

// Not the binding's Struct check: a non-userdata reads as nil, another type by name.
int SetRotation(lua_State* L)
{
    std::shared_ptr<Transform> transform = CheckTransform(L, 1);
    TypedUserData* value = Lua::ToTypedUserData(L, 2);
    // A value that is not typed userdata reports nil as what it got. Another typed value reports
    // its type's name, or Lua's type name when the type code is unknown.
    if (value == nullptr)
        luaL_error(L, Lua::kExpectedGotNil, Quaternion::typeName.name.c_str());
    if (value->typeCode != Quaternion::typeName.code)
    {
        Type* type = Lua::FindType(L, value->typeCode);
        luaL_error(L, Lua::kExpectedGot, Quaternion::typeName.name.c_str(),
                   type != nullptr ? type->name.c_str() : luaL_typename(L, 2));
    }
    // The quaternion is converted to Euler angles, so a read returns a rotation rebuilt from those
    // angles.
    transform->SetEulerAngles(Quaternion::ToEulerAngles(As<Quaternion>(value)));
    return 0;
}

int GetEulerAngles(lua_State* L)
{
    return MathSupport::PushValue(L, CheckTransform(L, 1)->GetEulerAngles());
}

int SetEulerAngles(lua_State* L)
{
    std::shared_ptr<Transform> transform = CheckTransform(L, 1);
    transform->SetEulerAngles(*Vector3::Check(L, 2));
    return 0;
}

// The scene's top-level objects have no parent for scripts; every deeper object has
// its real parent.
int GetParent(lua_State* L)
{
    std::shared_ptr<Transform> transform = CheckTransform(L, 1);
    std::shared_ptr<Transform> parent = transform->GetParent();
    // A transform whose parent is the scene root, or that has no parent, reports nil, matching
    // IsRoot.
    if (!parent || !parent->GetParent())
        lua_pushnil(L);
    else
        parent->Push(L, false);
    return 1;
}

int GetChildCount(lua_State* L)
{
    lua_pushnumber(L, double(CheckTransform(L, 1)->GetChildren().size()));
    return 1;
}

int GetSiblingIndex(lua_State* L)
{
    lua_pushnumber(L, CheckTransform(L, 1)->GetSiblingIndex());
    return 1;
}

int GetChild(lua_State* L)
{
    std::shared_ptr<Transform> transform = CheckTransform(L, 1);
    lua_Integer index = luaL_checkinteger(L, 2);
    const std::vector<std::shared_ptr<Transform>>& children = transform->GetChildren();
    // The index is zero-based. A negative or too-large index gives nil, not an error.
    if (index < 0 || size_t(index) >= children.size())
        lua_pushnil(L);
    else
        children[size_t(index)]->Push(L, false);
    return 1;
}

int Find(lua_State* L)
{
    std::shared_ptr<Transform> transform = CheckTransform(L, 1);
    size_t length = 0;
    const char* path = luaL_checklstring(L, 2, &length);
    // Nil when any piece of the path finds no child.
    PushObjectOrNil(L, transform->Find(path, length));
    return 1;
}

const TypeMember getters[] = {
    {"position", GetPosition},
    {"rotation", GetRotation},
    {"eulerAngles", GetEulerAngles},
    {"parent", GetParent},
    {"childCount", GetChildCount},
    {"siblingIndex", GetSiblingIndex},
    {nullptr, nullptr},
};

const TypeMember setters[] = {
    {"position", SetPosition},
    {"rotation", SetRotation},
    {"eulerAngles", SetEulerAngles},
    {nullptr, nullptr},
};

const TypeMember methods[] = {
    {"GetChild", GetChild},
    {"Find", Find},
    {nullptr, nullptr},
};

} // namespace

void Transform::Register(lua_State* L)
{
    TypeDescriptor descriptor{};
    descriptor.name = typeName.name.c_str();
    // Registered with Component as its base, with position, rotation and eulerAngles writable, and
    // childCount, siblingIndex and parent read-only.
    descriptor.baseCode = Component::typeName.code;
    descriptor.getters = getters;
    descriptor.setters = setters;
    descriptor.methods = methods;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

} // namespace Quorvale::Server
