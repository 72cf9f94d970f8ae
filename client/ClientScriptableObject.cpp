// Client scriptable objects: creation with their own sandbox, runs, and the script type
// LuaScriptableObject.
#include "client/ClientScriptableObject.h"

#include "game/core/ObjectEnvironment.h"
#include "script/Environment.h"
#include "script/Type.h"
#include "script/VM.h"

namespace Quorvale::Client {

const TypeName ClientScriptableObject::typeName("LuaScriptableObject");

ClientScriptableObject::ClientScriptableObject(std::shared_ptr<Lua::Environment> environment, TypeCode typeCode,
                                               void* hostObject, uint32_t id)
    : ScriptableObject(std::move(environment), typeCode, hostObject, id)
{
}

ClientScriptableObject::~ClientScriptableObject() = default;

std::shared_ptr<ClientScriptableObject> ClientScriptableObject::Create(std::shared_ptr<Lua::Environment> environment,
                                                                       TypeCode typeCode, void* hostObject, uint32_t id)
{
    Lua::VM* vm = environment ? environment->GetVM() : nullptr;
    auto object = std::make_shared<ClientScriptableObject>(std::move(environment), typeCode, hostObject, id);
    // Bound once a shared pointer holds the object: the sandbox's self is the object.
    if (vm != nullptr)
        object->SetScriptEnvironment(std::make_shared<ObjectEnvironment>(vm));
    return object;
}

void ClientScriptableObject::Dispose()
{
    Object::Dispose();
    ReleaseScriptEnvironment();
}

uint32_t ClientScriptableObject::GetMemoryUsage()
{
    const std::shared_ptr<ObjectEnvironment>& environment = GetScriptEnvironment();
    if (!environment)
        return 96;
    return 16 * uint32_t(environment->TrackedCount() + 17);
}

int32_t ClientScriptableObject::Run(lua_State* L, const Lua::ByteCode& code, int32_t globalCount, int32_t exportCount)
{
    std::shared_ptr<ObjectEnvironment> environment = GetScriptEnvironment();
    if (!environment || environment->IsReleased())
        return 0;
    environment->RegisterGlobals(L, globalCount);
    environment->SetExports(L, exportCount);
    // One result asked for, so that a run that failed (none) tells from one that ran.
    int32_t results = environment->GetVM()->Run(L, code, 1, environment, nullptr);
    lua_pop(L, results);
    return results;
}

void RegisterLuaScriptableObjectType(lua_State* L)
{
    TypeDescriptor descriptor{};
    descriptor.name = ClientScriptableObject::typeName.name.c_str();
    descriptor.baseCode = ScriptableObject::typeName.code;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

} // namespace Quorvale::Client
