// ClientBehaviour: the client's script instance attached to an engine object. Beside the
// common behaviour it knows its scene (for scene-filtered events), holds the handles of
// the engine objects the host gives it (gameObject, transform, view) and answers the six
// physics special methods. ClientComponentProperties is the pair of handles it shares
// with the engine-object classes.
#pragma once

#include "game/core/Behaviour.h"
#include "game/core/ObjectRef.h"
#include "script/VM.h"

#include <lua.h>

#include <cstdint>
#include <memory>

namespace Quorvale::Client {

// One owned handle of another object: a heap copy of its ObjectRef (ownedByLua false)
// that keeps the object alive until it is replaced or released.
using OwnedObjectRef = std::unique_ptr<ObjectRef>;

// A copy of the object userdata at index, or empty for anything else (a Struct value, a
// foreign userdata, a placeholder, a detached object).
OwnedObjectRef CopyObjectArg(lua_State* L, int index);

// Replaces handle with a copy of the object at index, or empties it for nil; any other
// value (a Struct value, a foreign userdata) leaves it as it is.
void SetHandle(lua_State* L, int index, OwnedObjectRef& handle);

// Pushes the object of handle, or nil when it is empty.
void PushHandle(lua_State* L, const OwnedObjectRef& handle);

struct ClientComponentProperties
{
    static const TypeName typeName; // "ClientComponentProperties"

    OwnedObjectRef gameObject;
    OwnedObjectRef transform;

    // The properties of an object that answers the "ClientComponentProperties"
    // interface (Object::Cast), or null.
    static ClientComponentProperties* Of(Object& object);

    void Release();
};

// The mixin of every class with component properties. Object::Cast(ClientComponentProperties::typeName)
// answers the object itself; ClientComponentProperties::Of then reaches the part
// (Cast returns an Object, the properties are not one).
class ComponentPropertiesHolder
{
public:
    ClientComponentProperties& GetComponentProperties() { return properties; }

protected:
    ComponentPropertiesHolder() = default;
    virtual ~ComponentPropertiesHolder() = default;

    ClientComponentProperties properties;
};

class ClientBehaviour final : public Behaviour, public ComponentPropertiesHolder
{
public:
    // The behaviour with its own script environment, whose self it is; the script does
    // not run yet. typeCode 0 means LuaBehaviour.
    static std::shared_ptr<ClientBehaviour> Create(std::shared_ptr<Lua::Environment> environment, TypeCode typeCode,
                                                   void* hostObject, uint32_t networkId, int32_t sceneId,
                                                   bool enabled);

    ClientBehaviour(std::shared_ptr<Lua::Environment> environment, TypeCode typeCode, void* hostObject,
                    uint32_t networkId, int32_t sceneId, bool enabled);
    ~ClientBehaviour() override;

    // "gameObject", "transform" and "view" take a copy of the object on top; every name
    // pops the value.
    void SetField(lua_State* L, const char* name) override;
    // Behaviour's, then lets go of the three handles (they may close a cycle of handles).
    void Dispose() override;
    uint32_t GetMemoryUsage() override;
    Object* Cast(const TypeName& name) override;
    int32_t GetSceneId() override { return sceneId; }
    void PushGameObject(lua_State* L) override;
    void PushTransform(lua_State* L) override;

    // Runs the script once: the top globalCount (name, value) pairs become globals, the
    // exportCount values below them "__export%d", then the chunk runs. Later calls do
    // nothing and leave the stack as it is.
    void Run(lua_State* L, const Lua::ByteCode& code, int32_t globalCount, int32_t exportCount);

    bool HasRun() const { return hasRun; }
    void PushView(lua_State* L);

private:
    OwnedObjectRef view;
    int32_t sceneId;
    bool hasRun = false;
};

// Registers LuaBehaviour (base Object, the common members) and merges the client's
// members: the six physics special methods and the view, transform and gameObject getters.
void RegisterClientBehaviourType(lua_State* L);

inline constexpr uint32_t kClientBehaviourMemory = 648;
inline constexpr uint32_t kObjectRefMemory = 56;

} // namespace Quorvale::Client
