// ObjectRegistry: every attached object of one game, its indexes by network id and host
// handle, and the only maker of object userdata: one userdata per object at a time,
// cached in a weak-valued table, so scripts always see the same value for the same
// object. The table is an array: each object takes a slot when it first has a userdata
// and gives it back when it leaves the registry. When Luau frees an object userdata, the collector only records it; the
// consequences (OnUnreferenced, the host's released callback, disposal of objects Lua
// owns) run at the next safe point, never inside the garbage collector.
// What the registry reads back from its own tables (a slot of the cache, a placeholder's
// reference) it takes as its record only when it is an object userdata of the right
// object; a script that reached the cache may have put anything there, and any other
// value counts as absent: the object gets a new userdata, and the fault is logged once
// per kind for the registry's life.
#pragma once

#include "schema/Id96.h"
#include "script/Fnv1aHasher.h"

#include <lua.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Quorvale {

namespace Lua {
class VM;
}

class Event;
class Game;
class Object;
struct ObjectRef;
class RemoteFunction;
class Value;

using ObjectReleasedCallback = void (*)(Game* game, int64_t hostObject, bool ownedByLua);

class ObjectRegistry : public std::enable_shared_from_this<ObjectRegistry>
{
public:
    // Logged once per kind when a table of the registry holds something else than its
    // record: the kind's description, then what is done instead.
    static constexpr char kForeignRecord[] = "the object registry found %s where an object's userdata belongs; "
                                             "it is taken as absent";

    ObjectRegistry(Lua::VM* vm, ObjectReleasedCallback callback);
    ~ObjectRegistry();
    ObjectRegistry(const ObjectRegistry&) = delete;
    ObjectRegistry& operator=(const ObjectRegistry&) = delete;

    // Lets go of everything Lua-side; the maps keep working for objects that die later, and
    // the objects stay listed until each is unregistered.
    void Teardown();
    bool IsTornDown() const { return weakTableRef == 0; }

    void Register(Object* object);
    void IndexByHostObject(Object* object);
    void IndexByNetworkId(Object* object);
    // Files a registered object under its owner id, out of previousOwner's list.
    void IndexByOwner(Object* object, uint32_t previousOwner);
    void Unregister(Object* object);

    std::shared_ptr<Object> FindByNetworkId(uint32_t networkId) const;
    std::shared_ptr<Object> FindByHostObject(void* hostObject) const;
    std::shared_ptr<Object> FindObject(uint32_t networkId) const { return FindByNetworkId(networkId); }
    // The typed lookups (FindEvent and the like) are this with their class: empty for an
    // unknown id, id 0, or an object of another class. The named ones are defined beside
    // their classes, which live above this layer.
    template <class T> std::shared_ptr<T> FindTyped(uint32_t networkId) const;
    std::shared_ptr<Event> FindEvent(uint32_t networkId) const;
    std::shared_ptr<RemoteFunction> FindRemoteFunction(uint32_t networkId) const;
    std::shared_ptr<Value> FindValue(uint32_t networkId) const;
    void ForEachNetworkObject(const std::function<bool(std::shared_ptr<Object>)>& visit) const;
    bool IsReferenced(Object* object) const;
    // The registered objects the player of ownerId owns, by network id (unnetworked ones,
    // id 0, first): as many steps as it owns objects, whatever the game holds.
    std::vector<std::shared_ptr<Object>> GetObjectsOwnedBy(uint32_t ownerId) const;
    // One of the registered objects; null when there is none. A teardown takes them one at
    // a time, as each leaves, with no list of its own that would need memory.
    Object* AnyObject() const { return objects.empty() ? nullptr : *objects.begin(); }

    void PushObject(lua_State* L, Object* object, bool ownedByLua);
    void PushObjectBorrowed(lua_State* L, Object* object) { PushObject(L, object, false); }
    void FillUserData(lua_State* L, Object* object, bool ownedByLua);
    void PushNetworkObject(lua_State* L, uint32_t networkId);
    void PushRefTarget(lua_State* L, ObjectRef** target);
    int32_t PushObjectList(lua_State* L, const std::vector<std::shared_ptr<Object>>& list);
    // A heap record for the host; it owns the object until the host disposes it.
    ObjectRef* CreateObjectRef(Object* object, int32_t ownedByLua);
    // Points the cached userdata at the object's current environment and host handle.
    void RefreshUserData(Object* object);

    void PushPendingObjectById(lua_State* L, const Id96& id);
    void PushPendingObjectByNetworkId(lua_State* L, uint32_t networkId);
    void ResolvePendingObjectById(lua_State* L, const Id96& id, Object* object);
    void ResolvePendingNetworkObjects(lua_State* L);

    // The safe point: runs what the collector recorded since the last call.
    void ProcessCollected();
    size_t CollectedCount() const { return collected.size(); }

    uint32_t GetMemoryUsage() const;

    // The destructor callback of every object userdata (runs inside Luau's collector).
    static void CollectObjectUserdata(lua_State* L, void* memory);
    // The record of the value at index when it is an object userdata (placeholders
    // included); null for every other value.
    static ObjectRef* ToObjectRef(lua_State* L, int index);

private:
    struct Collected
    {
        std::shared_ptr<Object> object;
        int64_t hostObject;
        bool ownedByLua;
    };

    // What a slot of the cache or a placeholder's reference held in place of its record.
    enum class Foreign : uint8_t
    {
        OtherKind,       // not a userdata
        ForeignUserData, // a userdata no object's
        OtherObject,     // another object's userdata, or a placeholder where none belongs
        Count,
    };

    // Pushes the value in object's slot of the cache; its record when it is object's own
    // userdata, else null (the value is logged as foreign unless it is nil).
    ObjectRef* PushCached(lua_State* L, Object* object) const;
    // The record of the value at the top when it is object's userdata (a placeholder not
    // yet filled: null object); else null, and the value logged as foreign.
    ObjectRef* OwnRecordAtTop(lua_State* L, const Object* object) const;
    void LogForeign(lua_State* L, Foreign kind) const;
    void NewObjectUserData(lua_State* L);
    void PushPending(lua_State* L, int32_t& ref);
    void FillPending(lua_State* L, int32_t ref, Object* object);
    void ForgetOwner(Object* object, uint32_t owner);

    Lua::VM* vm;
    int32_t weakTableRef = 0;
    const void* weakTable = nullptr; // the same table, for reads that skip the registry
    // Slots of the weak table given back by objects that left, and the first never used.
    std::vector<int32_t> freeSlots;
    int32_t nextSlot = 1;
    std::unordered_set<Object*> objects;
    std::unordered_map<uint32_t, Object*> byNetworkId;
    std::unordered_map<void*, Object*> byHostObject;
    // The objects each player owns, so that a leave costs what its player owned.
    std::unordered_map<uint32_t, std::unordered_set<Object*>> byOwner;
    std::unordered_map<uint32_t, int32_t> pendingByNetworkId;
    std::unordered_map<Id96, int32_t, Id96Hash> pendingById;
    ObjectReleasedCallback releasedCallback;
    std::vector<Collected> collected;
    // The kinds of foreign value logged already (a bit each): once per kind, not a flood.
    mutable uint8_t loggedForeign = 0;
};

} // namespace Quorvale

#include "game/core/Object.h"
#include "script/Type.h"

namespace Quorvale {

template <class T> std::shared_ptr<T> ObjectRegistry::FindTyped(uint32_t networkId) const
{
    return ObjectAs<T>(FindByNetworkId(networkId));
}

} // namespace Quorvale
