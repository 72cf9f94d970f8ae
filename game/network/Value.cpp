// The Value base: network ids, lifetime, firing Changed after replication, the value
// update envelope and the nested stand-alone message, the script type Value, and what
// the world server does with a changed value.
#include "game/network/Value.h"

#include "game/core/Behaviour.h"
#include "game/core/Game.h"
#include "game/core/Message.h"
#include "game/core/ObjectRegistry.h"
#include "game/core/ObjectChecks.h"
#include "game/core/ObjectEnvironment.h"
#include "game/core/ServerSide.h"
#include "game/network/Event.h"
#include "game/network/Player.h"
#include "schema/WireBuilder.h"
#include "script/Type.h"
#include "script/VM.h"

namespace Quorvale {

const TypeName Value::typeName("Value");

namespace {

// A value made for one player also hashes the player's id, so the same name under the
// same owner gives every player a value of their own; the owner's id enters even when it
// is 0, so such a value is always networked.
uint32_t PlayerValueNetworkId(const std::shared_ptr<Object>& owner, const char* name, uint32_t playerId)
{
    Fnv1aHasher hasher;
    hasher.AddInt32(int32_t(owner ? owner->GetNetworkId() : 0));
    hasher.AddString(name);
    hasher.AddInt32(int32_t(playerId));
    return CombineNetworkId(hasher.Fold32(), kChildNetworkIdBase);
}

uint32_t ValueNetworkId(const std::shared_ptr<Object>& owner, const char* name, const std::shared_ptr<Player>& player)
{
    if (player)
        return PlayerValueNetworkId(owner, name, player->GetId());
    return Object::ChildNetworkId(owner, name);
}

// The owner only lends its environment; an absent owner gives a value that is not attached.
std::shared_ptr<Lua::Environment> OwnerEnvironment(const std::shared_ptr<Object>& owner)
{
    return owner ? owner->GetEnvironment() : nullptr;
}

} // namespace

Value::Value(const std::shared_ptr<Object>& owner, const char* valueName, const TypeName& type, void* hostObject,
             const std::shared_ptr<Player>& forPlayer)
    : Object(OwnerEnvironment(owner), type, hostObject, ValueNetworkId(owner, valueName, forPlayer))
    , name(valueName != nullptr ? valueName : "")
    , player(forPlayer)
{
}

bool Value::IsForPlayer() const
{
    // A reference that was once set stays told apart from one never set, also once the
    // player it named is gone.
    std::weak_ptr<Player> none;
    return player.owner_before(none) || none.owner_before(player);
}

std::shared_ptr<Player> Value::GetConnectedPlayer() const
{
    std::shared_ptr<Player> owner = player.lock();
    return owner && !owner->IsDisconnected() ? owner : nullptr;
}

Value::~Value() = default;

void Value::Dispose()
{
    // Untracking may drop the last owner while this runs.
    std::shared_ptr<Object> keepAlive = weak_from_this().lock();
    ObjectEnvironment::UntrackObject(this);
    if (std::shared_ptr<Event> event = std::move(changed))
        event->Dispose();
    Object::Dispose();
}

const std::shared_ptr<Event>& Value::GetChanged()
{
    if (!changed)
        changed = Event::Create(GetEnvironment(), nullptr, "Changed", nullptr);
    return changed;
}

void Value::FireChanged(lua_State* L)
{
    // A handler may dispose the value or drop the event; both stay alive for this call.
    std::shared_ptr<Object> keepAlive = weak_from_this().lock();
    if (Game* game = Game::TryOf(L))
        game->SyncValue(this);
    if (std::shared_ptr<Event> event = changed)
        event->Invoke(L, 2, -1);
    else
        lua_pop(L, 2);
}

flatbuffers::Offset<Wire::ValueUpdate> Value::WriteEnvelope(flatbuffers::FlatBufferBuilder& builder, uint32_t networkId,
                                                            uint8_t valueType, flatbuffers::Offset<void> valueTable)
{
    // Adds value, networkId, valueType in that order; a null table offset is left out.
    return Wire::CreateValueUpdate(builder, networkId, Wire::ValueType(valueType), valueTable);
}

void Value::BuildUpdate(flatbuffers::FlatBufferBuilder& outer,
                        std::vector<flatbuffers::Offset<Wire::MessageBytes>>& list)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    flatbuffers::Offset<Wire::ValueUpdate> update = Serialize(builder);
    list.push_back(CreateMessageBytes(outer, FinishGameMessageBytes(builder, update)));
}

std::shared_ptr<Object> Value::ResolveOwner(lua_State* L)
{
    return ResolveScriptOwner(L);
}

namespace {

int GetChangedOfValue(lua_State* L)
{
    CheckObjectOf<Value>(L, 1)->GetChanged()->Push(L, false);
    return 1;
}

const TypeMember valueGetters[] = {
    {"Changed", GetChangedOfValue},
    {nullptr, nullptr},
};

// The behaviour that owns the environment the value was made in, when it is still live.
std::shared_ptr<Behaviour> OwnerBehaviour(Value& value)
{
    std::shared_ptr<ObjectEnvironment> environment = AsObjectEnvironment(value.GetEnvironment());
    return environment ? ObjectAs<Behaviour>(environment->GetOwner()) : nullptr;
}

} // namespace

void Value::Register(lua_State* L)
{
    TypeDescriptor descriptor{};
    descriptor.name = typeName.name.c_str();
    descriptor.baseCode = Object::typeName.code;
    descriptor.getters = valueGetters;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

void Value::RegisterClass(lua_State* L, const TypeName& type, const TypeMember* statics, const TypeMember* getters,
                          const TypeMember* setters)
{
    TypeDescriptor descriptor{};
    descriptor.name = type.name.c_str();
    descriptor.baseCode = typeName.code;
    descriptor.staticMethods = statics;
    descriptor.getters = getters;
    descriptor.setters = setters;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

void SendValueChange(ServerSide& side, Value& value)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    flatbuffers::Offset<Wire::ValueUpdate> update = value.Serialize(builder);
    std::unique_ptr<Message> message =
        GameMessage(FinishGameMessageBytes(builder, update));
    if (value.IsForPlayer())
    {
        if (std::shared_ptr<Player> player = value.GetConnectedPlayer())
            side.SendToPlayer(std::move(message), player->GetId());
        return;
    }
    std::shared_ptr<Behaviour> owner = OwnerBehaviour(value);
    Object* scene = owner ? side.GetSceneOf(*owner) : nullptr;
    if (scene == nullptr)
        return;
    if (side.IsWorldScene(*scene))
    {
        side.SendToAll(std::move(message));
        return;
    }
    // An empty list would mean every player, so a scene without players gets nothing.
    std::vector<uint32_t> ids = side.GetScenePlayerIds(*scene, 0);
    if (!ids.empty())
        side.SendToPlayers(std::move(message), ids);
}

void RegisterValueTypes(lua_State* L)
{
    Value::Register(L);
    BoolValue::Register(L);
    IntValue::Register(L);
    NetworkObjectValue::Register(L);
    NumberValue::Register(L);
    QuaternionValue::Register(L);
    StringValue::Register(L);
    TableValue::Register(L);
    Vector2Value::Register(L);
    Vector3Value::Register(L);
}

std::shared_ptr<Value> ObjectRegistry::FindValue(uint32_t networkId) const
{
    return FindTyped<Value>(networkId);
}

} // namespace Quorvale
