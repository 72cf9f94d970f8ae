// ServerScriptableObject: a script-defined data asset of the world, one instance per
// bundle entry of kind ScriptableObject, made at server creation and shared by every
// script that refers to it. Its asset chunk calls OP_LSO once to make it; its class's
// script later runs in its sandbox with the serialized fields as "__export%d".
#pragma once

#include "game/network/ScriptableObject.h"
#include "server/bundle/Bundle.h"

#include <lua.h>

#include <cstdint>
#include <memory>

namespace Quorvale::Server {

class ServerScriptableObject final : public ScriptableObject
{
public:
    static const TypeName typeName; // "ServerScriptableObject"
    static void Register(lua_State* L);

    // Runs the asset chunk in sandbox, a fresh one of the chunk's own, with OP_LSO and
    // OP_AS as its globals while it runs; empty (and logged) when it fails or returns no
    // scriptable object. What the chunk defers runs as that sandbox while the caller keeps it.
    static std::shared_ptr<ScriptableObject> Load(lua_State* L, const std::shared_ptr<Lua::Environment>& sandbox,
                                                  const std::shared_ptr<Bundle::Entry>& entry);
    static std::shared_ptr<ServerScriptableObject> Create(std::shared_ptr<Lua::Environment> environment,
                                                          std::shared_ptr<Bundle::Entry> entry, int32_t propertiesRef,
                                                          TypeCode type, uint32_t networkId);

    ServerScriptableObject(std::shared_ptr<Lua::Environment> environment, std::shared_ptr<Bundle::Entry> entry,
                           int32_t propertiesRef, TypeCode type, uint32_t networkId);
    ~ServerScriptableObject() override;

    // Lets go of the fields not yet run and of the script environment, then Object's.
    void Dispose() override;
    uint32_t GetMemoryUsage() override;

    // Runs the class's script in the instance's sandbox.
    void Run(lua_State* L);

private:
    std::shared_ptr<Bundle::Entry> entry;
    int32_t propertiesRef;
};

inline constexpr const char* kFailedToInstantiateScriptableObject = "failed to instantiate ScriptableObject ";

// The asset chunk's own function: OP_LSO(scriptId, properties, networkId).
int LoadScriptableObjectFunction(lua_State* L);

} // namespace Quorvale::Server
