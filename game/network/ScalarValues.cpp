// The values of plain script scalars: BoolValue, IntValue (with the host's change
// callback), NumberValue and StringValue, with their script types.
#include "game/network/Value.h"

#include "game/core/Game.h"
#include "game/core/ObjectChecks.h"
#include "game/core/ObjectEnvironment.h"
#include "game/core/ObjectRef.h"
#include "game/core/ObjectRegistry.h"
#include "game/network/Player.h"
#include "script/Int32Argument.h"
#include "script/Type.h"

#include <lualib.h>

#include <cstring>

namespace Quorvale {

// Script type names of the four values, used by the Register methods at the end.
const TypeName BoolValue::typeName("BoolValue");
const TypeName IntValue::typeName("IntValue");
const TypeName NumberValue::typeName("NumberValue");
const TypeName StringValue::typeName("StringValue");

namespace {

// Texts end at their first zero byte.
std::string TextBeforeZero(const char* text, size_t length)
{
    if (text == nullptr)
        return std::string();
    // strnlen is bounded by length, so a buffer without a terminator is never read past. For
    // example, "ab\0cd" with length 5 gives "ab", and a null text gives "".
    return std::string(text, strnlen(text, length));
}

} // namespace

// BoolValue

BoolValue::BoolValue(const std::shared_ptr<Object>& owner, const char* name, bool initial,
                     const std::shared_ptr<Player>& player, void* hostObject)
    : Value(owner, name, typeName, hostObject, player)
    , value(initial)
    , initialValue(initial)
{
}

std::shared_ptr<BoolValue> BoolValue::Create(const std::shared_ptr<Object>& owner, const char* name, bool initial,
                                             const std::shared_ptr<Player>& player, void* hostObject)
{
    // Each Create builds the value under a shared pointer and then tracks it in its environment;
    // the other three Create methods keep the same order.
    auto value = std::make_shared<BoolValue>(owner, name, initial, player, hostObject);
    ObjectEnvironment::TrackObject(value.get());
    return value;
}

std::shared_ptr<BoolValue> BoolValue::Check(lua_State* L, int index)
{
    return CheckObjectOf<BoolValue>(L, index);
}

flatbuffers::Offset<Wire::ValueUpdate> BoolValue::Serialize(flatbuffers::FlatBufferBuilder& builder)
{
    // A bool goes over the wire as an Int update holding 1 or 0, sharing the Int data table with
    // IntValue.
    auto table = Wire::CreateIntData(builder, value ? 1 : 0);
    return WriteEnvelope(builder, GetNetworkId(), uint8_t(Wire::ValueType::Int), table.Union());
}

// An update without an IntData table changes nothing.
void BoolValue::Apply(lua_State* L, const Wire::ValueUpdate* update)
{
    // Only 1 is true: any other int reads as false.
    if (const Wire::IntData* data = TypedTable<Wire::IntData>(update))
        SetValue(L, data->value() == 1);
}

bool BoolValue::IsDefault()
{
    // The default is the value given at construction, not false: a BoolValue made with true is
    // default while it holds true.
    return value == initialValue;
}

void BoolValue::SetValue(lua_State* L, bool v)
{
    // Setting the current value again fires nothing.
    if (v == value)
        return;
    bool old = value;
    value = v;
    // Handlers are fired with the new value below the old one on the stack, and the field already
    // holds the new value.
    lua_pushboolean(L, v);
    lua_pushboolean(L, old);
    FireChanged(L);
}

// IntValue

IntValue::IntValue(const std::shared_ptr<Object>& owner, const char* name, int32_t initial,
                   const std::shared_ptr<Player>& player, void* hostObject, IntValueChangedCallback callback)
    : Value(owner, name, typeName, hostObject, player)
    , value(initial)
    , initialValue(initial)
    , changeCallback(callback)
{
}

std::shared_ptr<IntValue> IntValue::Create(const std::shared_ptr<Object>& owner, const char* name, int32_t initial,
                                           const std::shared_ptr<Player>& player, void* hostObject,
                                           IntValueChangedCallback callback)
{
    // Same as BoolValue::Create, with the host's change callback stored for SetValue.
    auto value = std::make_shared<IntValue>(owner, name, initial, player, hostObject, callback);
    ObjectEnvironment::TrackObject(value.get());
    return value;
}

std::shared_ptr<IntValue> IntValue::Check(lua_State* L, int index)
{
    return CheckObjectOf<IntValue>(L, index);
}

flatbuffers::Offset<Wire::ValueUpdate> IntValue::Serialize(flatbuffers::FlatBufferBuilder& builder)
{
    auto table = Wire::CreateIntData(builder, value);
    return WriteEnvelope(builder, GetNetworkId(), uint8_t(Wire::ValueType::Int), table.Union());
}

void IntValue::Apply(lua_State* L, const Wire::ValueUpdate* update)
{
    // The received int is stored as it stands; an update of another type is ignored.
    if (const Wire::IntData* data = TypedTable<Wire::IntData>(update))
        SetValue(L, data->value());
}

bool IntValue::IsDefault()
{
    return value == initialValue;
}

void IntValue::SetValue(lua_State* L, int32_t v)
{
    if (v == value)
        return;
    // A handler may drop the last reference to the value before the callback runs.
    std::shared_ptr<Object> keepAlive = weak_from_this().lock();
    // The keepAlive above is null rather than an exception when nothing shares the value; the call
    // goes on either way.
    int32_t old = value;
    value = v;
    lua_pushinteger(L, v);
    lua_pushinteger(L, old);
    FireChanged(L);
    // The host callback runs after the script handlers and gets this call's v and old. For
    // example, starting from 3, a SetValue(5) whose handler sets 7 reports (7, 5) from the inner
    // call first, then (5, 3).
    if (changeCallback == nullptr)
        return;
    // Without a game or registry for the value's environment the host is not told, although the
    // handlers have already fired.
    Game* game = Game::TryOf(GetEnvironment().get());
    std::shared_ptr<ObjectRegistry> registry = game != nullptr ? game->GetRegistry() : nullptr;
    if (!registry)
        return;
    // The reference lives for this call only; the host must not keep it.
    std::unique_ptr<ObjectRef> ref(registry->CreateObjectRef(this, 0));
    // The host receives the address of this local pointer, which is valid only until ref is
    // destroyed at return.
    ObjectRef* holder = ref.get();
    changeCallback(L, &holder, v, old);
}

// NumberValue

NumberValue::NumberValue(const std::shared_ptr<Object>& owner, const char* name, double initial,
                         const std::shared_ptr<Player>& player, void* hostObject)
    : Value(owner, name, typeName, hostObject, player)
    , value(initial)
    , initialValue(initial)
{
}

std::shared_ptr<NumberValue> NumberValue::Create(const std::shared_ptr<Object>& owner, const char* name, double initial,
                                                 const std::shared_ptr<Player>& player, void* hostObject)
{
    auto value = std::make_shared<NumberValue>(owner, name, initial, player, hostObject);
    ObjectEnvironment::TrackObject(value.get());
    return value;
}

std::shared_ptr<NumberValue> NumberValue::Check(lua_State* L, int index)
{
    return CheckObjectOf<NumberValue>(L, index);
}

flatbuffers::Offset<Wire::ValueUpdate> NumberValue::Serialize(flatbuffers::FlatBufferBuilder& builder)
{
    auto table = Wire::CreateNumberData(builder, value);
    return WriteEnvelope(builder, GetNetworkId(), uint8_t(Wire::ValueType::Number), table.Union());
}

void NumberValue::Apply(lua_State* L, const Wire::ValueUpdate* update)
{
    // Updates from the wire pass index 0, so the new value is pushed as a fresh number.
    if (const Wire::NumberData* data = TypedTable<Wire::NumberData>(update))
        SetValue(L, data->value(), 0);
}

bool NumberValue::IsDefault()
{
    return value == initialValue;
}

void NumberValue::SetValue(lua_State* L, double v, int newIndex)
{
    // NaN never equals itself, so storing NaN over NaN fires again each time.
    if (v == value)
        return;
    // A setter passes the index of the script's own argument, which is pushed as it stands.
    if (newIndex != 0)
        lua_pushvalue(L, newIndex);
    else
        lua_pushnumber(L, v);
    // The old number must be pushed before the assignment below overwrites it.
    lua_pushnumber(L, value);
    value = v;
    FireChanged(L);
}

// StringValue

StringValue::StringValue(const std::shared_ptr<Object>& owner, const char* name, const char* initial,
                         const std::shared_ptr<Player>& player, void* hostObject)
    : Value(owner, name, typeName, hostObject, player)
    , value(initial != nullptr ? initial : "")
    , initialValue(value)
{
}

std::shared_ptr<StringValue> StringValue::Create(const std::shared_ptr<Object>& owner, const char* name,
                                                 const char* initial, const std::shared_ptr<Player>& player,
                                                 void* hostObject)
{
    auto value = std::make_shared<StringValue>(owner, name, initial, player, hostObject);
    ObjectEnvironment::TrackObject(value.get());
    return value;
}

std::shared_ptr<StringValue> StringValue::Check(lua_State* L, int index)
{
    return CheckObjectOf<StringValue>(L, index);
}

flatbuffers::Offset<Wire::ValueUpdate> StringValue::Serialize(flatbuffers::FlatBufferBuilder& builder)
{
    auto text = builder.CreateString(value);
    auto table = Wire::CreateStringData(builder, text);
    return WriteEnvelope(builder, GetNetworkId(), uint8_t(Wire::ValueType::String), table.Union());
}

void StringValue::Apply(lua_State* L, const Wire::ValueUpdate* update)
{
    // A missing data table or string field leaves the value as it is.
    const Wire::StringData* data = TypedTable<Wire::StringData>(update);
    if (data == nullptr || data->value() == nullptr)
        return;
    // The received text is cut at its first zero byte before it is compared and stored.
    SetValue(L, TextBeforeZero(data->value()->c_str(), data->value()->size()), 0);
}

bool StringValue::IsDefault()
{
    return value == initialValue;
}

void StringValue::SetValue(lua_State* L, std::string v, int newIndex)
{
    if (v == value)
        return;
    if (newIndex != 0)
        lua_pushvalue(L, newIndex);
    else
        lua_pushlstring(L, v.data(), v.size());
    // Pushed before the move below, which leaves v empty and replaces value.
    lua_pushlstring(L, value.data(), value.size());
    value = std::move(v);
    FireChanged(L);
}

// Script types

namespace {

int NewBoolValue(lua_State* L)
{
    // The arguments are the name (required), the initial value (default false) and an optional
    // player at 3; the owner is resolved from the calling script, not taken from the arguments.
    const char* name = luaL_checkstring(L, 1);
    bool initial = luaL_optboolean(L, 2, false);
    std::shared_ptr<Player> player = OptPlayer(L, 3);
    BoolValue::Create(Value::ResolveOwner(L), name, initial, player, nullptr)->Push(L, true);
    return 1;
}

int GetBoolValue(lua_State* L)
{
    lua_pushboolean(L, BoolValue::Check(L, 1)->GetValue());
    return 1;
}

int SetBoolValue(lua_State* L)
{
    std::shared_ptr<BoolValue> value = BoolValue::Check(L, 1);
    // A non-boolean second argument raises before the value is touched.
    value->SetValue(L, luaL_checkboolean(L, 2) != 0);
    return 0;
}

int NewIntValue(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    int32_t initial = Lua::OptInt32(L, 2, 0);
    std::shared_ptr<Player> player = OptPlayer(L, 3);
    // Values made from scripts get no host object and no change callback.
    IntValue::Create(Value::ResolveOwner(L), name, initial, player, nullptr, nullptr)->Push(L, true);
    return 1;
}

int GetIntValue(lua_State* L)
{
    lua_pushinteger(L, IntValue::Check(L, 1)->GetValue());
    return 1;
}

int SetIntValue(lua_State* L)
{
    std::shared_ptr<IntValue> value = IntValue::Check(L, 1);
    value->SetValue(L, Lua::CheckInt32(L, 2));
    return 0;
}

int NewNumberValue(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    double initial = luaL_optnumber(L, 2, 0);
    std::shared_ptr<Player> player = OptPlayer(L, 3);
    NumberValue::Create(Value::ResolveOwner(L), name, initial, player, nullptr)->Push(L, true);
    return 1;
}

int GetNumberValue(lua_State* L)
{
    lua_pushnumber(L, NumberValue::Check(L, 1)->GetValue());
    return 1;
}

int SetNumberValue(lua_State* L)
{
    std::shared_ptr<NumberValue> value = NumberValue::Check(L, 1);
    // Index 2 lets the handlers receive the script's own argument as the new value.
    value->SetValue(L, luaL_checknumber(L, 2), 2);
    return 0;
}

int NewStringValue(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    const char* initial = luaL_optstring(L, 2, "");
    std::shared_ptr<Player> player = OptPlayer(L, 3);
    StringValue::Create(Value::ResolveOwner(L), name, initial, player, nullptr)->Push(L, true);
    return 1;
}

int GetStringValue(lua_State* L)
{
    const std::string& text = StringValue::Check(L, 1)->GetValue();
    // Pushed with its length, so the Lua string matches the stored text exactly.
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

int SetStringValue(lua_State* L)
{
    std::shared_ptr<StringValue> value = StringValue::Check(L, 1);
    size_t length = 0;
    // The length is taken so the text can be cut at a zero byte inside the Lua string, which may
    // hold zeros.
    const char* text = luaL_checklstring(L, 2, &length);
    value->SetValue(L, TextBeforeZero(text, length), 2);
    return 0;
}

// Each table ends with a null pair; every scalar type has only new plus a value getter and setter.
const TypeMember boolStatics[] = {{"new", NewBoolValue}, {nullptr, nullptr}};
const TypeMember boolGetters[] = {{"value", GetBoolValue}, {nullptr, nullptr}};
const TypeMember boolSetters[] = {{"value", SetBoolValue}, {nullptr, nullptr}};
const TypeMember intStatics[] = {{"new", NewIntValue}, {nullptr, nullptr}};
const TypeMember intGetters[] = {{"value", GetIntValue}, {nullptr, nullptr}};
const TypeMember intSetters[] = {{"value", SetIntValue}, {nullptr, nullptr}};
const TypeMember numberStatics[] = {{"new", NewNumberValue}, {nullptr, nullptr}};
const TypeMember numberGetters[] = {{"value", GetNumberValue}, {nullptr, nullptr}};
const TypeMember numberSetters[] = {{"value", SetNumberValue}, {nullptr, nullptr}};
const TypeMember stringStatics[] = {{"new", NewStringValue}, {nullptr, nullptr}};
const TypeMember stringGetters[] = {{"value", GetStringValue}, {nullptr, nullptr}};
const TypeMember stringSetters[] = {{"value", SetStringValue}, {nullptr, nullptr}};

} // namespace

void BoolValue::Register(lua_State* L)
{
    RegisterClass(L, typeName, boolStatics, boolGetters, boolSetters);
}

void IntValue::Register(lua_State* L)
{
    RegisterClass(L, typeName, intStatics, intGetters, intSetters);
}

void NumberValue::Register(lua_State* L)
{
    RegisterClass(L, typeName, numberStatics, numberGetters, numberSetters);
}

void StringValue::Register(lua_State* L)
{
    RegisterClass(L, typeName, stringStatics, stringGetters, stringSetters);
}

} // namespace Quorvale
