// Client behaviours: the handles the host gives through the underscore globals, the one
// run of the script, and the client's members of the script type LuaBehaviour.
#include "client/ClientBehaviour.h"

#include "game/core/ObjectChecks.h"
#include "game/core/ObjectEnvironment.h"
#include "game/core/ObjectRegistry.h"
#include "script/Environment.h"
#include "script/Type.h"
#include "script/VM.h"

#include <cstring>

namespace Quorvale::Client {

const TypeName ClientComponentProperties::typeName("ClientComponentProperties");

OwnedObjectRef CopyObjectArg(lua_State* L, int index)
{
    std::shared_ptr<Object> object = GetObjectArg(L, index);
    if (!object || !object->IsAttached() || !object->GetRegistry())
        return nullptr;
    return OwnedObjectRef(object->GetRegistry()->CreateObjectRef(object.get(), 0));
}

void PushHandle(lua_State* L, const OwnedObjectRef& handle)
{
    lua_checkstack(L, 1);
    if (!handle || !handle->object || !handle->object->GetRegistry())
    {
        lua_pushnil(L);
        return;
    }
    ObjectRef* target = handle.get();
    handle->object->GetRegistry()->PushRefTarget(L, &target);
}

void SetHandle(lua_State* L, int index, OwnedObjectRef& handle)
{
    // Only an object or nil is a handle's value: a Struct value or a userdata of any
    // other kind would be read as an object that is not there.
    if (lua_isnil(L, index))
        handle.reset();
    else if (OwnedObjectRef copy = CopyObjectArg(L, index))
        handle = std::move(copy);
}

ClientComponentProperties* ClientComponentProperties::Of(Object& object)
{
    Object* answer = object.Cast(typeName);
    auto* holder = answer != nullptr ? dynamic_cast<ComponentPropertiesHolder*>(answer) : nullptr;
    return holder != nullptr ? &holder->GetComponentProperties() : nullptr;
}

void ClientComponentProperties::Release()
{
    // Moved out first: freeing a handle may free an object whose destructor comes back
    // here through a cycle of handles. The transform goes first (locals end in reverse).
    OwnedObjectRef oldGameObject = std::move(gameObject);
    OwnedObjectRef oldTransform = std::move(transform);
}

ClientBehaviour::ClientBehaviour(std::shared_ptr<Lua::Environment> environment, TypeCode typeCode, void* hostObject,
                                 uint32_t networkId, int32_t scene, bool enabled)
    : Behaviour(std::move(environment), enabled, typeCode, hostObject, networkId)
    , sceneId(scene)
{
}

ClientBehaviour::~ClientBehaviour()
{
    properties.Release();
    view.reset();
}

std::shared_ptr<ClientBehaviour> ClientBehaviour::Create(std::shared_ptr<Lua::Environment> environment,
                                                         TypeCode typeCode, void* hostObject, uint32_t networkId,
                                                         int32_t sceneId, bool enabled)
{
    Lua::VM* vm = environment ? environment->GetVM() : nullptr;
    auto behaviour =
        std::make_shared<ClientBehaviour>(std::move(environment), typeCode, hostObject, networkId, sceneId, enabled);
    if (vm != nullptr)
        behaviour->CreateScriptEnvironment(*vm);
    return behaviour;
}

void ClientBehaviour::SetField(lua_State* L, const char* name)
{
    if (std::strcmp(name, "gameObject") == 0)
        SetHandle(L, -1, properties.gameObject);
    else if (std::strcmp(name, "transform") == 0)
        SetHandle(L, -1, properties.transform);
    else if (std::strcmp(name, "view") == 0)
        SetHandle(L, -1, view);
    lua_pop(L, 1);
}

void ClientBehaviour::Dispose()
{
    Behaviour::Dispose();
    // A disposed behaviour shows nothing; its handles may close a cycle back to it.
    properties.Release();
    OwnedObjectRef oldView = std::move(view);
}

uint32_t ClientBehaviour::GetMemoryUsage()
{
    uint32_t total = kClientBehaviourMemory;
    for (const OwnedObjectRef* handle : {&view, &properties.gameObject, &properties.transform})
        if (*handle)
            total += kObjectRefMemory;
    return total + ScriptEnvironmentMemory();
}

Object* ClientBehaviour::Cast(const TypeName& name)
{
    if (name.code == ClientComponentProperties::typeName.code)
        return this;
    return Object::Cast(name);
}

void ClientBehaviour::PushGameObject(lua_State* L)
{
    PushHandle(L, properties.gameObject);
}

void ClientBehaviour::PushTransform(lua_State* L)
{
    PushHandle(L, properties.transform);
}

void ClientBehaviour::PushView(lua_State* L)
{
    PushHandle(L, view);
}

void ClientBehaviour::Run(lua_State* L, const Lua::ByteCode& code, int32_t globalCount, int32_t exportCount)
{
    if (hasRun)
        return;
    // Set first: a chunk that fails is not run again either.
    hasRun = true;
    std::shared_ptr<ObjectEnvironment> environment = GetScriptEnvironment();
    if (!environment || environment->IsReleased())
        return;
    environment->RegisterGlobals(L, globalCount);
    environment->SetExports(L, exportCount);
    int32_t results = environment->GetVM()->Run(L, code, 0, environment, nullptr);
    lua_pop(L, results);
}

namespace {

template <SpecialMethod Index> int GetSpecialMethod(lua_State* L)
{
    return Behaviour::PushSpecialMethod(L, Index);
}

template <SpecialMethod Index> int SetSpecialMethod(lua_State* L)
{
    return Behaviour::SetSpecialMethod(L, Index);
}

int GetView(lua_State* L)
{
    // A LuaBehaviour of the client's own class (its typeName is LuaBehaviour's).
    CheckObjectOf<ClientBehaviour>(L, 1)->PushView(L);
    return 1;
}

#define QV_PHYSICS_METHODS(member)                                                                                   \
    {"OnTriggerEnter", member<SpecialMethodOnTriggerEnter>}, {"OnTriggerStay", member<SpecialMethodOnTriggerStay>},  \
        {"OnTriggerExit", member<SpecialMethodOnTriggerExit>},                                                       \
        {"OnCollisionEnter", member<SpecialMethodOnCollisionEnter>},                                                 \
        {"OnCollisionStay", member<SpecialMethodOnCollisionStay>},                                                   \
        {"OnCollisionExit", member<SpecialMethodOnCollisionExit>}

const TypeMember clientGetters[] = {
    QV_PHYSICS_METHODS(GetSpecialMethod),
    // transform and gameObject are the common members' (PushTransform, PushGameObject).
    {"view", GetView},
    {nullptr, nullptr},
};

const TypeMember clientSetters[] = {
    QV_PHYSICS_METHODS(SetSpecialMethod),
    {nullptr, nullptr},
};

#undef QV_PHYSICS_METHODS

} // namespace

void RegisterClientBehaviourType(lua_State* L)
{
    Behaviour::Register(L, Object::typeName.code);
    TypeDescriptor descriptor{};
    descriptor.getters = clientGetters;
    descriptor.setters = clientSetters;
    Lua::VM::FromState(L).FindType(Behaviour::typeName.code)->Merge(L, descriptor);
}

} // namespace Quorvale::Client
