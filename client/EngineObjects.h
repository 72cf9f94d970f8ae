// The client's native side of five engine types the host declares: components,
// transforms and game objects answer gameObject and transform from handles the host hands
// over once, so scripts walk between them without calling the host; materials and
// animators turn property and parameter names into the engine's ids once per process
// and then call the host's own methods with the id.
#pragma once

#include "client/ClientBehaviour.h"
#include "game/core/Object.h"

#include <lua.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace Quorvale::Client {

// An engine object that carries component properties: a component or a transform.
class ComponentObject : public Object, public ComponentPropertiesHolder
{
public:
    ComponentObject(std::shared_ptr<Lua::Environment> environment, Type* type, void* hostObject, uint32_t networkId);
    ~ComponentObject() override;

    // Object's, then lets go of both handles (they may close a cycle back to it).
    void Dispose() override;
    Object* Cast(const TypeName& name) override;
};

// A component of a host-declared type (Component or a type derived from it).
class ClientComponent final : public ComponentObject
{
public:
    static const TypeName typeName; // "Component"

    using ComponentObject::ComponentObject;

    // transform = the object at -2, gameObject = the object at -1, each only when it lies
    // within the count; pops nothing.
    void SetProperties(lua_State* L, int32_t count) override;
};

// Only its gameObject handle is used: a transform's transform is itself.
class ClientTransform final : public ComponentObject
{
public:
    static const TypeName typeName; // "Transform"

    using ComponentObject::ComponentObject;

    // gameObject = the object at -1 when the count reaches it; pops nothing.
    void SetProperties(lua_State* L, int32_t count) override;
};

class ClientGameObject final : public Object
{
public:
    static const TypeName typeName; // "GameObject"

    ClientGameObject(std::shared_ptr<Lua::Environment> environment, Type* type, void* hostObject,
                     uint32_t networkId);
    ~ClientGameObject() override;

    // transform = the object at -1 when the count reaches it; pops nothing.
    void SetProperties(lua_State* L, int32_t count) override;
    void Dispose() override;

    void PushTransform(lua_State* L) { PushHandle(L, transform); }

private:
    OwnedObjectRef transform;
};

class Material final : public Object
{
public:
    static const TypeName typeName; // "Material"

    Material(std::shared_ptr<Lua::Environment> environment, Type* type, void* hostObject);

    // Calls the host's method name with (material, id of argument 2, argument 3).
    static int Forward(lua_State* L, const char* name);
    // Pushes the id of the name at stack index 2 and returns it, asking the host's
    // Shader.PropertyToID only the first time the process sees the name. A lookup that
    // fails pushes nothing, logs kNameLookupFailed and gives no id.
    static std::optional<int32_t> PropertyToID(lua_State* L, std::string_view name);
};

class Animator final : public Object
{
public:
    static const TypeName typeName; // "Animator"

    Animator(std::shared_ptr<Lua::Environment> environment, Type* type, void* hostObject);

    // Calls the host's method name with (animator, id of argument 2[, argument 3]).
    static int Forward(lua_State* L, const char* name, bool withValue);
    // As Material::PropertyToID, with the host's Animator.StringToHash.
    static std::optional<int32_t> StringToHash(lua_State* L, std::string_view name);
};

// The client's object for a host-declared engine type, or empty when the type is none of
// the five (nor derived from Component).
std::shared_ptr<Object> CreateEngineObject(std::shared_ptr<Lua::Environment> environment, Type* type,
                                           void* hostObject, uint32_t networkId);

// Extends Component, Transform, GameObject, Material, Animator (in that order) with their
// native members and isNil as each one's __nil; the host must have registered all five.
void ExtendEngineTypes(lua_State* L, lua_CFunction isNil);

// The object checks of these classes: a live object of the type, and of the class.
// The host registers its engine types before it asks for their extension.
inline constexpr const char* kEngineTypeMissing = "the engine type '%s' is not registered";
// The host's type and static method, then the name (up to its first NUL).
inline constexpr const char* kNameLookupFailed = "%s.%s gave no id for '%s': the call is skipped";

std::shared_ptr<Animator> CheckAnimator(lua_State* L, int index);
// Any object of type Component that carries component properties: a component, or a
// transform when the host declares Transform as derived from Component.
std::shared_ptr<Object> CheckClientComponent(lua_State* L, int index);
std::shared_ptr<ClientTransform> CheckClientTransform(lua_State* L, int index);

} // namespace Quorvale::Client
