// Engine objects: the handles components, transforms and game objects hold of each
// other, the process-wide name-to-id caches of materials and animators with the
// forwarding methods that use them, and the extension of the host's five engine types.
#include "client/EngineObjects.h"

#include "game/core/ObjectChecks.h"
#include "game/core/ObjectRegistry.h"
#include "script/Environment.h"
#include "script/Type.h"
#include "script/VM.h"

#include <lualib.h>

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace Quorvale::Client {

const TypeName ClientComponent::typeName("Component");
const TypeName ClientTransform::typeName("Transform");
const TypeName ClientGameObject::typeName("GameObject");
const TypeName Material::typeName("Material");
const TypeName Animator::typeName("Animator");

namespace {

const TypeName shaderTypeName("Shader");

// Whether the value fromTop places down (1: the top) is among the count the host gave.
bool WithinCount(int32_t count, int fromTop)
{
    return fromTop <= count;
}

Type* FindEngineType(lua_State* L, const TypeName& name)
{
    return Lua::VM::FromState(L).FindType(name.code);
}

} // namespace

// Components and transforms

ComponentObject::ComponentObject(std::shared_ptr<Lua::Environment> environment, Type* type, void* hostObject,
                                 uint32_t networkId)
    : Object(std::move(environment), type, hostObject, networkId)
{
}

ComponentObject::~ComponentObject()
{
    properties.Release();
}

void ComponentObject::Dispose()
{
    Object::Dispose();
    // A disposed object shows nothing; its handles may close a cycle back to it.
    properties.Release();
}

Object* ComponentObject::Cast(const TypeName& name)
{
    if (name.code == ClientComponentProperties::typeName.code)
        return this;
    return Object::Cast(name);
}

void ClientComponent::SetProperties(lua_State* L, int32_t count)
{
    if (WithinCount(count, 2))
        SetHandle(L, -2, properties.transform);
    if (WithinCount(count, 1))
        SetHandle(L, -1, properties.gameObject);
}

void ClientTransform::SetProperties(lua_State* L, int32_t count)
{
    if (WithinCount(count, 1))
        SetHandle(L, -1, properties.gameObject);
}

// Game objects

ClientGameObject::ClientGameObject(std::shared_ptr<Lua::Environment> environment, Type* type, void* hostObject,
                                   uint32_t networkId)
    : Object(std::move(environment), type, hostObject, networkId)
{
}

ClientGameObject::~ClientGameObject()
{
    OwnedObjectRef old = std::move(transform);
}

void ClientGameObject::SetProperties(lua_State* L, int32_t count)
{
    if (WithinCount(count, 1))
        SetHandle(L, -1, transform);
}

void ClientGameObject::Dispose()
{
    Object::Dispose();
    OwnedObjectRef old = std::move(transform);
}

// Name-to-id caches

namespace {

// Names to the engine's ids, for the whole process: every client of the process asks the
// host once per name. The key is the whole name, embedded NULs included, so that two
// names never share an id. Hosts may run their clients on threads of their own. Nothing
// cached is ever removed, so a cache holds at most kMaxCachedNames: past that, a new name
// is asked for each time it is used, and scripts that make names from data cannot grow
// the process without end.
class NameIdCache
{
public:
    static constexpr size_t kMaxCachedNames = 65536;

    std::optional<int32_t> Find(std::string_view name)
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = ids.find(name);
        if (found == ids.end())
            return std::nullopt;
        return found->second;
    }

    void Store(std::string_view name, int32_t id)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (ids.size() < kMaxCachedNames)
            ids.emplace(std::string(name), id);
    }

private:
    struct Hash
    {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
    };

    std::mutex mutex;
    std::unordered_map<std::string, int32_t, Hash, std::equal_to<>> ids;
};

NameIdCache animatorParameterHashes;
NameIdCache materialPropertyIds;

// The id the host's static method of hostType gives the name at stack index 2, cached
// on success. A failed lookup (no such type or method, an error, an answer that is no
// number) leaves the stack as it found it, caches nothing and gives no id.
std::optional<int32_t> LookUpId(lua_State* L, NameIdCache& cache, const TypeName& hostType,
                                const char* methodName, std::string_view name)
{
    if (std::optional<int32_t> cached = cache.Find(name))
        return cached;
    Type* type = FindEngineType(L, hostType);
    if (type == nullptr)
        return std::nullopt;
    int top = lua_gettop(L);
    lua_checkstack(L, 3);
    if (type->PushStaticMethod(L, methodName) == 0 || !lua_isfunction(L, -1))
    {
        lua_settop(L, top);
        return std::nullopt;
    }
    lua_pushvalue(L, 2);
    if (!Lua::VM::FromState(L).PCall(L, 1, 1) || !lua_isnumber(L, -1))
    {
        lua_settop(L, top);
        return std::nullopt;
    }
    // Read as the network ids are: modulo 2^32, so an unsigned hash keeps its bits.
    auto id = int32_t(ReadNetworkId(L, -1));
    lua_settop(L, top);
    cache.Store(name, id);
    return id;
}

// Pushes the id of name; a failed lookup pushes nothing and is logged, so that no host
// call goes out with an id no lookup gave (0 may be a real one of the engine).
std::optional<int32_t> PushId(lua_State* L, NameIdCache& cache, const TypeName& hostType,
                              const char* methodName, std::string_view name)
{
    std::optional<int32_t> id = LookUpId(L, cache, hostType, methodName, name);
    if (!id)
    {
        Lua::VM::FromState(L).Log(L, Lua::LogLevelError, kNameLookupFailed, hostType.name.c_str(), methodName,
                                  std::string(name).c_str());
        return std::nullopt;
    }
    lua_checkstack(L, 1);
    lua_pushnumber(L, double(*id));
    return id;
}

using PushIdFunction = std::optional<int32_t> (*)(lua_State* L, std::string_view name);

// Calls the host's own method name of object with (object, id of argument 2[, argument 3]);
// an error of the host method is logged, not raised. Without an id the call is skipped.
int Forward(lua_State* L, Object& object, const char* name, PushIdFunction pushId, bool withValue)
{
    int32_t nargs = withValue ? 3 : 2;
    lua_settop(L, nargs);
    lua_checkstack(L, nargs + 1);
    if (object.GetType()->PushOverridden(L, name) == 0 || !lua_isfunction(L, -1))
    {
        lua_settop(L, nargs);
        return 0;
    }
    lua_pushvalue(L, 1);
    // A number is looked up by its text (lua_tolstring turns argument 2 into it).
    if (lua_isstring(L, 2))
    {
        size_t length = 0;
        const char* text = lua_tolstring(L, 2, &length);
        if (!pushId(L, std::string_view(text, length)))
        {
            lua_settop(L, nargs);
            return 0;
        }
    }
    else
        lua_pushvalue(L, 2);
    if (withValue)
        lua_pushvalue(L, 3);
    Lua::VM::FromState(L).PCall(L, nargs, 0);
    return 0;
}

} // namespace

// Materials

Material::Material(std::shared_ptr<Lua::Environment> environment, Type* type, void* hostObject)
    : Object(std::move(environment), type, hostObject, 0)
{
}

std::optional<int32_t> Material::PropertyToID(lua_State* L, std::string_view name)
{
    return PushId(L, materialPropertyIds, shaderTypeName, "PropertyToID", name);
}

int Material::Forward(lua_State* L, const char* name)
{
    std::shared_ptr<Material> material = CheckObjectOf<Material>(L, 1);
    return Client::Forward(L, *material, name, &Material::PropertyToID, true);
}

// Animators

Animator::Animator(std::shared_ptr<Lua::Environment> environment, Type* type, void* hostObject)
    : Object(std::move(environment), type, hostObject, 0)
{
}

std::optional<int32_t> Animator::StringToHash(lua_State* L, std::string_view name)
{
    return PushId(L, animatorParameterHashes, Animator::typeName, "StringToHash", name);
}

int Animator::Forward(lua_State* L, const char* name, bool withValue)
{
    std::shared_ptr<Animator> animator = CheckAnimator(L, 1);
    return Client::Forward(L, *animator, name, &Animator::StringToHash, withValue);
}

// Checks

std::shared_ptr<Animator> CheckAnimator(lua_State* L, int index)
{
    return CheckObjectOf<Animator>(L, index);
}

std::shared_ptr<Object> CheckClientComponent(lua_State* L, int index)
{
    Object* object = CheckObjectOfType(L, index, ClientComponent::typeName);
    if (ClientComponentProperties::Of(*object) == nullptr)
        RaiseNotOfClass(L, ClientComponent::typeName, *object);
    return object->shared_from_this();
}

std::shared_ptr<ClientTransform> CheckClientTransform(lua_State* L, int index)
{
    return CheckObjectOf<ClientTransform>(L, index);
}

// Creation

std::shared_ptr<Object> CreateEngineObject(std::shared_ptr<Lua::Environment> environment, Type* type,
                                           void* hostObject, uint32_t networkId)
{
    Lua::VM* vm = environment ? environment->GetVM() : nullptr;
    if (vm == nullptr || type == nullptr)
        return nullptr;
    // The first test that holds picks the class: a transform stays a transform even where
    // the host declares Transform as derived from Component.
    if (Type::IsA(type, ClientGameObject::typeName))
        return std::make_shared<ClientGameObject>(std::move(environment), vm->FindType(ClientGameObject::typeName.code),
                                                  hostObject, networkId);
    if (Type::IsA(type, ClientTransform::typeName))
        return std::make_shared<ClientTransform>(std::move(environment), vm->FindType(ClientTransform::typeName.code),
                                                 hostObject, networkId);
    if (Type::IsA(type, ClientComponent::typeName))
        return std::make_shared<ClientComponent>(std::move(environment), type, hostObject, networkId);
    if (Type::IsA(type, Material::typeName))
        return std::make_shared<Material>(std::move(environment), vm->FindType(Material::typeName.code), hostObject);
    if (Type::IsA(type, Animator::typeName))
        return std::make_shared<Animator>(std::move(environment), vm->FindType(Animator::typeName.code), hostObject);
    return nullptr;
}

// Script members

namespace {

int ComponentGameObject(lua_State* L)
{
    PushHandle(L, ClientComponentProperties::Of(*CheckClientComponent(L, 1))->gameObject);
    return 1;
}

int ComponentTransform(lua_State* L)
{
    PushHandle(L, ClientComponentProperties::Of(*CheckClientComponent(L, 1))->transform);
    return 1;
}

int TransformTransform(lua_State* L)
{
    std::shared_ptr<ClientTransform> transform = CheckClientTransform(L, 1);
    lua_checkstack(L, 1);
    transform->GetRegistry()->PushObjectBorrowed(L, transform.get());
    return 1;
}

int TransformGameObject(lua_State* L)
{
    PushHandle(L, CheckClientTransform(L, 1)->GetComponentProperties().gameObject);
    return 1;
}

int GameObjectTransform(lua_State* L)
{
    CheckObjectOf<ClientGameObject>(L, 1)->PushTransform(L);
    return 1;
}

template <const char* Name> int MaterialMethod(lua_State* L)
{
    return Material::Forward(L, Name);
}

template <const char* Name, bool WithValue = true> int AnimatorMethod(lua_State* L)
{
    return Animator::Forward(L, Name, WithValue);
}

constexpr char kSetColor[] = "SetColor";
constexpr char kSetFloat[] = "SetFloat";
constexpr char kSetInteger[] = "SetInteger";
constexpr char kSetTexture[] = "SetTexture";
constexpr char kSetTextureOffset[] = "SetTextureOffset";
constexpr char kSetTextureScale[] = "SetTextureScale";
constexpr char kSetVector[] = "SetVector";
constexpr char kSetBool[] = "SetBool";
constexpr char kSetTrigger[] = "SetTrigger";

const TypeMember componentGetters[] = {
    {"transform", ComponentTransform},
    {"gameObject", ComponentGameObject},
    {nullptr, nullptr},
};

const TypeMember transformGetters[] = {
    {"transform", TransformTransform},
    {"gameObject", TransformGameObject},
    {nullptr, nullptr},
};

const TypeMember gameObjectGetters[] = {
    {"transform", GameObjectTransform},
    {nullptr, nullptr},
};

const TypeMember materialMethods[] = {
    {kSetColor, MaterialMethod<kSetColor>},
    {kSetFloat, MaterialMethod<kSetFloat>},
    {kSetInteger, MaterialMethod<kSetInteger>},
    {kSetTexture, MaterialMethod<kSetTexture>},
    {kSetTextureOffset, MaterialMethod<kSetTextureOffset>},
    {kSetTextureScale, MaterialMethod<kSetTextureScale>},
    {kSetVector, MaterialMethod<kSetVector>},
    {nullptr, nullptr},
};

const TypeMember animatorMethods[] = {
    {kSetFloat, AnimatorMethod<kSetFloat>},
    {kSetBool, AnimatorMethod<kSetBool>},
    {kSetInteger, AnimatorMethod<kSetInteger>},
    {kSetTrigger, AnimatorMethod<kSetTrigger, false>},
    {nullptr, nullptr},
};

// Whether the type's method name was overridden already (its host version kept aside).
bool IsOverridden(lua_State* L, Type& type, const char* name)
{
    lua_checkstack(L, 3);
    if (type.PushOverridden(L, name) == 0)
        return false;
    lua_pop(L, 1);
    return true;
}

struct EngineTypeExtension
{
    const TypeName& name;
    const TypeMember* getters;
    const TypeMember* overrides;
};

} // namespace

void ExtendEngineTypes(lua_State* L, lua_CFunction isNil)
{
    const EngineTypeExtension extensions[] = {
        {ClientComponent::typeName, componentGetters, nullptr},
        {ClientTransform::typeName, transformGetters, nullptr},
        {ClientGameObject::typeName, gameObjectGetters, nullptr},
        {Material::typeName, nullptr, materialMethods},
        {Animator::typeName, nullptr, animatorMethods},
    };
    const TypeMember metaMethods[] = {
        {"__nil", isNil},
        {nullptr, nullptr},
    };
    for (const EngineTypeExtension& extension : extensions)
    {
        Type* type = FindEngineType(L, extension.name);
        if (type == nullptr)
            luaL_error(L, kEngineTypeMissing, extension.name.name.c_str());
        // Extended once only: a second time would keep the native methods as the host's.
        if (extension.overrides != nullptr && !IsOverridden(L, *type, extension.overrides[0].name))
            type->OverrideMethods(L, extension.overrides);
        TypeDescriptor descriptor{};
        descriptor.getters = extension.getters;
        descriptor.metaMethods = metaMethods;
        type->Merge(L, descriptor);
    }
}

} // namespace Quorvale::Client
