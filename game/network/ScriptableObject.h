// ScriptableObject: the native half of a script-defined data asset. Like a behaviour it
// owns a script environment of its own, but it has no special methods and no game
// object; the world server and the client derive their own classes and create it.
#pragma once

#include "game/core/Object.h"

#include <lua.h>

#include <cstdint>
#include <memory>

namespace Quorvale {

class ObjectEnvironment;

class ScriptableObject : public Object
{
public:
    static const TypeName typeName;
    static void Register(lua_State* L);

    // type 0 means ScriptableObject.
    ScriptableObject(std::shared_ptr<Lua::Environment> environment, TypeCode type, void* hostObject, uint32_t id);
    ~ScriptableObject() override;

    std::shared_ptr<Lua::Environment> GetEnvironment() override;

    const std::shared_ptr<ObjectEnvironment>& GetScriptEnvironment() const { return scriptEnvironment; }

protected:
    // The creating subclass stores a fresh environment here; once the object is held by
    // a shared pointer this also binds it as the environment's owner (self).
    void SetScriptEnvironment(std::shared_ptr<ObjectEnvironment> environment);
    void ReleaseScriptEnvironment();

private:
    std::shared_ptr<ObjectEnvironment> scriptEnvironment;
};

} // namespace Quorvale
