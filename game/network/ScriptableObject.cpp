// Scriptable objects: the type record, the network id, the script environment they own,
// and the script type ScriptableObject.
#include "game/network/ScriptableObject.h"

#include "game/core/ObjectEnvironment.h"
#include "game/core/ObjectRegistry.h"
#include "script/Type.h"
#include "script/VM.h"

namespace Quorvale {

const TypeName ScriptableObject::typeName("ScriptableObject");

namespace {

Type* FindScriptableObjectType(const std::shared_ptr<Lua::Environment>& environment, TypeCode code)
{
    if (!environment || environment->GetVM() == nullptr)
        return nullptr;
    return environment->GetVM()->FindType(code != 0 ? code : ScriptableObject::typeName.code);
}

} // namespace

ScriptableObject::ScriptableObject(std::shared_ptr<Lua::Environment> environment, TypeCode type, void* hostObject,
                                   uint32_t id)
    : Object(environment, FindScriptableObjectType(environment, type), hostObject,
             CombineNetworkId(id, kScriptableObjectNetworkIdBase))
{
}

ScriptableObject::~ScriptableObject()
{
    scriptEnvironment.reset();
}

std::shared_ptr<Lua::Environment> ScriptableObject::GetEnvironment()
{
    return scriptEnvironment;
}

void ScriptableObject::SetScriptEnvironment(std::shared_ptr<ObjectEnvironment> environment)
{
    scriptEnvironment = std::move(environment);
    // The cached userdata names the environment scripts see the object in.
    if (GetRegistry())
        GetRegistry()->RefreshUserData(this);
    // Binding needs the shared owner; a subclass still in its constructor binds later.
    std::shared_ptr<Object> self = weak_from_this().lock();
    if (scriptEnvironment && self)
        scriptEnvironment->SetOwner(self);
}

void ScriptableObject::ReleaseScriptEnvironment()
{
    if (!scriptEnvironment)
        return;
    std::shared_ptr<ObjectEnvironment> environment = std::move(scriptEnvironment);
    environment->Release();
    // A userdata that outlives the environment must not point at it.
    if (GetRegistry())
        GetRegistry()->RefreshUserData(this);
}

void ScriptableObject::Register(lua_State* L)
{
    TypeDescriptor descriptor{};
    descriptor.name = ScriptableObject::typeName.name.c_str();
    descriptor.baseCode = Object::typeName.code;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

} // namespace Quorvale
