// InventoryItem and InventoryReservation: the read-only snapshots of an item a holder
// keeps and of its reservations, as the inventory service's answers show them to
// scripts. Nothing changes them after construction.
#pragma once

#include "game/core/Object.h"
#include "schema/Wire.h"
#include "schema/rpc/inventory_generated.h"

#include <lua.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Quorvale::Server::RPC {

class InventoryReservation final : public Object
{
public:
    static const TypeName typeName; // "InventoryReservation"
    static void Register(lua_State* L);
    static std::shared_ptr<InventoryReservation> Check(lua_State* L, int index);

    struct Record
    {
        uint32_t amount = 0;
        std::string reservedFor;
    };

    InventoryReservation(std::shared_ptr<Lua::Environment> environment, Record record);

    const Record& Get() const { return record; }

private:
    Record record;
};

class InventoryItem final : public Object
{
public:
    static const TypeName typeName; // "InventoryItem"
    static void Register(lua_State* L);
    static std::shared_ptr<InventoryItem> Check(lua_State* L, int index);

    // Unpacks the table (absent strings read as empty, absent numbers as 0) and makes one
    // reservation object per record, in order, in the same environment; the objects are
    // the item's only copy of its reservations.
    InventoryItem(const std::shared_ptr<Lua::Environment>& environment,
                  const Wire::rpc::inventory::InventoryItemTable& table);

    const std::string& GetId() const { return id; }
    const std::string& GetHolderId() const { return holderId; }
    uint64_t GetAmount() const { return amount; }
    uint64_t GetAvailable() const { return available; }
    int64_t GetCreatedAt() const { return createdAt; }
    int64_t GetUpdatedAt() const { return updatedAt; }
    const std::vector<std::shared_ptr<InventoryReservation>>& GetReservations() const { return reservations; }

private:
    std::string id;
    std::string holderId;
    uint64_t amount;
    uint64_t available;
    int64_t createdAt; // milliseconds
    int64_t updatedAt; // milliseconds
    std::vector<std::shared_ptr<InventoryReservation>> reservations;
};

} // namespace Quorvale::Server::RPC
