// ServerBehaviour: the world server's script instance, one compiled script (a bundle
// entry of kind Script) attached as a component to a game object. It keeps the
// serialized field values its prefab gave it until its script runs (once), may publish
// itself as a module of its scene, and follows its game object's activity with Awake,
// OnEnable and OnDisable.
//
// Two enabled flags: the script-visible `enabled` here, and Behaviour's own, which
// follows OnEnable and OnDisable.
#pragma once

#include "game/core/Behaviour.h"
#include "server/bundle/Bundle.h"
#include "server/objects/Component.h"

#include <lua.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Quorvale::Server {

class GameObject;

class ServerBehaviour final : public Behaviour, public Component
{
public:
    // LuaBehaviour with base Component, and the members enabled and isActiveAndEnabled.
    static void Register(lua_State* L);

    // Makes the behaviour with its own script environment and attaches it to the game
    // object (registering its module); the script does not run yet.
    static std::shared_ptr<ServerBehaviour> Create(lua_State* L, const std::shared_ptr<GameObject>& gameObject,
                                                   uint32_t networkId, std::shared_ptr<Bundle::Entry> entry,
                                                   int32_t propertiesRef, const char* moduleName, Type* scriptType,
                                                   bool enabled);

    ServerBehaviour(std::shared_ptr<Lua::Environment> environment, bool activeAndEnabled, TypeCode type,
                    uint32_t networkId, std::shared_ptr<Bundle::Entry> entry, int32_t propertiesRef,
                    const char* moduleName, bool enabled);
    ~ServerBehaviour() override;

    // Lets go of the serialized fields still waiting for the script, then Behaviour's.
    void Dispose() override;
    uint32_t GetMemoryUsage() override;
    Object* Cast(const TypeName& name) override;
    int32_t GetSceneId() override;
    void PushGameObject(lua_State* L) override;
    void PushTransform(lua_State* L) override;

    // Runs the script chunk once: the serialized fields as "__export%d", the globals
    // server and scene, then the chunk.
    void Run(lua_State* L);
    bool IsActiveAndEnabled() const;
    void Activate(lua_State* L);
    void OnGameObjectActiveChanged(lua_State* L);
    void SetEnabled(lua_State* L, bool value);

    bool HasRun() const { return ran; }
    bool GetEnabledField() const { return enabledField; }
    const std::string& GetModuleName() const { return moduleName; }
    const std::shared_ptr<Bundle::Entry>& GetEntry() const { return entry; }

private:
    bool ran = false;
    std::string moduleName;
    std::shared_ptr<Bundle::Entry> entry;
    int32_t propertiesRef;
    bool enabledField;
};

} // namespace Quorvale::Server
