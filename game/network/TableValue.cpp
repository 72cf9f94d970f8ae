// TableValue: a value holding a script table in its LuaValueStream bytes, decoded into a
// new table on every read; and its script type.
#include "game/network/Value.h"

#include "game/core/ObjectChecks.h"
#include "game/core/ObjectEnvironment.h"
#include "game/network/Player.h"
#include "game/streams/LuaSerializer.h"
#include "game/streams/MemoryStream.h"
#include "game/streams/StreamReader.h"
#include "script/Type.h"

#include <lualib.h>

namespace Quorvale {

const TypeName TableValue::typeName("TableValue");

namespace {

// The one value the bytes hold; nil for no bytes. Safe on any bytes.
void PushDecoded(lua_State* L, const std::vector<uint8_t>& bytes)
{
    if (bytes.empty())
    {
        lua_pushnil(L);
        return;
    }
    // Borrowed: the reader only reads, so the bytes are never written through.
    MemoryStream stream(const_cast<uint8_t*>(bytes.data()), uint32_t(bytes.size()), false);
    StreamReader reader(&stream);
    LuaSerializer::DeserializeValue(L, reader);
}

// Received bytes are taken only as exactly one table: a payload that is anything else, or
// a table with bytes after it, is malformed and would be handed on to late joiners as it
// came. An empty payload is the default value. True with the decoded table pushed.
bool PushReceivedTable(lua_State* L, const std::vector<uint8_t>& bytes)
{
    uint8_t tag = bytes[0];
    if (tag != LuaSerializer::SmallTable && tag != LuaSerializer::Table && tag != LuaSerializer::Array)
        return false;
    MemoryStream stream(const_cast<uint8_t*>(bytes.data()), uint32_t(bytes.size()), false);
    StreamReader reader(&stream);
    LuaSerializer::DeserializeValue(L, reader);
    if (stream.GetPosition() == stream.GetLength())
        return true;
    lua_pop(L, 1);
    return false;
}

} // namespace

TableValue::TableValue(const std::shared_ptr<Object>& owner, const char* name, const std::shared_ptr<Player>& player,
                       void* hostObject)
    : Value(owner, name, typeName, hostObject, player)
{
}

std::shared_ptr<TableValue> TableValue::Create(const std::shared_ptr<Object>& owner, const char* name,
                                               const std::shared_ptr<Player>& player, void* hostObject)
{
    auto value = std::make_shared<TableValue>(owner, name, player, hostObject);
    ObjectEnvironment::TrackObject(value.get());
    return value;
}

std::shared_ptr<TableValue> TableValue::Check(lua_State* L, int index)
{
    return CheckObjectOf<TableValue>(L, index);
}

flatbuffers::Offset<Wire::ValueUpdate> TableValue::Serialize(flatbuffers::FlatBufferBuilder& builder)
{
    auto data = builder.CreateVector(bytes);
    auto table = Wire::CreateTableData(builder, data);
    return WriteEnvelope(builder, GetNetworkId(), uint8_t(Wire::ValueType::Table), table.Union());
}

void TableValue::Apply(lua_State* L, const Wire::ValueUpdate* update)
{
    const Wire::TableData* data = TypedTable<Wire::TableData>(update);
    if (data == nullptr || data->data() == nullptr)
        return;
    std::vector<uint8_t> received(data->data()->begin(), data->data()->end());
    if (received.empty())
    {
        SetBytes(L, std::move(received), 0);
        return;
    }
    int top = lua_gettop(L);
    if (!PushReceivedTable(L, received))
        return;
    SetBytes(L, std::move(received), top + 1);
    lua_settop(L, top);
}

bool TableValue::IsDefault()
{
    return bytes.empty();
}

void TableValue::SetBytes(lua_State* L, std::vector<uint8_t> v, int newIndex)
{
    if (v == bytes)
        return;
    // Both are decoded before anything is stored, so a decoding error changes nothing.
    if (newIndex != 0)
        lua_pushvalue(L, newIndex);
    else
        PushDecoded(L, v);
    PushDecoded(L, bytes);
    bytes = std::move(v);
    FireChanged(L);
}

void TableValue::PushValue(lua_State* L) const
{
    PushDecoded(L, bytes);
}

namespace {

std::vector<uint8_t> Encode(lua_State* L, int index)
{
    std::vector<uint8_t> bytes;
    LuaSerializer::Serialize(bytes, L, index, 1);
    return bytes;
}

int NewTableValue(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    // Encoded before the value exists, so the writer's errors leave nothing behind.
    std::vector<uint8_t> initial;
    if (lua_istable(L, 2))
        initial = Encode(L, 2);
    std::shared_ptr<Player> player = OptPlayer(L, 3);
    std::shared_ptr<TableValue> value = TableValue::Create(Value::ResolveOwner(L), name, player, nullptr);
    value->SetInitialBytes(std::move(initial));
    value->Push(L, true);
    return 1;
}

int GetTableValue(lua_State* L)
{
    TableValue::Check(L, 1)->PushValue(L);
    return 1;
}

int SetTableValue(lua_State* L)
{
    std::shared_ptr<TableValue> value = TableValue::Check(L, 1);
    luaL_checktype(L, 2, LUA_TTABLE);
    value->SetBytes(L, Encode(L, 2), 2);
    return 0;
}

const TypeMember statics[] = {{"new", NewTableValue}, {nullptr, nullptr}};
const TypeMember getters[] = {{"value", GetTableValue}, {nullptr, nullptr}};
const TypeMember setters[] = {{"value", SetTableValue}, {nullptr, nullptr}};

} // namespace

void TableValue::Register(lua_State* L)
{
    RegisterClass(L, typeName, statics, getters, setters);
}

} // namespace Quorvale
