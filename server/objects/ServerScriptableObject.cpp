// Server scriptable objects: loading an asset chunk with OP_LSO and OP_AS, creation with
// a script environment of its own, and the one run of the class's script.
#include "server/objects/ServerScriptableObject.h"

#include "game/core/Game.h"
#include "game/core/ObjectChecks.h"
#include "game/core/ObjectEnvironment.h"
#include "game/core/ServerSide.h"
#include "script/Environment.h"
#include "script/VM.h"
#include "server/objects/ObjectHost.h"
#include "server/objects/Prefab.h"
#include "server/objects/SerializedFields.h"

#include <lualib.h>

namespace Quorvale::Server {

const TypeName ServerScriptableObject::typeName("ServerScriptableObject");

namespace {

constexpr const char* kLoadFunctionName = "OP_LSO";
constexpr const char* kAssetFunctionName = "OP_AS";

// The chunk functions live in the asset chunk's sandbox while its chunk runs; what the
// chunk deferred finds them gone.
void SetChunkFunctions(lua_State* L, Lua::Environment& sandbox, bool present)
{
    lua_checkstack(L, 4);
    lua_pushstring(L, kLoadFunctionName);
    if (present)
        lua_pushcfunction(L, LoadScriptableObjectFunction, kLoadFunctionName);
    else
        lua_pushnil(L);
    lua_pushstring(L, kAssetFunctionName);
    if (present)
        lua_pushcfunction(L, PushAssetFunction, kAssetFunctionName);
    else
        lua_pushnil(L);
    sandbox.RegisterGlobals(L, 2);
}

} // namespace

// A scriptable object passes a null fourth argument to ScriptableObject. Its fields wait in
// propertiesRef until Run.
ServerScriptableObject::ServerScriptableObject(std::shared_ptr<Lua::Environment> environment,
                                               std::shared_ptr<Bundle::Entry> scriptEntry, int32_t properties,
                                               TypeCode type, uint32_t networkId)
    : ScriptableObject(std::move(environment), type, nullptr, networkId)
    , entry(std::move(scriptEntry))
    , propertiesRef(properties)
{
}

// The fields and the environment are let go of by Dispose; a destructor never calls
// into Lua.
ServerScriptableObject::~ServerScriptableObject() = default;

std::shared_ptr<ServerScriptableObject> ServerScriptableObject::Create(std::shared_ptr<Lua::Environment> environment,
                                                                       std::shared_ptr<Bundle::Entry> entry,
                                                                       int32_t propertiesRef, TypeCode type,
                                                                       uint32_t networkId)
{
    // The VM is read before the environment is moved into the new object.
    Lua::VM* vm = environment->GetVM();
    auto object =
        std::make_shared<ServerScriptableObject>(std::move(environment), std::move(entry), propertiesRef, type, networkId);
    // Each instance gets its own ObjectEnvironment, separate from the chunk's sandbox.
    object->SetScriptEnvironment(std::make_shared<ObjectEnvironment>(vm));
    return object;
}

std::shared_ptr<ScriptableObject> ServerScriptableObject::Load(lua_State* L,
                                                               const std::shared_ptr<Lua::Environment>& sandbox,
                                                               const std::shared_ptr<Bundle::Entry>& entry)
{
    Lua::VM& vm = Lua::VM::FromState(L);
    std::shared_ptr<Bundle> bundle = entry->bundle.lock();
    // When the bundle is gone, the empty bytes make the run fail, and the failure is logged below.
    std::vector<uint8_t> bytes = bundle ? bundle->ReadEntryData(entry) : std::vector<uint8_t>();

    // OP_LSO and OP_AS are installed just for this run. They are removed after Run returns,
    // whether or not a scriptable object came back.
    SetChunkFunctions(L, *sandbox, true);
    Lua::ByteCode code{bytes.data(), int32_t(bytes.size()), nullptr};
    // One result is asked for, and it should be the asset's instance.
    int32_t results = vm.Run(L, code, 1, sandbox, entry->path.c_str());
    std::shared_ptr<ScriptableObject> result;
    if (results > 0)
    {
        std::shared_ptr<Object> object = GetObjectArg(L, -1);
        // Only a result whose type is a ScriptableObject is kept. Any other value is popped with
        // the rest and counts as a failure.
        if (object && Type::IsA(object->GetType(), ScriptableObject::typeName))
            result = std::dynamic_pointer_cast<ScriptableObject>(object);
        lua_pop(L, results);
    }
    if (!result)
        vm.LogError(L, (std::string(kFailedToInstantiateScriptableObject) + entry->path).c_str());
    SetChunkFunctions(L, *sandbox, false);
    return result;
}

void ServerScriptableObject::Dispose()
{
    // Order: pending fields, then the script environment, then Object's teardown.
    ReleaseSerializedFields(*this, propertiesRef);
    ReleaseScriptEnvironment();
    Object::Dispose();
}

uint32_t ServerScriptableObject::GetMemoryUsage()
{
    const std::shared_ptr<ObjectEnvironment>& environment = GetScriptEnvironment();
    // 120 without a script environment. Otherwise 296 plus 16 per tracked item, for example 10
    // tracked items give 456.
    if (!environment)
        return 120;
    return 296 + 16 * uint32_t(environment->TrackedCount());
}

void ServerScriptableObject::Run(lua_State* L)
{
    if (!entry)
        return;
    CheckServerSide(L);
    std::shared_ptr<ObjectEnvironment> environment = GetScriptEnvironment();
    if (!environment || environment->IsReleased())
        return;

    // The fields are exported before the "server" global is set. Scriptable objects get no "scene"
    // global.
    ExportSerializedFields(L, *environment, propertiesRef, "ServerScriptableObject::Run set properties failed to grow stack");

    lua_checkstack(L, 2);
    lua_pushstring(L, "server");
    Game::Of(L).Push(L);
    // One key and value pair: "server" with the game.
    environment->RegisterGlobals(L, 1);

    std::shared_ptr<Bundle> bundle = entry->bundle.lock();
    if (!bundle)
        return;
    std::vector<uint8_t> bytes = bundle->ReadEntryData(entry);
    Lua::ByteCode code{bytes.data(), int32_t(bytes.size()), nullptr};
    int32_t results = Lua::VM::FromState(L).Run(L, code, 0, environment, entry->path.c_str());
    lua_pop(L, results);
}

// OP_LSO(scriptId, properties, networkId = 0): the asset's instance, of the class its
// script entry names. An id that names no entry raises, so the asset fails to load.
int LoadScriptableObjectFunction(lua_State* L)
{
    std::string hex = luaL_optlstring(L, 1, "", nullptr);
    ObjectHost& server = ObjectHost::Check(L);
    std::shared_ptr<Bundle::Entry> entry = server.GetBundle()->FindEntryById(Id96::FromHex(hex.c_str()));
    // luaL_error raises and does not return, so entry is set below.
    if (!entry)
        luaL_error(L, kUnknownScriptEntry, hex.c_str());
    // The properties may be absent, nil or a table. Any other type raises.
    if (!lua_isnoneornil(L, 2))
        luaL_checktype(L, 2, LUA_TTABLE);
    uint32_t networkId = luaL_optunsigned(L, 3, 0);
    // The class is looked up by the entry's name and checked against ServerScriptableObject.
    Type* type = server.CheckScriptClass(L, entry->name, ServerScriptableObject::typeName);
    // The registry reference is taken only after every check that can raise, so a failed call
    // leaves no reference behind.
    int32_t propertiesRef = lua_isnoneornil(L, 2) ? 0 : Lua::Ref(L, 2);
    std::shared_ptr<ServerScriptableObject> object = ServerScriptableObject::Create(
        Lua::VM::FromState(L).RootEnvironment(), entry, propertiesRef, type->code, networkId);
    // The instance is the call's single result, which the chunk then returns to Load.
    object->Push(L, false);
    return 1;
}

void ServerScriptableObject::Register(lua_State* L)
{
    TypeDescriptor descriptor{};
    descriptor.name = typeName.name.c_str();
    // Registered with ScriptableObject as its base and no members of its own.
    descriptor.baseCode = ScriptableObject::typeName.code;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

} // namespace Quorvale::Server
