// Object: the base of every native object scripts can see. It belongs to one script
// environment and through it to one game's registry; it may be networked, owned by a
// player and bound to a host-side counterpart. Also the network-id formulas.
#pragma once

#include "script/Fnv1aHasher.h"
#include "script/Type.h"

#include <lua.h>

#include <cstdint>
#include <memory>

namespace Quorvale {

namespace Lua {
class Environment;
}

class ObjectRegistry;
class Type;

class Object : public std::enable_shared_from_this<Object>
{
public:
    static const TypeName typeName;
    // The script type Object, base of every object type.
    static void Register(lua_State* L);

    Object(std::shared_ptr<Lua::Environment> env, Type* type, void* hostObject, uint32_t networkId);
    Object(std::shared_ptr<Lua::Environment> env, const TypeName& name, void* hostObject, uint32_t networkId);
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // Stores the value on top of the stack as a native field; the base pops it.
    virtual void SetField(lua_State* L, const char* name);
    virtual std::shared_ptr<Lua::Environment> GetEnvironment();
    virtual void Dispose();
    virtual bool HasAuthority(uint32_t playerId);
    virtual void SetProperties(lua_State* L, int32_t count);
    // No script refers to the object any more (called at the registry's safe point).
    virtual void OnUnreferenced();
    virtual uint32_t GetMemoryUsage();
    virtual void OnOwnerChanged(uint32_t newOwner, uint32_t oldOwner);
    virtual Object* Cast(const TypeName& name);
    // Leaves the registry and the environment; the object then pushes as nil and fails
    // every type check. A second call does nothing.
    void Detach();
    bool IsAttached() const { return environment != nullptr; }

    void SetOwnerId(uint32_t id);
    // Only a first non-zero id is taken: network ids never change once set.
    void SetNetworkId(uint32_t id);
    void SetHostObject(void* handle);
    void Push(lua_State* L, bool ownedByLua);

    Type* GetType() const { return type; }
    uint32_t GetOwnerId() const { return ownerId; }
    uint32_t GetNetworkId() const { return networkId; }
    void* GetHostObject() const { return hostObject; }
    const std::shared_ptr<ObjectRegistry>& GetRegistry() const { return registry; }
    // The environment the object was created in (GetEnvironment may answer another).
    const std::shared_ptr<Lua::Environment>& GetCreationEnvironment() const { return environment; }

    // Id of an event, remote function or value that owner creates under name; every
    // peer computes the same. 0 when the owner is absent or not networked.
    static uint32_t ChildNetworkId(const std::shared_ptr<Object>& owner, const char* name);

private:
    friend class ObjectRegistry;

    Type* type;
    std::shared_ptr<Lua::Environment> environment;
    uint32_t ownerId = 0;
    uint32_t networkId;
    void* hostObject;
    std::shared_ptr<ObjectRegistry> registry;
    // The registry's slot for the object's userdata; 0 until it first has one.
    int32_t userDataSlot = 0;
};

// One process-wide switch, off by default (the host turns it on for old content).
void SetLegacyNetworkIds(bool enabled);
bool LegacyNetworkIds();
uint32_t CombineNetworkId(uint32_t id, uint32_t base);

inline constexpr uint32_t kPlayerNetworkIdBase = 0x40000000u;
inline constexpr uint32_t kChildNetworkIdBase = 0x80000000u;
inline constexpr uint32_t kScriptableObjectNetworkIdBase = 0xC0000000u;

// object as class T: its script type is, or derives from, T's, and it is a T. The host
// can give any object any script type, so the script type alone never proves the class.
template <class T> std::shared_ptr<T> ObjectAs(const std::shared_ptr<Object>& object)
{
    if (!object || !Type::IsA(object->GetType(), T::typeName))
        return nullptr;
    return std::dynamic_pointer_cast<T>(object);
}

void PushObjectOrNil(lua_State* L, const std::shared_ptr<Object>& object);
// The object of the object userdata at index; empty (no error) for anything else,
// placeholders and Struct values included.
std::shared_ptr<Object> GetObjectArg(lua_State* L, int index);

} // namespace Quorvale
