// Server behaviours: creation as a component, the one run of the script with its
// serialized fields, activity and the enabled flag, and the script type LuaBehaviour's
// server members.
#include "server/objects/ServerBehaviour.h"

#include "game/core/Game.h"
#include "game/core/ObjectChecks.h"
#include "game/core/ObjectEnvironment.h"
#include "game/core/ServerSide.h"
#include "script/Environment.h"
#include "script/VM.h"
#include "server/objects/GameObject.h"
#include "server/objects/ObjectScene.h"
#include "server/objects/SerializedFields.h"
#include "server/objects/Transform.h"

#include <lualib.h>

namespace Quorvale::Server {

ServerBehaviour::ServerBehaviour(std::shared_ptr<Lua::Environment> environment, bool activeAndEnabled, TypeCode type,
                                 uint32_t networkId, std::shared_ptr<Bundle::Entry> scriptEntry, int32_t properties,
                                 const char* module, bool enabled)
    : Behaviour(std::move(environment), activeAndEnabled, type, nullptr, networkId)
    , moduleName(module != nullptr ? module : "")
    , entry(std::move(scriptEntry))
    , propertiesRef(properties)
    , enabledField(enabled)
{
}

// The serialized fields are let go of by Dispose; a destructor never calls into Lua.
ServerBehaviour::~ServerBehaviour()
{
    componentPart.Release();
}

std::shared_ptr<ServerBehaviour> ServerBehaviour::Create(lua_State* L, const std::shared_ptr<GameObject>& gameObject,
                                                         uint32_t networkId, std::shared_ptr<Bundle::Entry> entry,
                                                         int32_t propertiesRef, const char* moduleName,
                                                         Type* scriptType, bool enabled)
{
    std::shared_ptr<Lua::Environment> environment = gameObject->GetCreationEnvironment();
    // The behaviour starts active-and-enabled only when its own flag is set and its game object is
    // active in the hierarchy. Without a script type the type code is 0.
    auto behaviour = std::make_shared<ServerBehaviour>(
        environment, enabled && gameObject->IsActiveInHierarchy(), scriptType != nullptr ? scriptType->code : 0,
        networkId, std::move(entry), propertiesRef, moduleName, enabled);
    // The script environment exists before the behaviour is attached, so the game object sees a
    // complete component.
    behaviour->CreateScriptEnvironment(Lua::VM::FromState(L));
    // The component part learns its own object before AddComponent hands the behaviour to the game
    // object.
    behaviour->componentPart.SetSelf(behaviour);
    gameObject->AddComponent(L, behaviour);
    return behaviour;
}

void ServerBehaviour::Dispose()
{
    // The pending fields are released while the creation environment can still reach the VM, then
    // Behaviour tears down the rest.
    ReleaseSerializedFields(*this, propertiesRef);
    Behaviour::Dispose();
}

uint32_t ServerBehaviour::GetMemoryUsage()
{
    // A fixed per-behaviour estimate plus the module name's characters plus whatever the script
    // environment reports.
    return 704 + uint32_t(moduleName.size()) + ScriptEnvironmentMemory();
}

// A behaviour answers the component query with itself; every other name, "SceneNode"
// among them, is its script type's: a behaviour is no scene node of its own.
Object* ServerBehaviour::Cast(const TypeName& name)
{
    if (name.code == Component::typeName.code)
        return this;
    return Object::Cast(name);
}

int32_t ServerBehaviour::GetSceneId()
{
    std::shared_ptr<GameObject> object = GetGameObject();
    std::shared_ptr<ObjectScene> scene = object ? object->GetScene() : nullptr;
    // -1 when the behaviour has no game object or the object belongs to no scene.
    return scene ? scene->GetId() : -1;
}

void ServerBehaviour::PushGameObject(lua_State* L)
{
    PushObjectOrNil(L, GetGameObject());
}

void ServerBehaviour::PushTransform(lua_State* L)
{
    std::shared_ptr<GameObject> object = GetGameObject();
    std::shared_ptr<Object> transform;
    if (object)
        transform = object->GetTransform();
    PushObjectOrNil(L, transform);
}

void ServerBehaviour::Run(lua_State* L)
{
    if (ran)
        return;
    // Set before any check can return or raise, so a missing entry, a released environment or an
    // error still uses up the single run.
    ran = true;
    if (!entry)
        return;
    CheckServerSide(L);
    std::shared_ptr<ObjectEnvironment> environment = GetScriptEnvironment();
    // When the environment is gone, the serialized fields stay in the registry until Dispose
    // releases them.
    if (!environment || environment->IsReleased())
        return;

    // The fields become "__export" globals before the chunk runs, so the script can read them at
    // load time.
    ExportSerializedFields(L, *environment, propertiesRef, "ServerBehaviour::Run set properties");

    std::shared_ptr<GameObject> object = GetGameObject();
    std::shared_ptr<ObjectScene> scene = object ? object->GetScene() : nullptr;
    // Two key and value pairs, "server" with the game and "scene" with the scene object or nil,
    // are registered together as globals.
    lua_checkstack(L, 4);
    lua_pushstring(L, "server");
    Game::Of(L).Push(L);
    lua_pushstring(L, "scene");
    PushObjectOrNil(L, scene ? scene->AsObject() : nullptr);
    environment->RegisterGlobals(L, 2);

    // The entry holds the bundle weakly. If the bundle is gone, the globals are set but the chunk
    // never runs.
    std::shared_ptr<Bundle> bundle = entry->bundle.lock();
    if (!bundle)
        return;
    std::vector<uint8_t> bytes = bundle->ReadEntryData(entry);
    Lua::ByteCode code{bytes.data(), int32_t(bytes.size()), nullptr};
    // No results are asked for. Whatever Run reports as left on the stack is popped to keep the
    // stack balanced.
    int32_t results = Lua::VM::FromState(L).Run(L, code, 0, environment, entry->path.c_str());
    lua_pop(L, results);
}

// Reads the script-visible flag, not Behaviour's own: a behaviour whose object is detached or
// inactive answers false even when enabled is true.
bool ServerBehaviour::IsActiveAndEnabled() const
{
    if (!enabledField)
        return false;
    std::shared_ptr<GameObject> object = GetGameObject();
    return object && object->IsAttached() && object->IsActiveInHierarchy();
}

void ServerBehaviour::Activate(lua_State* L)
{
    // Awake is called at most once over the behaviour's life. OnEnable is called on every
    // activation.
    if (!IsAwakeCalled())
        CallSpecialMethod(L, SpecialMethodAwake, 0);
    CallSpecialMethod(L, SpecialMethodOnEnable, 0);
}

// OnEnable and OnDisable alternate: a behaviour that is enabled already is not enabled
// again (a child of a top-level object stays active in hierarchy when that object turns
// off), and one that is disabled is not disabled twice.
void ServerBehaviour::OnGameObjectActiveChanged(lua_State* L)
{
    // With the script-visible flag off, activity changes of the object call nothing.
    if (!enabledField)
        return;
    std::shared_ptr<GameObject> object = GetGameObject();
    bool active = object && object->IsAttached() && object->IsActiveInHierarchy();
    if (active && !IsEnabled())
        Activate(L);
    else if (!active && IsEnabled())
        CallSpecialMethod(L, SpecialMethodOnDisable, 0);
}

void ServerBehaviour::SetEnabled(lua_State* L, bool value)
{
    // Setting the current value calls nothing.
    if (value == enabledField)
        return;
    enabledField = value;
    std::shared_ptr<GameObject> object = GetGameObject();
    // On an inactive or detached object only the flag changes. The OnEnable then comes from
    // OnGameObjectActiveChanged once the object turns active.
    if (!object || !object->IsAttached() || !object->IsActiveInHierarchy())
        return;
    if (value)
        Activate(L);
    else
        CallSpecialMethod(L, SpecialMethodOnDisable, 0);
}

namespace {

std::shared_ptr<ServerBehaviour> CheckServerBehaviour(lua_State* L, int index)
{
    std::shared_ptr<Behaviour> behaviour = CheckLuaBehaviour(L, index);
    // A Behaviour that is not a server one raises the not-of-class error, so the setters and
    // getters below never see null.
    auto server = std::dynamic_pointer_cast<ServerBehaviour>(behaviour);
    if (!server)
        RaiseNotOfClass(L, Behaviour::typeName, *behaviour);
    return server;
}

int GetEnabled(lua_State* L)
{
    lua_pushboolean(L, CheckServerBehaviour(L, 1)->GetEnabledField());
    return 1;
}

int GetIsActiveAndEnabled(lua_State* L)
{
    lua_pushboolean(L, CheckServerBehaviour(L, 1)->IsActiveAndEnabled());
    return 1;
}

int SetEnabled(lua_State* L)
{
    std::shared_ptr<ServerBehaviour> behaviour = CheckServerBehaviour(L, 1);
    behaviour->SetEnabled(L, luaL_checkboolean(L, 2) != 0);
    return 0;
}

const TypeMember getters[] = {
    {"enabled", GetEnabled},
    {"isActiveAndEnabled", GetIsActiveAndEnabled},
    {nullptr, nullptr},
};

const TypeMember setters[] = {
    {"enabled", SetEnabled},
    {nullptr, nullptr},
};

} // namespace

void ServerBehaviour::Register(lua_State* L)
{
    // Behaviour's type name gets this file's enabled and isActiveAndEnabled members, with
    // Component as its base.
    Behaviour::Register(L, Component::typeName.code);
    TypeDescriptor descriptor{};
    descriptor.name = Behaviour::typeName.name.c_str();
    descriptor.baseCode = Component::typeName.code;
    descriptor.getters = getters;
    descriptor.setters = setters;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

} // namespace Quorvale::Server
