// Transform: a server game object's place in its scene: local position, local rotation
// kept as Euler angles in degrees (its quaternion form is derived when read and
// converted back when written), its parent and its ordered children. The server does no
// world-space arithmetic at all.
//
// Ownership: the game object owns its transform and the transform owns its game object
// back; a parent owns its children, a child knows its parent weakly. For every child c of
// p: p.children[c.siblingIndex] is c and c.parent is p.
#pragma once

#include "game/math/Vector3.h"
#include "server/objects/Component.h"

#include <lua.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace Quorvale::Server {

class GameObject;

class Transform final : public Object, public Component
{
public:
    static const TypeName typeName; // "Transform"
    static void Register(lua_State* L);

    // Makes the transform and attaches it as the game object's first component.
    static std::shared_ptr<Transform> Create(lua_State* L, const std::shared_ptr<GameObject>& gameObject);

    Transform(std::shared_ptr<Lua::Environment> environment, const std::shared_ptr<GameObject>& gameObject);
    ~Transform() override;

    void Dispose() override;
    uint32_t GetMemoryUsage() override;
    Object* Cast(const TypeName& name) override;

    // Empty newParent: under the root transform of the game object's scene.
    void SetParent(const std::shared_ptr<Transform>& newParent);
    void RemoveChild(const std::shared_ptr<Transform>& child);
    void DetachFromParent();
    // No parent, or a parent without parent: the scene's root object and the objects
    // directly under it.
    bool IsRoot() const;
    std::shared_ptr<Transform> Find(const char* path, size_t length);

    const Vector3& GetPosition() const { return position; }
    const Vector3& GetEulerAngles() const { return eulerAngles; }
    void SetPosition(const Vector3& value) { position = value; }
    void SetEulerAngles(const Vector3& value) { eulerAngles = value; }
    int32_t GetSiblingIndex() const { return siblingIndex; }
    std::shared_ptr<Transform> GetParent() const { return parent.lock(); }
    const std::vector<std::shared_ptr<Transform>>& GetChildren() const { return children; }
    // The owning reference; empty once the transform is disposed.
    const std::shared_ptr<GameObject>& GetOwner() const { return gameObject; }

private:
    Vector3 position{};
    Vector3 eulerAngles{};
    int32_t siblingIndex = -1;
    std::weak_ptr<Transform> parent;
    std::shared_ptr<GameObject> gameObject;
    std::vector<std::shared_ptr<Transform>> children;
};

std::shared_ptr<Transform> CheckTransform(lua_State* L, int index);

} // namespace Quorvale::Server
