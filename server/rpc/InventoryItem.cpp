// The inventory's item and reservation snapshots and their script types.
#include "server/rpc/InventoryItem.h"

#include "game/core/ObjectChecks.h"
#include "server/rpc/ServiceSupport.h"

#include <lualib.h>

namespace Quorvale::Server::RPC {

// The names scripts see for the two types; each Register passes its own to RegisterObjectType.
const TypeName InventoryReservation::typeName("InventoryReservation");
const TypeName InventoryItem::typeName("InventoryItem");

namespace {

namespace InventoryWire = Wire::rpc::inventory;

// The record owns its reservedFor string, so the reservation does not point into the answer's
// buffer.
InventoryReservation::Record Unpack(const InventoryWire::InventoryReservationTable& table)
{
    return {table.amount(), TextOf(table.reserved_for())};
}

} // namespace

InventoryReservation::InventoryReservation(std::shared_ptr<Lua::Environment> environment, Record reservation)
    : Object(std::move(environment), typeName, nullptr, 0)
    , record(std::move(reservation))
{
}

std::shared_ptr<InventoryReservation> InventoryReservation::Check(lua_State* L, int index)
{
    return CheckObjectOf<InventoryReservation>(L, index);
}

// Every string is copied into a member, so the item can outlive the answer that carried it.
InventoryItem::InventoryItem(const std::shared_ptr<Lua::Environment>& environment,
                             const InventoryWire::InventoryItemTable& table)
    : Object(environment, typeName, nullptr, 0)
    , id(TextOf(table.id()))
    , holderId(TextOf(table.holder_id()))
    , amount(table.amount())
    , available(table.available())
    , createdAt(table.created_at())
    , updatedAt(table.updated_at())
{
    // A missing reservations vector leaves the list empty; reserve sizes it once for the records
    // present.
    if (const auto* records = table.reservations())
    {
        reservations.reserve(records->size());
        for (const InventoryWire::InventoryReservationTable* record : *records)
            reservations.push_back(std::make_shared<InventoryReservation>(environment, Unpack(*record)));
    }
}

std::shared_ptr<InventoryItem> InventoryItem::Check(lua_State* L, int index)
{
    return CheckObjectOf<InventoryItem>(L, index);
}

namespace {

// Timestamps are stored in milliseconds and given to scripts in seconds, e.g. 1500 reads as 1.5.
constexpr double kMillisecondsPerSecond = 1000.0;
constexpr const char* kReservationsGetter = "InventoryItem::Getter_reservations";

// Returns 1, the number of Lua results, so each getter can return its value directly.
int PushNumber(lua_State* L, double value)
{
    lua_pushnumber(L, value);
    return 1;
}

int GetItemId(lua_State* L)
{
    return PushText(L, InventoryItem::Check(L, 1)->GetId());
}

int GetItemHolderId(lua_State* L)
{
    return PushText(L, InventoryItem::Check(L, 1)->GetHolderId());
}

// Unsigned all the way: an amount with only its top bit set reads as 2^63.
int GetItemAmount(lua_State* L)
{
    return PushNumber(L, double(InventoryItem::Check(L, 1)->GetAmount()));
}

int GetItemAvailable(lua_State* L)
{
    // Converted like amount; as doubles both are exact only up to 2^53.
    return PushNumber(L, double(InventoryItem::Check(L, 1)->GetAvailable()));
}

int GetItemCreatedAt(lua_State* L)
{
    // Signed milliseconds over 1000, so a negative value stays negative: -2500 reads as -2.5.
    return PushNumber(L, double(InventoryItem::Check(L, 1)->GetCreatedAt()) / kMillisecondsPerSecond);
}

int GetItemUpdatedAt(lua_State* L)
{
    return PushNumber(L, double(InventoryItem::Check(L, 1)->GetUpdatedAt()) / kMillisecondsPerSecond);
}

// A new table on every read, holding the item's own reservation objects.
int GetItemReservations(lua_State* L)
{
    std::shared_ptr<InventoryItem> item = InventoryItem::Check(L, 1);
    const auto& reservations = item->GetReservations();
    // Two slots: the new table and one reservation at a time, since each is stored before the next
    // is pushed.
    luaL_checkstack(L, 2, kReservationsGetter);
    // Array part presized to the count; keys run 1..n in the item's order, and an item without
    // reservations gives an empty table.
    lua_createtable(L, int(reservations.size()), 0);
    int key = 1;
    for (const std::shared_ptr<InventoryReservation>& reservation : reservations)
    {
        reservation->Push(L, false);
        // -2 is the table under the reservation just pushed; lua_rawseti pops the reservation and
        // skips metamethods.
        lua_rawseti(L, -2, key++);
    }
    return 1;
}

int GetReservationAmount(lua_State* L)
{
    return PushNumber(L, double(InventoryReservation::Check(L, 1)->Get().amount));
}

int GetReservationReservedFor(lua_State* L)
{
    return PushText(L, InventoryReservation::Check(L, 1)->Get().reservedFor);
}

// Read-only properties; the null pair ends the list.
const TypeMember itemGetters[] = {
    {"id", GetItemId},
    {"holderId", GetItemHolderId},
    {"amount", GetItemAmount},
    {"available", GetItemAvailable},
    {"createdAt", GetItemCreatedAt},
    {"updatedAt", GetItemUpdatedAt},
    {"reservations", GetItemReservations},
    {nullptr, nullptr},
};

const TypeMember reservationGetters[] = {
    {"amount", GetReservationAmount},
    {"reservedFor", GetReservationReservedFor},
    {nullptr, nullptr},
};

} // namespace

void InventoryItem::Register(lua_State* L)
{
    RegisterObjectType(L, typeName, itemGetters);
}

void InventoryReservation::Register(lua_State* L)
{
    RegisterObjectType(L, typeName, reservationGetters);
}

} // namespace Quorvale::Server::RPC
