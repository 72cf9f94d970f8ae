// The values of the math value types: Vector2Value, Vector3Value and QuaternionValue,
// whose updates carry the components in a float table of their own, and their script
// types.
#include "game/network/Value.h"

#include "game/core/ObjectChecks.h"
#include "game/core/ObjectEnvironment.h"
#include "game/math/MathSupport.h"
#include "game/network/Player.h"
#include "script/Type.h"

#include <lualib.h>

namespace Quorvale {

// Script type names used by the Register methods below.
const TypeName QuaternionValue::typeName("QuaternionValue");
const TypeName Vector2Value::typeName("Vector2Value");
const TypeName Vector3Value::typeName("Vector3Value");

namespace {

// Component-wise ==, so a NaN anywhere always counts as a change and is never default.
bool SameComponents(const Vector2& a, const Vector2& b)
{
    // The test is component ==, so -0 and 0 count as the same: setting (-0, 0) over (0, 0) fires
    // nothing.
    return a.x == b.x && a.y == b.y;
}

bool SameComponents(const Vector3& a, const Vector3& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

bool SameComponents(const Quaternion& a, const Quaternion& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

// Pushes the new value (the script's argument, or a fresh userdata) and then the old one
// as a fresh userdata; false when nothing changes.
template <class T> bool PushChange(lua_State* L, const T& stored, const T& v, int newIndex)
{
    // With no change it returns before any push, leaving the stack as it was.
    if (SameComponents(stored, v))
        return false;
    if (newIndex != 0)
        lua_pushvalue(L, newIndex);
    else
        MathSupport::PushValue(L, v);
    // The old value is copied into its own userdata here, before the caller overwrites the field.
    MathSupport::PushValue(L, stored);
    return true;
}

// The argument of new when it is a full userdata of the type, else the fallback.
template <class T> T OptStruct(lua_State* L, int index, const T& fallback)
{
    // For example, Vector3Value.new("v", 5) gets the fallback, since 5 is no userdata of the type.
    const T* value = MathSupport::TryValue<T>(L, index);
    return value != nullptr ? *value : fallback;
}

} // namespace

// Vector2Value

Vector2Value::Vector2Value(const std::shared_ptr<Object>& owner, const char* name, const Vector2& initial,
                           const std::shared_ptr<Player>& player, void* hostObject)
    : Value(owner, name, typeName, hostObject, player)
    , value(initial)
    , initialValue(initial)
{
}

std::shared_ptr<Vector2Value> Vector2Value::Create(const std::shared_ptr<Object>& owner, const char* name,
                                                   const Vector2& initial, const std::shared_ptr<Player>& player,
                                                   void* hostObject)
{
    auto value = std::make_shared<Vector2Value>(owner, name, initial, player, hostObject);
    // All three Create methods keep this order: the value is built under a shared pointer, then
    // tracked in its environment.
    ObjectEnvironment::TrackObject(value.get());
    return value;
}

std::shared_ptr<Vector2Value> Vector2Value::Check(lua_State* L, int index)
{
    return CheckObjectOf<Vector2Value>(L, index);
}

flatbuffers::Offset<Wire::ValueUpdate> Vector2Value::Serialize(flatbuffers::FlatBufferBuilder& builder)
{
    // The component table is built before the data table that refers to it, since FlatBuffers
    // needs a child finished before its parent starts.
    auto components = Wire::CreateVector2Table(builder, value.x, value.y);
    auto table = Wire::CreateVector2Data(builder, components);
    return WriteEnvelope(builder, GetNetworkId(), uint8_t(Wire::ValueType::Vector2), table.Union());
}

void Vector2Value::Apply(lua_State* L, const Wire::ValueUpdate* update)
{
    const Wire::Vector2Data* data = TypedTable<Wire::Vector2Data>(update);
    // A missing data table or component table is ignored.
    if (data == nullptr || data->value() == nullptr)
        return;
    const Wire::Vector2Table& v = *data->value();
    // Index 0 means the new value reaches handlers as a fresh userdata.
    SetValue(L, Vector2{v.x(), v.y()}, 0);
}

bool Vector2Value::IsDefault()
{
    // Compared against the construction value with the same component test used for changes.
    return SameComponents(value, initialValue);
}

void Vector2Value::SetValue(lua_State* L, const Vector2& v, int newIndex)
{
    if (!PushChange(L, value, v, newIndex))
        return;
    // Stored only after PushChange has pushed both values, so the old userdata keeps the previous
    // components.
    value = v;
    // Handlers see the new value at -2 and the old at -1, and the field already holds the new
    // value.
    FireChanged(L);
}

// Vector3Value

Vector3Value::Vector3Value(const std::shared_ptr<Object>& owner, const char* name, const Vector3& initial,
                           const std::shared_ptr<Player>& player, void* hostObject)
    : Value(owner, name, typeName, hostObject, player)
    , value(initial)
    , initialValue(initial)
{
}

std::shared_ptr<Vector3Value> Vector3Value::Create(const std::shared_ptr<Object>& owner, const char* name,
                                                   const Vector3& initial, const std::shared_ptr<Player>& player,
                                                   void* hostObject)
{
    auto value = std::make_shared<Vector3Value>(owner, name, initial, player, hostObject);
    ObjectEnvironment::TrackObject(value.get());
    return value;
}

std::shared_ptr<Vector3Value> Vector3Value::Check(lua_State* L, int index)
{
    return CheckObjectOf<Vector3Value>(L, index);
}

flatbuffers::Offset<Wire::ValueUpdate> Vector3Value::Serialize(flatbuffers::FlatBufferBuilder& builder)
{
    auto components = Wire::CreateVector3Table(builder, value.x, value.y, value.z);
    auto table = Wire::CreateVector3Data(builder, components);
    return WriteEnvelope(builder, GetNetworkId(), uint8_t(Wire::ValueType::Vector3), table.Union());
}

void Vector3Value::Apply(lua_State* L, const Wire::ValueUpdate* update)
{
    const Wire::Vector3Data* data = TypedTable<Wire::Vector3Data>(update);
    if (data == nullptr || data->value() == nullptr)
        return;
    const Wire::Vector3Table& v = *data->value();
    SetValue(L, Vector3{v.x(), v.y(), v.z()}, 0);
}

bool Vector3Value::IsDefault()
{
    return SameComponents(value, initialValue);
}

void Vector3Value::SetValue(lua_State* L, const Vector3& v, int newIndex)
{
    if (!PushChange(L, value, v, newIndex))
        return;
    value = v;
    FireChanged(L);
}

// QuaternionValue

QuaternionValue::QuaternionValue(const std::shared_ptr<Object>& owner, const char* name, const Quaternion& initial,
                                 const std::shared_ptr<Player>& player, void* hostObject)
    : Value(owner, name, typeName, hostObject, player)
    , value(initial)
    , initialValue(initial)
{
}

std::shared_ptr<QuaternionValue> QuaternionValue::Create(const std::shared_ptr<Object>& owner, const char* name,
                                                         const Quaternion& initial,
                                                         const std::shared_ptr<Player>& player, void* hostObject)
{
    auto value = std::make_shared<QuaternionValue>(owner, name, initial, player, hostObject);
    ObjectEnvironment::TrackObject(value.get());
    return value;
}

std::shared_ptr<QuaternionValue> QuaternionValue::Check(lua_State* L, int index)
{
    return CheckObjectOf<QuaternionValue>(L, index);
}

flatbuffers::Offset<Wire::ValueUpdate> QuaternionValue::Serialize(flatbuffers::FlatBufferBuilder& builder)
{
    auto components = Wire::CreateQuaternionTable(builder, value.x, value.y, value.z, value.w);
    auto table = Wire::CreateQuaternionData(builder, components);
    return WriteEnvelope(builder, GetNetworkId(), uint8_t(Wire::ValueType::Quaternion), table.Union());
}

void QuaternionValue::Apply(lua_State* L, const Wire::ValueUpdate* update)
{
    const Wire::QuaternionData* data = TypedTable<Wire::QuaternionData>(update);
    if (data == nullptr || data->value() == nullptr)
        return;
    const Wire::QuaternionTable& q = *data->value();
    // The four components are read in x, y, z, w order, the order Serialize writes them.
    SetValue(L, Quaternion{q.x(), q.y(), q.z(), q.w()}, 0);
}

bool QuaternionValue::IsDefault()
{
    return SameComponents(value, initialValue);
}

void QuaternionValue::SetValue(lua_State* L, const Quaternion& v, int newIndex)
{
    if (!PushChange(L, value, v, newIndex))
        return;
    value = v;
    FireChanged(L);
}

// Script types

namespace {

template <class V, class T> int NewStructValue(lua_State* L, const T& fallback)
{
    // V is given explicitly and T comes from the fallback's type, so each new supplies its own
    // starting value.
    const char* name = luaL_checkstring(L, 1);
    // Index 2 is the initial value, taken only when it is a userdata of type T.
    T initial = OptStruct<T>(L, 2, fallback);
    std::shared_ptr<Player> player = OptPlayer(L, 3);
    V::Create(Value::ResolveOwner(L), name, initial, player, nullptr)->Push(L, true);
    return 1;
}

template <class V> int GetStructValue(lua_State* L)
{
    // The result of PushValue is returned as the count of results.
    return MathSupport::PushValue(L, V::Check(L, 1)->GetValue());
}

// The argument must be a full userdata of exactly the payload type.
template <class V, class T> int SetStructValue(lua_State* L)
{
    std::shared_ptr<V> value = V::Check(L, 1);
    // CheckValue raises unless index 2 holds a T; the value is copied out before SetValue runs any
    // handler.
    T v = *MathSupport::CheckValue<T>(L, 2);
    // Index 2 lets handlers receive the script's own userdata as the new value rather than a copy.
    value->SetValue(L, v, 2);
    return 0;
}

int NewVector2Value(lua_State* L)
{
    // A script that gives no usable initial value starts at the origin.
    return NewStructValue<Vector2Value>(L, Vector2{0, 0});
}

int NewVector3Value(lua_State* L)
{
    return NewStructValue<Vector3Value>(L, Vector3{0, 0, 0});
}

int NewQuaternionValue(lua_State* L)
{
    // The fallback is the identity rotation, with w = 1, rather than all zeros.
    return NewStructValue<QuaternionValue>(L, Quaternion{0, 0, 0, 1});
}

// Each table ends with a null pair; each math value type exposes only new plus a value getter and
// setter.
const TypeMember vector2Statics[] = {{"new", NewVector2Value}, {nullptr, nullptr}};
const TypeMember vector2Getters[] = {{"value", GetStructValue<Vector2Value>}, {nullptr, nullptr}};
const TypeMember vector2Setters[] = {{"value", SetStructValue<Vector2Value, Vector2>}, {nullptr, nullptr}};
const TypeMember vector3Statics[] = {{"new", NewVector3Value}, {nullptr, nullptr}};
const TypeMember vector3Getters[] = {{"value", GetStructValue<Vector3Value>}, {nullptr, nullptr}};
const TypeMember vector3Setters[] = {{"value", SetStructValue<Vector3Value, Vector3>}, {nullptr, nullptr}};
const TypeMember quaternionStatics[] = {{"new", NewQuaternionValue}, {nullptr, nullptr}};
const TypeMember quaternionGetters[] = {{"value", GetStructValue<QuaternionValue>}, {nullptr, nullptr}};
const TypeMember quaternionSetters[] = {{"value", SetStructValue<QuaternionValue, Quaternion>}, {nullptr, nullptr}};

} // namespace

void Vector2Value::Register(lua_State* L)
{
    RegisterClass(L, typeName, vector2Statics, vector2Getters, vector2Setters);
}

void Vector3Value::Register(lua_State* L)
{
    RegisterClass(L, typeName, vector3Statics, vector3Getters, vector3Setters);
}

void QuaternionValue::Register(lua_State* L)
{
    RegisterClass(L, typeName, quaternionStatics, quaternionGetters, quaternionSetters);
}

} // namespace Quorvale
