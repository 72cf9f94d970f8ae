// The world facts: applying a world-info update and the script type WorldInstanceInfo.
#include "game/network/WorldInstanceInfo.h"

#include "game/core/ObjectChecks.h"
#include "script/Type.h"
#include "script/VM.h"

#include <lualib.h>

namespace Quorvale {

// The type's name, used both when constructing each instance and when Register describes the
// script type.
const TypeName WorldInstanceInfo::typeName("WorldInstanceInfo");

// Starts with received false and default data until an Apply call arrives.
WorldInstanceInfo::WorldInstanceInfo(std::shared_ptr<Lua::Environment> environment)
    : Object(std::move(environment), typeName, nullptr, 0)
{
}

void WorldInstanceInfo::Apply(const Wire::WorldInfo* message)
{
    // A null message is passed on as a null table, so it still marks the facts received.
    ApplyTable(message != nullptr ? message->info() : nullptr);
}

void WorldInstanceInfo::Apply(const Wire::WorldInstanceEnvelope* envelope)
{
    // Both Apply forms reduce to one table, so the received flag and the copy are handled in one
    // place.
    ApplyTable(envelope != nullptr ? envelope->info() : nullptr);
}

void WorldInstanceInfo::ApplyTable(const Wire::WorldInfoTable* table)
{
    // Set before the null check, so IsReceived becomes true even for a null message or envelope.
    received = true;
    // Without the table the facts stay as they were.
    if (table != nullptr)
        ReadWorldInstanceData(table, data);
}

std::shared_ptr<WorldInstanceInfo> CheckWorldInstanceInfo(lua_State* L, int index)
{
    return CheckObjectOf<WorldInstanceInfo>(L, index);
}

namespace {

const WorldInstanceData& DataAt(lua_State* L)
{
    // The userdata at index 1 keeps the object, and so its data, alive during the getter.
    return CheckWorldInstanceInfo(L, 1)->GetData();
}

int GetMaxPlayers(lua_State* L)
{
    // Script numbers are doubles, so the limit is converted, e.g. 12 reads as 12.
    lua_pushnumber(L, double(DataAt(L).maxPlayers));
    return 1;
}

int PushText(lua_State* L, const std::string& text)
{
    // Pushed with an explicit length, so an id holding zero bytes keeps its full length.
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

int GetWorldId(lua_State* L)
{
    return PushText(L, DataAt(L).worldId);
}

int GetRoomId(lua_State* L)
{
    return PushText(L, DataAt(L).roomId);
}

int GetCreatorId(lua_State* L)
{
    return PushText(L, DataAt(L).creatorId);
}

int GetOwnerId(lua_State* L)
{
    return PushText(L, DataAt(L).ownerId);
}

int GetLocale(lua_State* L)
{
    return PushText(L, DataAt(L).locale);
}

int GetIsOwnedRoom(lua_State* L)
{
    lua_pushboolean(L, DataAt(L).isOwnedRoom);
    return 1;
}

int GetIsPrivate(lua_State* L)
{
    lua_pushboolean(L, DataAt(L).isPrivate);
    return 1;
}

int GetAllowsSpectating(lua_State* L)
{
    lua_pushboolean(L, DataAt(L).allowsSpectating);
    return 1;
}

// Each name maps to a getter that reads the object at stack index 1; the null pair ends the list.
const TypeMember worldInstanceInfoGetters[] = {
    {"maxPlayers", GetMaxPlayers},
    {"worldId", GetWorldId},
    {"roomId", GetRoomId},
    {"creatorId", GetCreatorId},
    {"ownerId", GetOwnerId},
    {"isOwnedRoom", GetIsOwnedRoom},
    {"isPrivate", GetIsPrivate},
    {"allowsSpectating", GetAllowsSpectating},
    {"locale", GetLocale},
    {nullptr, nullptr},
};

} // namespace

void WorldInstanceInfo::Register(lua_State* L)
{
    // Value-initialised, so every field not set below stays zero or null.
    TypeDescriptor descriptor{};
    descriptor.name = WorldInstanceInfo::typeName.name.c_str();
    // Registers the type with Object as its base.
    descriptor.baseCode = Object::typeName.code;
    descriptor.getters = worldInstanceInfoGetters;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

} // namespace Quorvale
