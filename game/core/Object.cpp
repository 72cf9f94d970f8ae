// Objects: construction into the game's registry, detaching, network ids, and the
// script type Object.
#include "game/core/Object.h"

#include "game/core/Game.h"
#include "game/core/ObjectChecks.h"
#include "game/core/ObjectRef.h"
#include "game/core/ObjectRegistry.h"
#include "script/Environment.h"
#include "script/Type.h"
#include "script/VM.h"

#include <lualib.h>

namespace Quorvale {

// The name Register gives the script type; ObjectAs and Cast compare script types against names
// like this one through Type::IsA.
const TypeName Object::typeName("Object");

namespace {

// Read by ChildNetworkId and CombineNetworkId on every call, so flipping it after ids were
// computed makes later ids follow the other formula.
bool legacyNetworkIds = false;

// Null when the environment, its VM or the VM's game is missing; such an object has no registry
// and pushes as nil.
std::shared_ptr<ObjectRegistry> RegistryOfEnvironment(const std::shared_ptr<Lua::Environment>& env)
{
    Game* game = Game::TryOf(env.get());
    return game != nullptr ? game->GetRegistry() : nullptr;
}

Type* FindTypeByName(const std::shared_ptr<Lua::Environment>& env, const TypeName& name)
{
    if (!env || env->GetVM() == nullptr)
        return nullptr;
    return env->GetVM()->FindType(name.code);
}

} // namespace

// The registry is read from the member environment, not from env, which has already been moved
// from; this works because environment is declared before registry.
Object::Object(std::shared_ptr<Lua::Environment> env, Type* objectType, void* handle, uint32_t id)
    : type(objectType)
    , environment(std::move(env))
    , networkId(id)
    , hostObject(handle)
    , registry(RegistryOfEnvironment(environment))
{
    if (registry)
        registry->Register(this);
}

Object::Object(std::shared_ptr<Lua::Environment> env, const TypeName& name, void* handle, uint32_t id)
    : Object(env, FindTypeByName(env, name), handle, id)
{
}

// Leaving the registry here means it is not left holding a pointer to a destroyed object.
Object::~Object()
{
    Detach();
}

// Popping keeps the caller's stack balanced when a subclass stores nothing.
void Object::SetField(lua_State* L, const char*)
{
    lua_pop(L, 1);
}

std::shared_ptr<Lua::Environment> Object::GetEnvironment()
{
    return environment;
}

void Object::Dispose()
{
    Detach();
}

// An unowned object accepts every player, and player 0 passes for any owner: with owner 5, player
// 7 is refused while players 5 and 0 pass.
bool Object::HasAuthority(uint32_t playerId)
{
    return ownerId == 0 || playerId == 0 || playerId == ownerId;
}

void Object::SetProperties(lua_State*, int32_t) {}

void Object::OnUnreferenced() {}

uint32_t Object::GetMemoryUsage()
{
    return 80;
}

void Object::OnOwnerChanged(uint32_t, uint32_t) {}

Object* Object::Cast(const TypeName& name)
{
    return Type::IsA(type, name) ? this : nullptr;
}

// Returning on a missing environment makes a second call do nothing. Clearing type makes
// CheckObjectOfType report the object as nil.
void Object::Detach()
{
    if (!environment)
        return;
    if (registry)
        registry->Unregister(this);
    registry.reset();
    environment.reset();
    networkId = 0;
    hostObject = nullptr;
    type = nullptr;
}

// The registry is handed the old id so it can re-index the object. OnOwnerChanged runs after
// ownerId is stored, so an override already reads the new owner.
void Object::SetOwnerId(uint32_t id)
{
    if (id == ownerId)
        return;
    uint32_t old = ownerId;
    ownerId = id;
    if (registry)
        registry->IndexByOwner(this, old);
    OnOwnerChanged(id, old);
}

void Object::SetNetworkId(uint32_t id)
{
    if (id == 0 || networkId != 0)
        return;
    networkId = id;
    if (registry)
        registry->IndexByNetworkId(this);
}

void Object::SetHostObject(void* handle)
{
    if (handle == nullptr || hostObject != nullptr)
        return;
    hostObject = handle;
    if (registry)
        registry->IndexByHostObject(this);
}

void Object::Push(lua_State* L, bool ownedByLua)
{
    // The registry pushes nil for a detached object or once it is torn down.
    if (!registry)
        lua_pushnil(L);
    else
        registry->PushObject(L, this, ownedByLua);
}

// In the current formula the hash is cut to 30 bits and moved up by 0x80000000: a fold of
// 0xFFFFFFFF gives 0x3FFFFFFF + 0x80000000 = 0xBFFFFFFF, so ids stay between the player and
// scriptable-object bases. The legacy formula hashes only the name and XORs in the owner's id.
uint32_t Object::ChildNetworkId(const std::shared_ptr<Object>& owner, const char* name)
{
    if (!owner || owner->networkId == 0)
        return 0;
    Fnv1aHasher hasher;
    if (legacyNetworkIds)
    {
        hasher.AddString(name);
        return hasher.Fold32() ^ owner->networkId;
    }
    hasher.AddInt32(int32_t(owner->networkId));
    hasher.AddString(name);
    return (hasher.Fold32() & 0x3FFFFFFFu) + kChildNetworkIdBase;
}

void SetLegacyNetworkIds(bool enabled)
{
    legacyNetworkIds = enabled;
}

bool LegacyNetworkIds()
{
    return legacyNetworkIds;
}

// Keeps the low 30 bits and adds the base: id 5 with base 0xC0000000 gives 0xC0000005. In legacy
// mode the id is returned unchanged.
uint32_t CombineNetworkId(uint32_t id, uint32_t base)
{
    if (legacyNetworkIds)
        return id;
    return base + (id & 0x3FFFFFFFu);
}

void PushObjectOrNil(lua_State* L, const std::shared_ptr<Object>& object)
{
    if (!object)
        lua_pushnil(L);
    else
        object->Push(L, false);
}

std::shared_ptr<Object> GetObjectArg(lua_State* L, int index)
{
    ObjectRef* ref = ObjectRegistry::ToObjectRef(L, index);
    if (ref == nullptr || ref->type == nullptr || ref->type->IsStruct())
        return nullptr;
    return ref->object;
}

namespace {

int GetNetworkIdOfObject(lua_State* L)
{
    std::shared_ptr<Object> object = CheckObject(L, 1);
    lua_pushnumber(L, double(object->GetNetworkId()));
    return 1;
}

// Nil for an unowned object or when L has no game; otherwise PushPlayer pushes the player or nil.
int GetOwner(lua_State* L)
{
    std::shared_ptr<Object> object = CheckObject(L, 1);
    Game* game = Game::TryOf(L);
    if (object->GetOwnerId() == 0 || game == nullptr)
    {
        lua_pushnil(L);
        return 1;
    }
    game->PushPlayer(L, object->GetOwnerId());
    return 1;
}

// Argument 1 is checked before the side's operation reads the stack; Game::Of raises when L has no
// game.
int SetOwner(lua_State* L)
{
    CheckObject(L, 1);
    return Game::Of(L).SetOwner(L);
}

int RequestOwnership(lua_State* L)
{
    CheckObject(L, 1);
    return Game::Of(L).RequestOwnership(L);
}

int ClearOwnership(lua_State* L)
{
    CheckObject(L, 1);
    return Game::Of(L).ClearOwnership(L);
}

const TypeMember objectMethods[] = {
    {"RequestOwnership", RequestOwnership},
    {"ClearOwnership", ClearOwnership},
    {nullptr, nullptr},
};

const TypeMember objectGetters[] = {
    {"networkId", GetNetworkIdOfObject},
    {"owner", GetOwner},
    {nullptr, nullptr},
};

const TypeMember objectSetters[] = {
    {"owner", SetOwner},
    {nullptr, nullptr},
};

} // namespace

// The empty initialiser leaves every descriptor field that is not set here zeroed.
void Object::Register(lua_State* L)
{
    TypeDescriptor descriptor{};
    descriptor.name = Object::typeName.name.c_str();
    descriptor.methods = objectMethods;
    descriptor.getters = objectGetters;
    descriptor.setters = objectSetters;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

} // namespace Quorvale
