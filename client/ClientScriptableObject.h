// ClientScriptableObject: the client's script instance of a scriptable-object asset. The
// host creates and runs it; unlike a behaviour it runs its chunk every time it is asked.
#pragma once

#include "game/network/ScriptableObject.h"
#include "script/VM.h"

#include <lua.h>

#include <cstdint>
#include <memory>

namespace Quorvale::Client {

class ClientScriptableObject final : public ScriptableObject
{
public:
    static const TypeName typeName; // "LuaScriptableObject"

    // The object with its own script environment, whose self it is. typeCode 0 means
    // ScriptableObject.
    static std::shared_ptr<ClientScriptableObject> Create(std::shared_ptr<Lua::Environment> environment,
                                                          TypeCode typeCode, void* hostObject, uint32_t id);

    ClientScriptableObject(std::shared_ptr<Lua::Environment> environment, TypeCode typeCode, void* hostObject,
                           uint32_t id);
    ~ClientScriptableObject() override;

    // Object's, then releases the script environment (detaching what it created).
    void Dispose() override;
    uint32_t GetMemoryUsage() override;

    // The top globalCount (name, value) pairs become globals, the exportCount values below
    // them "__export%d", then the chunk runs; 1 when it ran, 0 when loading or running it failed.
    int32_t Run(lua_State* L, const Lua::ByteCode& code, int32_t globalCount, int32_t exportCount);
};

// LuaScriptableObject, base ScriptableObject, no members of its own.
void RegisterLuaScriptableObjectType(lua_State* L);

} // namespace Quorvale::Client
