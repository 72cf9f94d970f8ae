// ObjectScene: the scene as the object tree sees it. A game object belongs to the scene
// whose tree holds it and reports its comings and goings there; the scene itself (the
// scenes sit above the object tree) implements this, and only it does.
#pragma once

#include "game/math/Vector3.h"

#include <lua.h>

#include <cstdint>
#include <memory>

namespace Quorvale {
class Object;
class Player;
} // namespace Quorvale

namespace Quorvale::Server {

class GameObject;
class Prefab;
class ServerBehaviour;

class ObjectScene
{
public:
    // The scene as a script object (its environment is the one its objects live in).
    virtual std::shared_ptr<Object> AsObject() = 0;
    virtual int32_t GetId() const = 0;
    // Null until the scene is loaded, and again once it is unloaded.
    virtual const std::shared_ptr<GameObject>& GetRoot() const = 0;
    // Called by a game object of the tree as it is torn down.
    virtual void OnObjectDestroyed(GameObject& object) = 0;
    // Files a behaviour that names a module under the module's name.
    virtual void RegisterModule(lua_State* L, const std::shared_ptr<ServerBehaviour>& behaviour) = 0;
    virtual std::shared_ptr<GameObject> Instantiate(lua_State* L, const std::shared_ptr<Prefab>& prefab,
                                                    const Vector3& position, const Vector3& eulerAngles,
                                                    const std::shared_ptr<Player>& owner) = 0;

protected:
    ~ObjectScene() = default;
};

} // namespace Quorvale::Server
