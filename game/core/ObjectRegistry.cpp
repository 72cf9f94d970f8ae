// The object registry: indexes, the weak userdata cache, pushes, placeholders and the
// deferred work of the userdata collector.
#include "game/core/ObjectRegistry.h"

#include "game/core/Game.h"
#include "game/core/Object.h"
#include "game/core/ObjectRef.h"
#include "script/Environment.h"
#include "script/Type.h"
#include "script/VM.h"

#include <lualib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace Quorvale {

namespace {

constexpr int kPushStackRoom = 8;

} // namespace

// The cache is a table whose metatable sets __mode to "v", so its values are weak: a cached
// userdata does not keep itself alive, and once scripts drop it the collector can free it, which
// is what makes CollectObjectUserdata run.
ObjectRegistry::ObjectRegistry(Lua::VM* owner, ObjectReleasedCallback callback)
    : vm(owner)
    , releasedCallback(callback)
{
    lua_State* L = vm->State();
    lua_checkstack(L, 3);
    lua_newtable(L);
    lua_newtable(L);
    lua_pushstring(L, "v");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    // lua_ref pins the table, and a non-zero weakTableRef is exactly what IsTornDown tests, so the
    // registry counts as live from here until Teardown.
    weakTableRef = lua_ref(L, -1);
    weakTable = Lua::TableHandle(L, -1);
    lua_pop(L, 1);
}

ObjectRegistry::~ObjectRegistry()
{
    // Teardown returns at once when it has already run, so an explicit Teardown followed by
    // destruction releases the Lua references only once.
    Teardown();
}

void ObjectRegistry::Teardown()
{
    if (weakTableRef == 0)
        return;
    // The pending maps hold only integer references, so each is released here; clearing the maps
    // alone would leave those userdata pinned.
    vm->Unref(weakTableRef);
    for (auto& entry : pendingByNetworkId)
        vm->Unref(entry.second);
    for (auto& entry : pendingById)
        vm->Unref(entry.second);
    // objects is left as it is, so AnyObject can still hand the objects out one at a time as each
    // is unregistered.
    byNetworkId.clear();
    byHostObject.clear();
    byOwner.clear();
    pendingByNetworkId.clear();
    pendingById.clear();
    // From here IsTornDown is true: Unregister, the pushes and the pending calls stop touching
    // Lua, and CollectObjectUserdata drops entries instead of recording them.
    weakTableRef = 0;
    weakTable = nullptr;
    releasedCallback = nullptr;
    vm = nullptr;
    // What the collector recorded dies with the registry; nothing runs scripts any more.
    std::vector<Collected> dropped = std::move(collected);
    collected.clear();
}

void ObjectRegistry::Register(Object* object)
{
    // Registering an object twice does nothing, since insert reports it present. A null host
    // handle or network id 0 leaves the object out of that index; a later object with the same key
    // replaces the earlier entry.
    if (object == nullptr || !objects.insert(object).second)
        return;
    if (object->GetHostObject() != nullptr)
        byHostObject[object->GetHostObject()] = object;
    if (object->GetNetworkId() != 0)
        byNetworkId[object->GetNetworkId()] = object;
}

// Only registered objects are indexed; the entry under an old handle is not removed here.
void ObjectRegistry::IndexByHostObject(Object* object)
{
    if (object != nullptr && objects.contains(object) && object->GetHostObject() != nullptr)
        byHostObject[object->GetHostObject()] = object;
}

void ObjectRegistry::IndexByNetworkId(Object* object)
{
    if (object != nullptr && objects.contains(object) && object->GetNetworkId() != 0)
        byNetworkId[object->GetNetworkId()] = object;
}

// Moving from owner 5 to owner 7 takes the object out of byOwner[5] (dropping that set if it
// empties) and adds it to byOwner[7]; a new owner id of 0 leaves it filed nowhere.
void ObjectRegistry::IndexByOwner(Object* object, uint32_t previousOwner)
{
    if (object == nullptr || !objects.contains(object))
        return;
    ForgetOwner(object, previousOwner);
    if (object->GetOwnerId() != 0)
        byOwner[object->GetOwnerId()].insert(object);
}

// Erasing an emptied set keeps byOwner from growing with every player that ever owned something.
void ObjectRegistry::ForgetOwner(Object* object, uint32_t owner)
{
    auto owned = byOwner.find(owner);
    if (owned == byOwner.end())
        return;
    owned->second.erase(object);
    if (owned->second.empty())
        byOwner.erase(owned);
}

void ObjectRegistry::Unregister(Object* object)
{
    if (object == nullptr)
        return;
    objects.erase(object);
    ForgetOwner(object, object->GetOwnerId());
    // A newer object under the same key stays findable.
    auto host = byHostObject.find(object->GetHostObject());
    if (host != byHostObject.end() && host->second == object)
        byHostObject.erase(host);
    auto network = byNetworkId.find(object->GetNetworkId());
    if (network != byNetworkId.end() && network->second == object)
        byNetworkId.erase(network);

    // The userdata still cached for the object is cut off from its environment and host handle, so
    // scripts still holding it see neither; its object reference stays until the collector frees
    // it.
    if (!IsTornDown())
    {
        lua_State* L = vm->State();
        lua_checkstack(L, 3);
        if (ObjectRef* ref = PushCached(L, object))
        {
            ref->environment = nullptr;
            ref->hostObject = 0;
        }
        // PushCached pushes one value in every case, so this pop balances whether or not a record
        // came back.
        lua_pop(L, 1);
    }
    // The slot goes back only now: until an object leaves, its slot holds its own
    // userdata or nothing, and the next object to take the slot writes its own there
    // before it reads the slot.
    if (object->userDataSlot != 0)
    {
        // This push needs no allocation, because FillUserData reserved capacity for every slot it
        // handed out.
        freeSlots.push_back(object->userDataSlot);
        object->userDataSlot = 0;
    }
}

std::shared_ptr<Object> ObjectRegistry::FindByNetworkId(uint32_t networkId) const
{
    // Id 0 is never indexed, so it is refused without a lookup.
    if (networkId == 0)
        return nullptr;
    auto found = byNetworkId.find(networkId);
    return found != byNetworkId.end() ? found->second->shared_from_this() : nullptr;
}

std::shared_ptr<Object> ObjectRegistry::FindByHostObject(void* hostObject) const
{
    auto found = byHostObject.find(hostObject);
    return found != byHostObject.end() ? found->second->shared_from_this() : nullptr;
}

void ObjectRegistry::ForEachNetworkObject(const std::function<bool(std::shared_ptr<Object>)>& visit) const
{
    // A snapshot: a visitor may register or detach objects.
    std::vector<std::shared_ptr<Object>> list;
    list.reserve(byNetworkId.size());
    for (auto& entry : byNetworkId)
        list.push_back(entry.second->shared_from_this());
    // The walk stops at the first visitor that returns false.
    for (auto& object : list)
        if (!visit(object))
            return;
}

bool ObjectRegistry::IsReferenced(Object* object) const
{
    // Detached objects and a torn-down registry answer false; otherwise the answer is whether the
    // object's userdata still sits in the weak cache.
    if (object == nullptr || !object->IsAttached() || IsTornDown())
        return false;
    lua_State* L = vm->State();
    lua_checkstack(L, 3);
    bool cached = PushCached(L, object) != nullptr;
    lua_pop(L, 1);
    return cached;
}

std::vector<std::shared_ptr<Object>> ObjectRegistry::GetObjectsOwnedBy(uint32_t ownerId) const
{
    std::vector<std::shared_ptr<Object>> list;
    auto owned = byOwner.find(ownerId);
    if (owned == byOwner.end())
        return list;
    for (Object* object : owned->second)
    {
        // weak_from_this().lock() skips an object whose last owner is already releasing it, where
        // shared_from_this would throw bad_weak_ptr.
        if (auto live = object->weak_from_this().lock())
            list.push_back(std::move(live));
    }
    // The set's order is the objects' addresses: sorted, the news they make is the same
    // in every run.
    std::sort(list.begin(), list.end(),
              [](const auto& a, const auto& b) { return a->GetNetworkId() < b->GetNetworkId(); });
    return list;
}

ObjectRef* ObjectRegistry::PushCached(lua_State* L, Object* object) const
{
    // Slot 0 means the object never had a userdata; nil is still pushed so that callers always pop
    // one value.
    if (object->userDataSlot == 0)
    {
        lua_pushnil(L);
        return nullptr;
    }
    Lua::PushRawItem(L, weakTable, object->userDataSlot);
    // Nil means the weak entry was collected; it is not logged as foreign.
    if (lua_isnil(L, -1))
        return nullptr;
    return OwnRecordAtTop(L, object);
}

// Placeholders pass nullptr: an unfilled placeholder has a null object and matches, while a filled
// one holds an object and is logged as OtherObject.
ObjectRef* ObjectRegistry::OwnRecordAtTop(lua_State* L, const Object* object) const
{
    ObjectRef* ref = ToObjectRef(L, -1);
    if (ref != nullptr && ref->object.get() == object)
        return ref;
    if (ref != nullptr)
        LogForeign(L, Foreign::OtherObject);
    else
        LogForeign(L, lua_type(L, -1) == LUA_TUSERDATA ? Foreign::ForeignUserData : Foreign::OtherKind);
    return nullptr;
}

void ObjectRegistry::LogForeign(lua_State* L, Foreign kind) const
{
    // Each kind takes one bit of loggedForeign: OtherKind 1, ForeignUserData 2, OtherObject 4.
    // Once a registry is torn down (vm null), nothing is logged.
    uint8_t bit = uint8_t(1u << unsigned(kind));
    if ((loggedForeign & bit) != 0 || vm == nullptr)
        return;
    loggedForeign |= bit;
    std::string what = kind == Foreign::OtherKind         ? std::string("a ") + luaL_typename(L, -1)
                       : kind == Foreign::ForeignUserData ? std::string("a userdata of no object")
                                                          : std::string("another object's userdata");
    vm->Log(L, Lua::LogLevelError, kForeignRecord, what.c_str());
}

void ObjectRegistry::NewObjectUserData(lua_State* L)
{
    // CollectObjectUserdata becomes the destructor, and ToObjectRef later recognises object
    // userdata by the size and by this destructor pointer, which it reads back.
    void* memory = lua_newuserdatadtor(L, sizeof(ObjectRef), CollectObjectUserdata);
    // Placement new leaves the object null, which is a placeholder until FillUserData fills it.
    new (memory) ObjectRef();
}

void ObjectRegistry::PushObject(lua_State* L, Object* object, bool ownedByLua)
{
    if (object == nullptr || !object->IsAttached() || IsTornDown())
    {
        lua_pushnil(L);
        return;
    }
    // Reusing the cached userdata keeps one value per object. Only its host handle is refreshed;
    // ownedByLua keeps the value the userdata was made with.
    if (ObjectRef* cached = PushCached(L, object))
    {
        cached->hostObject = reinterpret_cast<int64_t>(object->GetHostObject());
        return;
    }
    // Drops the nil or foreign value that PushCached left.
    lua_pop(L, 1);
    Lua::ReserveStack(L, kPushStackRoom);
    NewObjectUserData(L);
    FillUserData(L, object, ownedByLua);
}

void ObjectRegistry::FillUserData(lua_State* L, Object* object, bool ownedByLua)
{
    // The top of the stack must be a userdata from NewObjectUserData; both PushObject and
    // FillPending ensure it.
    auto* ref = static_cast<ObjectRef*>(lua_touserdata(L, -1));
    ref->object = object->shared_from_this();
    ref->type = object->GetType();
    ref->typeCode = object->GetType()->code;
    ref->hostObject = reinterpret_cast<int64_t>(object->GetHostObject());
    ref->environment = object->GetEnvironment().get();
    ref->ownedByLua = ownedByLua ? 1 : 0;
    lua_checkstack(L, 4);
    object->GetType()->PushMetatable(L);
    lua_setmetatable(L, -2);
    // An object keeps its slot from one userdata to the next, so a new userdata made after the old
    // one was collected overwrites the same slot.
    if (object->userDataSlot == 0)
    {
        if (freeSlots.empty())
        {
            // Room for every slot to come back is taken as the slot is handed out, so that
            // giving one back (from an object's destructor) never needs memory.
            if (freeSlots.capacity() < size_t(nextSlot))
                freeSlots.reserve(std::max(size_t(nextSlot), 2 * freeSlots.capacity()));
            // With four slots handed out (nextSlot 5) and capacity 4, capacity grows to max(5, 8)
            // = 8 before slot 5 is given.
            object->userDataSlot = nextSlot++;
        }
        else
        {
            object->userDataSlot = freeSlots.back();
            freeSlots.pop_back();
        }
    }
    // rawseti stores without metamethods; after the pop, only the userdata is left on the stack.
    lua_getref(L, weakTableRef);
    lua_pushvalue(L, -2);
    lua_rawseti(L, -2, object->userDataSlot);
    lua_pop(L, 1);
}

void ObjectRegistry::RefreshUserData(Object* object)
{
    // Nothing is done when the object has no userdata in the cache.
    if (object == nullptr || !object->IsAttached() || IsTornDown())
        return;
    lua_State* L = vm->State();
    lua_checkstack(L, 3);
    if (ObjectRef* ref = PushCached(L, object))
    {
        ref->environment = object->GetEnvironment().get();
        ref->hostObject = reinterpret_cast<int64_t>(object->GetHostObject());
    }
    lua_pop(L, 1);
}

void ObjectRegistry::PushNetworkObject(lua_State* L, uint32_t networkId)
{
    PushObjectOrNil(L, FindByNetworkId(networkId));
}

void ObjectRegistry::PushRefTarget(lua_State* L, ObjectRef** target)
{
    // A null pointer, a null record or a placeholder with no object all push nil.
    if (target == nullptr || *target == nullptr || !(*target)->object)
    {
        lua_pushnil(L);
        return;
    }
    PushObjectBorrowed(L, (*target)->object.get());
}

int32_t ObjectRegistry::PushObjectList(lua_State* L, const std::vector<std::shared_ptr<Object>>& list)
{
    lua_checkstack(L, 2);
    lua_createtable(L, int(list.size()), 0);
    // Entries whose object cannot be pushed become nil, but the count returned is always the
    // list's size.
    int32_t n = int32_t(list.size());
    for (int32_t i = 0; i < n; ++i)
    {
        PushObjectOrNil(L, list[size_t(i)]);
        lua_rawseti(L, -2, i + 1);
    }
    return n;
}

ObjectRef* ObjectRegistry::CreateObjectRef(Object* object, int32_t ownedByLua)
{
    auto* ref = new ObjectRef();
    ref->object = object->shared_from_this();
    ref->type = object->GetType();
    // The record goes into no table of the registry, and a null type gives type code 0.
    ref->typeCode = object->GetType() != nullptr ? object->GetType()->code : 0;
    ref->hostObject = reinterpret_cast<int64_t>(object->GetHostObject());
    ref->environment = object->GetEnvironment().get();
    ref->ownedByLua = ownedByLua;
    return ref;
}

void ObjectRegistry::PushPending(lua_State* L, int32_t& ref)
{
    lua_checkstack(L, 2);
    // ref is the map entry, updated in place: 0 means no placeholder yet, and a reference whose
    // value is no longer an unfilled placeholder is released and replaced.
    if (ref != 0)
    {
        // The same id always gives the same placeholder, while the reference holds one.
        lua_getref(L, ref);
        if (OwnRecordAtTop(L, nullptr) != nullptr)
            return;
        lua_pop(L, 1);
        vm->Unref(ref);
    }
    NewObjectUserData(L);
    ref = lua_ref(L, -1);
}

void ObjectRegistry::PushPendingObjectById(lua_State* L, const Id96& id)
{
    if (IsTornDown())
    {
        lua_pushnil(L);
        return;
    }
    // operator[] creates a 0 entry for a new id, which PushPending then sets to a fresh reference.
    PushPending(L, pendingById[id]);
}

void ObjectRegistry::PushPendingObjectByNetworkId(lua_State* L, uint32_t networkId)
{
    if (IsTornDown())
    {
        lua_pushnil(L);
        return;
    }
    PushPending(L, pendingByNetworkId[networkId]);
}

void ObjectRegistry::FillPending(lua_State* L, int32_t ref, Object* object)
{
    lua_checkstack(L, kPushStackRoom);
    lua_getref(L, ref);
    // Only an unfilled placeholder is filled, which also stores it in the cache under the object's
    // slot. The reference is released either way, so from then on scripts alone keep the userdata
    // alive.
    if (OwnRecordAtTop(L, nullptr) != nullptr)
        FillUserData(L, object, false);
    lua_pop(L, 1);
    vm->Unref(ref);
}

void ObjectRegistry::ResolvePendingObjectById(lua_State* L, const Id96& id, Object* object)
{
    if (IsTornDown() || object == nullptr || !object->IsAttached())
        return;
    auto found = pendingById.find(id);
    if (found == pendingById.end())
        return;
    int32_t ref = found->second;
    pendingById.erase(found);
    FillPending(L, ref, object);
}

void ObjectRegistry::ResolvePendingNetworkObjects(lua_State* L)
{
    if (IsTornDown())
        return;
    // erase returns the next iterator, so entries can be removed during the walk; ids with no
    // registered object stay pending for a later call.
    for (auto entry = pendingByNetworkId.begin(); entry != pendingByNetworkId.end();)
    {
        auto found = byNetworkId.find(entry->first);
        if (found == byNetworkId.end())
        {
            ++entry;
            continue;
        }
        int32_t ref = entry->second;
        entry = pendingByNetworkId.erase(entry);
        FillPending(L, ref, found->second);
    }
}

void ObjectRegistry::CollectObjectUserdata(lua_State* L, void* memory)
{
    auto* ref = static_cast<ObjectRef*>(memory);
    // The object reference is moved out before the record is destroyed, so the destructor does not
    // release it.
    Collected entry{std::move(ref->object), ref->hostObject, ref->IsOwnedByLua()};
    ref->~ObjectRef();
    // A placeholder that was never filled holds no object, so there is nothing to defer.
    if (!entry.object)
        return;
    // Inside the collector nothing may run Lua, so even the last reference to the object
    // waits for the safe point. Without a live registry (the VM is closing after the
    // game's teardown detached every object) the reference goes at once.
    Game* game = Game::TryOf(L);
    ObjectRegistry* registry = game != nullptr ? game->GetRegistry().get() : nullptr;
    if (registry == nullptr || registry->IsTornDown())
        return;
    registry->collected.push_back(std::move(entry));
}

ObjectRef* ObjectRegistry::ToObjectRef(lua_State* L, int index)
{
    // Only userdata made with a destructor can be an object's, and only if its length is exactly
    // an ObjectRef plus one function pointer; userdata of any other size are refused before any
    // bytes are read.
    if (lua_type(L, index) != LUA_TUSERDATA || lua_userdatatag(L, index) != Lua::kDestructorUserDataTag)
        return nullptr;
    using Destructor = void (*)(lua_State*, void*);
    size_t length = size_t(lua_objlen(L, index));
    if (length != sizeof(ObjectRef) + sizeof(Destructor))
        return nullptr;
    auto* bytes = static_cast<char*>(lua_touserdata(L, index));
    Destructor destructor = nullptr;
    std::memcpy(&destructor, bytes + sizeof(ObjectRef), sizeof(destructor));
    // A userdata of the same size whose destructor is not CollectObjectUserdata is refused.
    if (destructor != &CollectObjectUserdata)
        return nullptr;
    return reinterpret_cast<ObjectRef*>(bytes);
}

void ObjectRegistry::ProcessCollected()
{
    // Work done here may drop more userdata; each batch is taken whole.
    while (!collected.empty() && !IsTornDown())
    {
        std::vector<Collected> batch = std::move(collected);
        collected.clear();
        for (Collected& entry : batch)
        {
            Object* object = entry.object.get();
            // An entry is skipped when its object has detached, or when it has a new cached
            // userdata because scripts pushed it again; OnUnreferenced therefore runs only while
            // no userdata stands for the object.
            if (IsTornDown() || !object->IsAttached() || IsReferenced(object))
                continue;
            object->OnUnreferenced();
            if (object->GetHostObject() != nullptr && releasedCallback != nullptr && !IsTornDown())
                releasedCallback(Game::TryOf(vm->State()), entry.hostObject, entry.ownedByLua);
            // Dispose runs only for userdata created as owned by Lua.
            if (entry.ownedByLua)
                object->Dispose();
        }
        // A pass that holds one of these behaviours still runs it, as it would have had
        // the pass held a reference of its own.
        if (BehaviourPasses::Running())
            for (Collected& entry : batch)
                BehaviourPasses::OfThread().KeepUntilPassesEnd(std::move(entry.object));
    }
}

uint32_t ObjectRegistry::GetMemoryUsage() const
{
    // With 10 objects, 4 network ids, 2 host handles and nothing pending, this gives 360 + 80 + 48
    // + 32 = 520.
    return uint32_t(360 + 8 * objects.size() + 12 * byNetworkId.size() + 16 * byHostObject.size() +
                    8 * pendingByNetworkId.size() + 16 * pendingById.size());
}

} // namespace Quorvale
