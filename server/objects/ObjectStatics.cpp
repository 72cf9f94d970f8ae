// The world server's statics of Object: Instantiate and Destroy, and the searches by
// component type, all acting on the scene of the calling behaviour's game object.
#include "server/objects/ObjectStatics.h"

#include "game/core/Behaviour.h"
#include "game/core/Game.h"
#include "game/core/ObjectChecks.h"
#include "game/core/ObjectRegistry.h"
#include "game/core/ServerSide.h"
#include "game/math/MathSupport.h"
#include "game/math/Quaternion.h"
#include "game/math/Vector3.h"
#include "game/network/Player.h"
#include "script/VM.h"
#include "server/objects/GameObject.h"
#include "server/objects/ObjectHost.h"
#include "server/objects/ObjectScene.h"
#include "server/objects/Prefab.h"
#include "server/objects/ServerBehaviour.h"

#include <lualib.h>

namespace Quorvale::Server {
namespace {

// The scene of the calling behaviour's game object; empty when the behaviour is not a
// server behaviour, or its game object or scene is gone.
std::shared_ptr<ObjectScene> CallerScene(const std::shared_ptr<Behaviour>& caller)
{
    auto behaviour = std::dynamic_pointer_cast<ServerBehaviour>(caller);
    std::shared_ptr<GameObject> object = behaviour ? behaviour->GetGameObject() : nullptr;
    return object ? object->GetScene() : nullptr;
}

// Object.Instantiate(prefab, position?, rotation?, owner?): arguments of other kinds
// read as their defaults.
int Instantiate(lua_State* L)
{
    std::shared_ptr<Prefab> prefab = CheckObjectOf<Prefab>(L, 1);
    std::shared_ptr<ObjectScene> scene = CallerScene(GetCurrentBehaviour(L));
    Vector3 position{};
    if (Vector3* value = MathSupport::TryValue<Vector3>(L, 2))
        position = *value;
    Vector3 angles{};
    if (Vector3* value = MathSupport::TryValue<Vector3>(L, 3))
        angles = *value;
    else if (Quaternion* rotation = MathSupport::TryValue<Quaternion>(L, 3))
        angles = Quaternion::ToEulerAngles(*rotation);
    std::shared_ptr<Player> owner = ObjectAs<Player>(GetObjectArg(L, 4));
    if (!scene)
    {
        lua_pushnil(L);
        return 1;
    }
    PushObjectOrNil(L, scene->Instantiate(L, prefab, position, angles, owner));
    return 1;
}

// Object.Destroy(object): a game object is torn down, a loaded scene unloaded;
// anything else is left alone.
int Destroy(lua_State* L)
{
    std::shared_ptr<Object> object = GetObjectArg(L, 1);
    if (auto gameObject = ObjectAs<GameObject>(object))
    {
        gameObject->Dispose();
        return 0;
    }
    // Only a scene is an ObjectScene.
    if (auto scene = std::dynamic_pointer_cast<ObjectScene>(object))
        ObjectHost::Check(L).DestroyScene(scene);
    return 0;
}

int FindFirstObjectByType(lua_State* L)
{
    std::shared_ptr<Behaviour> caller = GetCurrentBehaviour(L);
    Type* type = Lua::CheckTypeTable(L, 1);
    std::shared_ptr<ObjectScene> scene = CallerScene(caller);
    PushObjectOrNil(L, FindComponentInHierarchy(scene ? scene->GetRoot() : nullptr, type));
    return 1;
}

int FindObjectsByType(lua_State* L)
{
    std::shared_ptr<Behaviour> caller = GetCurrentBehaviour(L);
    Type* type = Lua::CheckTypeTable(L, 1);
    std::shared_ptr<ObjectScene> scene = CallerScene(caller);
    std::shared_ptr<GameObject> root = scene ? scene->GetRoot() : nullptr;
    std::vector<std::shared_ptr<Object>> list;
    if (root)
        list = root->GetComponentsInChildren(type, true);
    Game::Of(L).GetRegistry()->PushObjectList(L, list);
    return 1;
}

const TypeMember statics[] = {
    {"Instantiate", Instantiate},
    {"Destroy", Destroy},
    {"FindFirstObjectByType", FindFirstObjectByType},
    {"FindAnyObjectByType", FindFirstObjectByType},
    {"FindObjectsByType", FindObjectsByType},
    {nullptr, nullptr},
};

} // namespace

void RegisterServerObjectStatics(lua_State* L)
{
    Object::Register(L);
    TypeDescriptor descriptor{};
    descriptor.name = Object::typeName.name.c_str();
    descriptor.staticMethods = statics;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

} // namespace Quorvale::Server
