// Prefabs: the chunk bytes, instantiation in a sandbox of its own, and the OP_ functions
// a prefab or scene chunk calls to rebuild its tree. Chunks are content from outside:
// every argument they pass is checked, and what names nothing raises a Luau error.
#include "server/objects/Prefab.h"

#include "game/core/Behaviour.h"
#include "game/core/Game.h"
#include "game/core/ObjectChecks.h"
#include "game/core/ObjectRegistry.h"
#include "game/core/ServerSide.h"
#include "game/network/Player.h"
#include "script/Environment.h"
#include "script/VM.h"
#include "server/objects/GameObject.h"
#include "server/objects/ObjectHost.h"
#include "server/objects/ServerBehaviour.h"
#include "server/objects/Transform.h"

#include <lualib.h>

#include <iterator>
#include <span>

namespace Quorvale::Server {

const TypeName Prefab::typeName("Prefab");

namespace {

// A text argument as the chunk protocol reads it, embedded zeros included: anything but
// a string or a number reads as empty.
std::string TextArgument(lua_State* L, int index)
{
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    return text != nullptr ? std::string(text, length) : std::string();
}

int32_t IntegerArgument(lua_State* L, int index)
{
    return int32_t(ReadNetworkId(L, index));
}

// The serialized fields of a behaviour or a scriptable object: a table, or nil for none.
// Taken last, after every check that may raise, so that no reference is left behind.
void CheckProperties(lua_State* L, int index)
{
    if (!lua_isnoneornil(L, index))
        luaL_checktype(L, index, LUA_TTABLE);
}

// The script entry a chunk names by its 24-digit id; raises when it names none.
std::shared_ptr<Bundle::Entry> CheckScriptEntry(lua_State* L, ObjectHost& server, const char* hex)
{
    std::shared_ptr<Bundle::Entry> entry = server.GetBundle()->FindEntryById(Id96::FromHex(hex));
    if (!entry)
        luaL_error(L, kUnknownScriptEntry, hex);
    return entry;
}

// OP_G(name, tag, layer, parent, networkId, active = 1, transformNetworkId)
int CreateGameObject(lua_State* L)
{
    std::shared_ptr<GameObject> parent = CheckObjectOf<GameObject>(L, 4);
    uint32_t networkId = ReadNetworkId(L, 5);
    bool active = luaL_optinteger(L, 6, 1) == 1;
    uint32_t transformNetworkId = ReadNetworkId(L, 7);
    std::shared_ptr<Transform> parentTransform = parent->GetTransform();
    int32_t depth = 0;
    for (std::shared_ptr<Transform> above = parentTransform; above; above = above->GetParent())
        if (++depth >= kMaxHierarchyDepth)
            luaL_error(L, kHierarchyTooDeep, kMaxHierarchyDepth);
    std::shared_ptr<GameObject> object =
        GameObject::Create(L, parent->GetScene(), networkId, nullptr, &parentTransform, active, transformNetworkId);
    object->SetName(TextArgument(L, 1));
    object->SetTag(TextArgument(L, 2));
    object->SetLayer(IntegerArgument(L, 3));
    object->Push(L, false);
    return 1;
}

// OP_B(gameObject, networkId, scriptId, properties, moduleName, enabled = 1)
int CreateBehaviour(lua_State* L)
{
    std::shared_ptr<GameObject> object = CheckObjectOf<GameObject>(L, 1);
    uint32_t networkId = ReadNetworkId(L, 2);
    std::string hex = TextArgument(L, 3);
    ObjectHost& server = ObjectHost::Check(L);
    std::shared_ptr<Bundle::Entry> entry = CheckScriptEntry(L, server, hex.c_str());
    CheckProperties(L, 4);
    const char* moduleName = luaL_optlstring(L, 5, nullptr, nullptr);
    Type* type = server.CheckScriptClass(L, entry->name, Behaviour::typeName);
    bool enabled = luaL_optinteger(L, 6, 1) == 1;
    std::string module = moduleName != nullptr ? moduleName : "";
    int32_t propertiesRef = lua_isnoneornil(L, 4) ? 0 : Lua::Ref(L, 4);
    std::shared_ptr<ServerBehaviour> behaviour;
    // A module name already taken raises from AddComponent; the fields go with it.
    int32_t status = Lua::VM::FromState(L).Protected(L, 0, 0, [&](lua_State* S) {
        behaviour = ServerBehaviour::Create(S, object, networkId, entry, propertiesRef,
                                            moduleName != nullptr ? module.c_str() : nullptr, type, enabled);
    });
    if (status != 0)
    {
        if (!behaviour)
            Lua::VM::FromState(L).Unref(propertiesRef);
        Lua::ThrowReported(L);
    }
    behaviour->Push(L, false);
    return 1;
}

// OP_NID(): a fresh network id from the server's counter.
int TakeNetworkId(lua_State* L)
{
    ObjectHost& server = ObjectHost::Check(L);
    lua_pushnumber(L, double(CombineNetworkId(server.TakeNetworkId(), 0)));
    return 1;
}

// OP_S(index): the object that holds, or will hold, the id index places from the
// counter: 1 the next OP_NID's, 0 the last one's.
int ObjectByIdOffset(lua_State* L)
{
    int32_t index = IntegerArgument(L, 1);
    ObjectHost& server = ObjectHost::Check(L);
    uint32_t id = CombineNetworkId(server.PeekNetworkId(), 0) + uint32_t(index) - 1u;
    const std::shared_ptr<ObjectRegistry>& registry = Game::Of(L).GetRegistry();
    if (std::shared_ptr<Object> object = registry->FindObject(id))
        object->Push(L, false);
    else
        registry->PushPendingObjectByNetworkId(L, id);
    return 1;
}

} // namespace

int PushAssetFunction(lua_State* L)
{
    ObjectHost& server = ObjectHost::Check(L);
    if (!server.PushAsset(L, 1))
        lua_pushnil(L);
    return 1;
}

Prefab::Prefab(std::shared_ptr<Lua::Environment> environment, std::shared_ptr<Bundle::Entry> prefabEntry)
    : Object(std::move(environment), typeName, nullptr, 0)
    , entry(std::move(prefabEntry))
{
    std::shared_ptr<Bundle> bundle = entry ? entry->bundle.lock() : nullptr;
    if (bundle)
        bytes = bundle->ReadEntryData(entry);
}

Prefab::~Prefab() = default;

uint32_t Prefab::GetMemoryUsage()
{
    return uint32_t(bytes.size()) + 120;
}

std::shared_ptr<GameObject> Prefab::Instantiate(std::shared_ptr<GameObject>& out, lua_State* L,
                                                const std::shared_ptr<Object>& parent,
                                                const std::shared_ptr<Player>& owner)
{
    ObjectHost& server = ObjectHost::Check(L);
    Lua::VM& vm = Lua::VM::FromState(L);
    const char* path = entry ? entry->path.c_str() : "";
    // The prefab may be let go of by the chunk's own scripts.
    std::shared_ptr<Object> keepAlive = shared_from_this();
    // A behaviour may instantiate its own prefab in Awake: the nesting is bounded.
    Lua::VM::NestingScope nesting(vm, L);

    lua_checkstack(L, 20);
    static const ChunkFunction functions[] = {
        {"OP_G", CreateGameObject},
        {"OP_B", CreateBehaviour},
        {"OP_NID", TakeNetworkId},
        {"OP_AS", PushAssetFunction},
        {"OP_S", ObjectByIdOffset},
    };
    std::span<const ChunkFunction> components = server.GetChunkComponents();
    lua_pushstring(L, "OP_P");
    PushObjectOrNil(L, parent);
    for (std::span<const ChunkFunction> list : {std::span<const ChunkFunction>(functions), components})
        for (const ChunkFunction& global : list)
        {
            lua_pushstring(L, global.name);
            lua_pushcfunction(L, global.function, global.name);
        }
    // The globals live in this sandbox's own table only, for this one run.
    auto sandbox = std::make_shared<Lua::Environment>(vm);
    sandbox->RegisterGlobals(L, int32_t(1 + std::size(functions) + components.size()));
    Lua::ByteCode code{bytes.data(), int32_t(bytes.size()), nullptr};
    int32_t results = vm.Run(L, code, 2, sandbox, path);
    sandbox->Release();
    if (results == 0)
        luaL_error(L, kFailedToInstantiatePrefab, path);
    lua_settop(L, lua_gettop(L) - results + 2);

    Game::Of(L).GetRegistry()->ResolvePendingNetworkObjects(L);
    std::shared_ptr<GameObject> root = CheckObjectOf<GameObject>(L, -2);
    out = root;
    if (entry)
        root->SetPrefabId(entry->id);
    // A player who has left owns nothing again.
    if (owner && !owner->IsDisconnected())
        root->SetOwnerId(owner->GetId());
    if (!lua_istable(L, -1))
        luaL_error(L, Lua::kExpectedGot, "table", luaL_typename(L, -1));

    // Every script runs before any behaviour gets Awake.
    int table = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, table) != 0)
    {
        std::shared_ptr<Behaviour> behaviour = CheckLuaBehaviour(L, -1);
        if (auto serverBehaviour = std::dynamic_pointer_cast<ServerBehaviour>(behaviour))
            serverBehaviour->Run(L);
        lua_pop(L, 1);
    }
    lua_pushnil(L);
    while (lua_next(L, table) != 0)
    {
        auto behaviour = std::dynamic_pointer_cast<ServerBehaviour>(ObjectAs<Behaviour>(GetObjectArg(L, -1)));
        lua_pop(L, 1);
        if (behaviour && behaviour->IsActiveAndEnabled())
        {
            behaviour->CallSpecialMethod(L, SpecialMethodAwake, 0);
            behaviour->CallSpecialMethod(L, SpecialMethodOnEnable, 0);
        }
    }
    lua_pop(L, 2);
    Game::Of(L).RunSpecialMethod(SpecialMethodStart, true);
    return root;
}

void Prefab::Register(lua_State* L)
{
    TypeDescriptor descriptor{};
    descriptor.name = typeName.name.c_str();
    descriptor.baseCode = Object::typeName.code;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

} // namespace Quorvale::Server
