// NetworkObjectValue: a value that refers to one networked object, sent as that object's
// network id and found again by it on the receiving side; and its script type.
#include "game/network/Value.h"

#include "game/core/Game.h"
#include "game/core/ObjectChecks.h"
#include "game/core/ObjectEnvironment.h"
#include "game/core/ObjectRegistry.h"
#include "game/network/Player.h"
#include "script/Type.h"

#include <lualib.h>

namespace Quorvale {

// The script type name, given to each instance through the constructor and used again by Register.
const TypeName NetworkObjectValue::typeName("NetworkObjectValue");

NetworkObjectValue::NetworkObjectValue(const std::shared_ptr<Object>& owner, const char* name,
                                       const std::shared_ptr<Player>& player, void* hostObject)
    : Value(owner, name, typeName, hostObject, player)
{
}

// Builds the value and then registers its raw pointer with ObjectEnvironment::TrackObject. Going
// through Create rather than the constructor alone is what gets the value tracked.
std::shared_ptr<NetworkObjectValue> NetworkObjectValue::Create(const std::shared_ptr<Object>& owner, const char* name,
                                                               const std::shared_ptr<Player>& player, void* hostObject)
{
    auto value = std::make_shared<NetworkObjectValue>(owner, name, player, hostObject);
    ObjectEnvironment::TrackObject(value.get());
    return value;
}

std::shared_ptr<NetworkObjectValue> NetworkObjectValue::Check(lua_State* L, int index)
{
    return CheckObjectOf<NetworkObjectValue>(L, index);
}

// Sends the held object's network id, or 0 when no object is held, as an Int payload under this
// value's own network id. An id with the top bit set becomes a negative int32, and Apply's cast
// gives back the same uint32.
flatbuffers::Offset<Wire::ValueUpdate> NetworkObjectValue::Serialize(flatbuffers::FlatBufferBuilder& builder)
{
    // The unsigned id travels in the int field bit for bit.
    uint32_t id = object ? object->GetNetworkId() : 0;
    auto table = Wire::CreateIntData(builder, int32_t(id));
    return WriteEnvelope(builder, GetNetworkId(), uint8_t(Wire::ValueType::Int), table.Union());
}

// A payload that is not IntData is ignored. Finding the object needs both a Game on this state and
// its registry; without either the value is cleared. Passing newIndex 0 makes SetValue push the
// found object itself.
void NetworkObjectValue::Apply(lua_State* L, const Wire::ValueUpdate* update)
{
    const Wire::IntData* data = TypedTable<Wire::IntData>(update);
    if (data == nullptr)
        return;
    // An unknown id, or 0, gives no object.
    uint32_t id = uint32_t(data->value());
    Game* game = Game::TryOf(L);
    std::shared_ptr<ObjectRegistry> registry = game != nullptr ? game->GetRegistry() : nullptr;
    std::shared_ptr<Object> found = id != 0 && registry ? registry->FindObject(id) : nullptr;
    SetValue(L, std::move(found), 0);
}

// True when no object is held, which includes after an update carried 0 or an unknown id.
bool NetworkObjectValue::IsDefault()
{
    return !object;
}

// Setting the object already held returns without firing. A non-networked object (network id 0)
// raises a script error here and changes nothing. The new value is pushed before the old one is
// overwritten, so FireChanged sees both. When newIndex is given, that stack slot is reused as the
// new value.
void NetworkObjectValue::SetValue(lua_State* L, std::shared_ptr<Object> v, int newIndex)
{
    if (v == object)
        return;
    if (v && v->GetNetworkId() == 0)
        luaL_error(L, "%s", kNotNetworkedObject);
    if (newIndex != 0)
        lua_pushvalue(L, newIndex);
    else
        PushObjectOrNil(L, v);
    PushObjectOrNil(L, object);
    object = std::move(v);
    FireChanged(L);
}

namespace {

// new(name, player?): name must be a string, and a missing or non-Player second argument gives no
// player. The owner comes from Value::ResolveOwner, and the new value is left on the stack as the
// one result.
int NewNetworkObjectValue(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    std::shared_ptr<Player> player = OptPlayer(L, 2);
    NetworkObjectValue::Create(Value::ResolveOwner(L), name, player, nullptr)->Push(L, true);
    return 1;
}

int GetNetworkObjectValue(lua_State* L)
{
    PushObjectOrNil(L, NetworkObjectValue::Check(L, 1)->GetValue());
    return 1;
}

// Anything that is not an object sets no object.
int SetNetworkObjectValue(lua_State* L)
{
    // Passing slot 2 lets the changed event receive the script's own argument rather than a
    // freshly pushed copy.
    std::shared_ptr<NetworkObjectValue> value = NetworkObjectValue::Check(L, 1);
    value->SetValue(L, GetObjectArg(L, 2), 2);
    return 0;
}

// Each member table ends with a null pair that marks its end for RegisterClass.
const TypeMember statics[] = {{"new", NewNetworkObjectValue}, {nullptr, nullptr}};
const TypeMember getters[] = {{"value", GetNetworkObjectValue}, {nullptr, nullptr}};
const TypeMember setters[] = {{"value", SetNetworkObjectValue}, {nullptr, nullptr}};

} // namespace

void NetworkObjectValue::Register(lua_State* L)
{
    RegisterClass(L, typeName, statics, getters, setters);
}

} // namespace Quorvale
