// Object environments: owner binding, underscore globals and tracked objects.
#include "game/core/ObjectEnvironment.h"

#include "game/core/Object.h"
#include "game/core/ObjectRef.h"
#include "game/core/ObjectRegistry.h"
#include "script/Type.h"
#include "script/VM.h"

#include <vector>

namespace Quorvale {

const TypeName ObjectEnvironment::typeName("ObjectEnvironment");

ObjectEnvironment::ObjectEnvironment(Lua::VM* vm)
    : Lua::Environment(*vm, typeName)
{
}

ObjectEnvironment::~ObjectEnvironment()
{
    trackedObjects.clear();
    owner.reset();
    ownerRaw = nullptr;
}

void ObjectEnvironment::Release()
{
    // Disposing may untrack (or track) objects, so the pass works on the map taken whole:
    // a move, where a copy would need memory that a release from a destructor may not have.
    std::unordered_map<Object*, std::shared_ptr<Object>> taken = std::move(trackedObjects);
    trackedObjects.clear();
    for (auto& entry : taken)
        entry.second->Dispose();
    owner.reset();
    ownerRaw = nullptr;
    trackedObjects.clear();
    taken.clear();
    Lua::Environment::Release();
}

bool ObjectEnvironment::IsOwner(lua_State* L, int index)
{
    // Only an object userdata holds an object reference; any other typed userdata (a
    // Struct value, one the host made) may end right after its header.
    ObjectRef* ref = ObjectRegistry::ToObjectRef(L, index);
    return ref != nullptr && ref->object != nullptr && ref->object == owner.lock();
}

void ObjectEnvironment::GetGlobal(lua_State* L, const char* name)
{
    PushTable(L);
    lua_getfield(L, -1, name);
    lua_remove(L, -2);
}

void ObjectEnvironment::SetGlobal(lua_State* L, const char* name)
{
    if (name[0] == '_' && name[1] != '_')
    {
        if (std::shared_ptr<Object> object = owner.lock())
            object->SetField(L, name + 1);
        else
            lua_pop(L, 1);
        return;
    }
    if (tableRef == 0)
    {
        lua_pop(L, 1);
        return;
    }
    PushTable(L);
    lua_insert(L, -2);
    lua_setfield(L, -2, name);
    lua_pop(L, 1);
}

void ObjectEnvironment::SetOwner(const std::shared_ptr<Object>& object)
{
    if (ownerRaw != nullptr || !object || IsReleased())
        return;
    owner = object;
    ownerRaw = object.get();
    Scope scope(*this);
    lua_State* T = scope.Thread();
    lua_checkstack(T, 2);
    object->Push(T, false);
    SetGlobal(T, "self");
}

void ObjectEnvironment::TrackObject(Object* object)
{
    if (object == nullptr)
        return;
    if (auto environment = AsObjectEnvironment(object->GetCreationEnvironment()))
        environment->trackedObjects.emplace(object, object->shared_from_this());
}

void ObjectEnvironment::UntrackObject(Object* object)
{
    if (object == nullptr || object->weak_from_this().expired())
        return;
    if (auto environment = AsObjectEnvironment(object->GetCreationEnvironment()))
        environment->trackedObjects.erase(object);
}

std::shared_ptr<ObjectEnvironment> AsObjectEnvironment(const std::shared_ptr<Lua::Environment>& environment)
{
    if (!environment || environment->code != ObjectEnvironment::typeName.code)
        return nullptr;
    return std::static_pointer_cast<ObjectEnvironment>(environment);
}

std::shared_ptr<ObjectEnvironment> GetObjectEnvironment(const std::shared_ptr<Object>& object)
{
    return object ? AsObjectEnvironment(object->GetEnvironment()) : nullptr;
}

} // namespace Quorvale
