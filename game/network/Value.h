// Value: a named, typed piece of state a script creates under an owning object, which
// the world server keeps equal on every client that should see it. The base holds the
// name, the network id (from owner and name, and for a per-player value the player's
// id), the Changed event and the players it belongs to; the nine payload classes write
// themselves as value updates, take received updates and know their initial payload.
#pragma once

#include "game/core/Object.h"
#include "game/math/Quaternion.h"
#include "game/math/Vector2.h"
#include "game/math/Vector3.h"
#include "quorvale/game.h"
#include "schema/Wire.h"
#include "script/Type.h"

#include <lua.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Quorvale {

class Event;
class Player;
struct ObjectRef;

// The host's change callback of an IntValue; ref points to a reference made for this
// call only (freed when the callback returns).
using IntValueChangedCallback = QvIntValueChangedCallback;

class Value : public Object
{
public:
    static const TypeName typeName;

    Value(const std::shared_ptr<Object>& owner, const char* name, const TypeName& type, void* hostObject,
          const std::shared_ptr<Player>& player);
    ~Value() override;

    void Dispose() override;

    // The value's own virtual operations, after Object's.
    virtual flatbuffers::Offset<Wire::ValueUpdate> Serialize(flatbuffers::FlatBufferBuilder& builder) = 0;
    virtual void Apply(lua_State* L, const Wire::ValueUpdate* update) = 0;
    virtual bool IsDefault() = 0;

    // The new and then the old value are on top of L: replicates, then fires Changed.
    void FireChanged(lua_State* L);
    // Appends the stand-alone ValueChanged message of this value to list, nested.
    void BuildUpdate(flatbuffers::FlatBufferBuilder& outer,
                     std::vector<flatbuffers::Offset<Wire::MessageBytes>>& list);

    static flatbuffers::Offset<Wire::ValueUpdate> WriteEnvelope(flatbuffers::FlatBufferBuilder& builder,
                                                                uint32_t networkId, uint8_t valueType,
                                                                flatbuffers::Offset<void> valueTable);
    static std::shared_ptr<Object> ResolveOwner(lua_State* L);
    static void Register(lua_State* L);

    const std::string& GetName() const { return name; }
    // Whether the value was made for a player: it belongs to that connection alone.
    bool IsForPlayer() const;
    // The player the value was made for while that player is connected; empty once it
    // has left (the value then goes to nobody, not to a later connection under the same
    // id) and for a value made for nobody.
    std::shared_ptr<Player> GetConnectedPlayer() const;
    // The Changed event, made on first use: a plain local event (network id 0).
    const std::shared_ptr<Event>& GetChanged();

protected:
    // The script type of a payload class: base Value, no flags, the static new and the
    // property value.
    static void RegisterClass(lua_State* L, const TypeName& type, const TypeMember* statics,
                              const TypeMember* getters, const TypeMember* setters);

    // The typed table of an update of the class's ValueType; null for an update of
    // another type or without a table, which the classes ignore.
    template <class Data> static const Data* TypedTable(const Wire::ValueUpdate* update)
    {
        return update != nullptr ? update->value_as<Data>() : nullptr;
    }

private:
    std::string name;
    std::shared_ptr<Event> changed;
    // The connection the value was made for (never set: none).
    std::weak_ptr<Player> player;
};

// The nine payload classes. Each stores its payload and, apart from the two without an
// initial payload, the payload it was created with. A change pushes the new and the old
// value and fires through Value::FireChanged; newIndex names the script argument that
// is pushed as the new value, 0 meaning the payload is pushed in its getter's form.

class BoolValue : public Value
{
public:
    static const TypeName typeName;

    BoolValue(const std::shared_ptr<Object>& owner, const char* name, bool initial,
              const std::shared_ptr<Player>& player, void* hostObject);

    static std::shared_ptr<BoolValue> Create(const std::shared_ptr<Object>& owner, const char* name, bool initial,
                                             const std::shared_ptr<Player>& player, void* hostObject);
    static std::shared_ptr<BoolValue> Check(lua_State* L, int index);
    static void Register(lua_State* L);

    flatbuffers::Offset<Wire::ValueUpdate> Serialize(flatbuffers::FlatBufferBuilder& builder) override;
    void Apply(lua_State* L, const Wire::ValueUpdate* update) override;
    bool IsDefault() override;

    void SetValue(lua_State* L, bool v);
    bool GetValue() const { return value; }

private:
    bool value;
    bool initialValue;
};

// The host's change callback of an IntValue runs after the script handlers.
class IntValue : public Value
{
public:
    static const TypeName typeName;

    IntValue(const std::shared_ptr<Object>& owner, const char* name, int32_t initial,
             const std::shared_ptr<Player>& player, void* hostObject, IntValueChangedCallback callback);

    static std::shared_ptr<IntValue> Create(const std::shared_ptr<Object>& owner, const char* name, int32_t initial,
                                            const std::shared_ptr<Player>& player, void* hostObject,
                                            IntValueChangedCallback callback);
    static std::shared_ptr<IntValue> Check(lua_State* L, int index);
    static void Register(lua_State* L);

    flatbuffers::Offset<Wire::ValueUpdate> Serialize(flatbuffers::FlatBufferBuilder& builder) override;
    void Apply(lua_State* L, const Wire::ValueUpdate* update) override;
    bool IsDefault() override;

    // The one way an IntValue changes.
    void SetValue(lua_State* L, int32_t v);
    int32_t GetValue() const { return value; }

private:
    int32_t value;
    int32_t initialValue;
    IntValueChangedCallback changeCallback;
};

// Holds its object strongly; on the wire the object travels as its network id.
class NetworkObjectValue : public Value
{
public:
    static const TypeName typeName;

    NetworkObjectValue(const std::shared_ptr<Object>& owner, const char* name, const std::shared_ptr<Player>& player,
                       void* hostObject);

    static std::shared_ptr<NetworkObjectValue> Create(const std::shared_ptr<Object>& owner, const char* name,
                                                      const std::shared_ptr<Player>& player, void* hostObject);
    static std::shared_ptr<NetworkObjectValue> Check(lua_State* L, int index);
    static void Register(lua_State* L);

    flatbuffers::Offset<Wire::ValueUpdate> Serialize(flatbuffers::FlatBufferBuilder& builder) override;
    void Apply(lua_State* L, const Wire::ValueUpdate* update) override;
    bool IsDefault() override;

    // Raises when a different object is not networked.
    void SetValue(lua_State* L, std::shared_ptr<Object> v, int newIndex);
    const std::shared_ptr<Object>& GetValue() const { return object; }

private:
    std::shared_ptr<Object> object;
};

class NumberValue : public Value
{
public:
    static const TypeName typeName;

    NumberValue(const std::shared_ptr<Object>& owner, const char* name, double initial,
                const std::shared_ptr<Player>& player, void* hostObject);

    static std::shared_ptr<NumberValue> Create(const std::shared_ptr<Object>& owner, const char* name, double initial,
                                               const std::shared_ptr<Player>& player, void* hostObject);
    static std::shared_ptr<NumberValue> Check(lua_State* L, int index);
    static void Register(lua_State* L);

    flatbuffers::Offset<Wire::ValueUpdate> Serialize(flatbuffers::FlatBufferBuilder& builder) override;
    void Apply(lua_State* L, const Wire::ValueUpdate* update) override;
    bool IsDefault() override;

    // A NaN on either side always counts as a change.
    void SetValue(lua_State* L, double v, int newIndex);
    double GetValue() const { return value; }

private:
    double value;
    double initialValue;
};

class QuaternionValue : public Value
{
public:
    static const TypeName typeName;

    QuaternionValue(const std::shared_ptr<Object>& owner, const char* name, const Quaternion& initial,
                    const std::shared_ptr<Player>& player, void* hostObject);

    static std::shared_ptr<QuaternionValue> Create(const std::shared_ptr<Object>& owner, const char* name,
                                                   const Quaternion& initial, const std::shared_ptr<Player>& player,
                                                   void* hostObject);
    static std::shared_ptr<QuaternionValue> Check(lua_State* L, int index);
    static void Register(lua_State* L);

    flatbuffers::Offset<Wire::ValueUpdate> Serialize(flatbuffers::FlatBufferBuilder& builder) override;
    void Apply(lua_State* L, const Wire::ValueUpdate* update) override;
    bool IsDefault() override;

    void SetValue(lua_State* L, const Quaternion& v, int newIndex);
    const Quaternion& GetValue() const { return value; }

private:
    Quaternion value;
    Quaternion initialValue;
};

// The stored text ends at the first zero byte, so it never holds one.
class StringValue : public Value
{
public:
    static const TypeName typeName;

    StringValue(const std::shared_ptr<Object>& owner, const char* name, const char* initial,
                const std::shared_ptr<Player>& player, void* hostObject);

    static std::shared_ptr<StringValue> Create(const std::shared_ptr<Object>& owner, const char* name,
                                               const char* initial, const std::shared_ptr<Player>& player,
                                               void* hostObject);
    static std::shared_ptr<StringValue> Check(lua_State* L, int index);
    static void Register(lua_State* L);

    flatbuffers::Offset<Wire::ValueUpdate> Serialize(flatbuffers::FlatBufferBuilder& builder) override;
    void Apply(lua_State* L, const Wire::ValueUpdate* update) override;
    bool IsDefault() override;

    void SetValue(lua_State* L, std::string v, int newIndex);
    const std::string& GetValue() const { return value; }

private:
    std::string value;
    std::string initialValue;
};

// Holds its table as LuaValueStream bytes; no bytes until the first assignment.
class TableValue : public Value
{
public:
    static const TypeName typeName;

    TableValue(const std::shared_ptr<Object>& owner, const char* name, const std::shared_ptr<Player>& player,
               void* hostObject);

    static std::shared_ptr<TableValue> Create(const std::shared_ptr<Object>& owner, const char* name,
                                              const std::shared_ptr<Player>& player, void* hostObject);
    static std::shared_ptr<TableValue> Check(lua_State* L, int index);
    static void Register(lua_State* L);

    flatbuffers::Offset<Wire::ValueUpdate> Serialize(flatbuffers::FlatBufferBuilder& builder) override;
    void Apply(lua_State* L, const Wire::ValueUpdate* update) override;
    bool IsDefault() override;

    void SetBytes(lua_State* L, std::vector<uint8_t> v, int newIndex);
    // Stores without an event (the initial table of a script-created value).
    void SetInitialBytes(std::vector<uint8_t> v) { bytes = std::move(v); }
    const std::vector<uint8_t>& GetBytes() const { return bytes; }
    // The decoded table, or nil without bytes.
    void PushValue(lua_State* L) const;

private:
    std::vector<uint8_t> bytes;
};

class Vector2Value : public Value
{
public:
    static const TypeName typeName;

    Vector2Value(const std::shared_ptr<Object>& owner, const char* name, const Vector2& initial,
                 const std::shared_ptr<Player>& player, void* hostObject);

    static std::shared_ptr<Vector2Value> Create(const std::shared_ptr<Object>& owner, const char* name,
                                                const Vector2& initial, const std::shared_ptr<Player>& player,
                                                void* hostObject);
    static std::shared_ptr<Vector2Value> Check(lua_State* L, int index);
    static void Register(lua_State* L);

    flatbuffers::Offset<Wire::ValueUpdate> Serialize(flatbuffers::FlatBufferBuilder& builder) override;
    void Apply(lua_State* L, const Wire::ValueUpdate* update) override;
    bool IsDefault() override;

    void SetValue(lua_State* L, const Vector2& v, int newIndex);
    const Vector2& GetValue() const { return value; }

private:
    Vector2 value;
    Vector2 initialValue;
};

class Vector3Value : public Value
{
public:
    static const TypeName typeName;

    Vector3Value(const std::shared_ptr<Object>& owner, const char* name, const Vector3& initial,
                 const std::shared_ptr<Player>& player, void* hostObject);

    static std::shared_ptr<Vector3Value> Create(const std::shared_ptr<Object>& owner, const char* name,
                                                const Vector3& initial, const std::shared_ptr<Player>& player,
                                                void* hostObject);
    static std::shared_ptr<Vector3Value> Check(lua_State* L, int index);
    static void Register(lua_State* L);

    flatbuffers::Offset<Wire::ValueUpdate> Serialize(flatbuffers::FlatBufferBuilder& builder) override;
    void Apply(lua_State* L, const Wire::ValueUpdate* update) override;
    bool IsDefault() override;

    void SetValue(lua_State* L, const Vector3& v, int newIndex);
    const Vector3& GetValue() const { return value; }

private:
    Vector3 value;
    Vector3 initialValue;
};

inline constexpr const char* kNotNetworkedObject = "Cannot set NetworkObjectValue to an object that is not networked";

class ServerSide;

// What the world server does with a changed value: its ValueChanged message goes to the
// value's own players, else to the players of its owner behaviour's scene.
void SendValueChange(ServerSide& side, Value& value);

// Every script type of the values: Value and its nine classes.
void RegisterValueTypes(lua_State* L);

} // namespace Quorvale
