// InternalTicketEventUserStatus and InternalTicketEventItem: read-only snapshots of a
// player's standing in a ticket event (boosts, tickets, rank, event items, lucky tokens
// and energy) and of one of its event items, as the tickets service's answers show them.
#pragma once

#include "game/core/Object.h"
#include "schema/Wire.h"
#include "schema/rpc/tickets_generated.h"

#include <lua.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quorvale::Server::RPC {

namespace TicketsWire = Wire::rpc::tickets;

class TicketEventItem final : public Object
{
public:
    static const TypeName typeName; // "InternalTicketEventItem"
    static void Register(lua_State* L);
    static std::shared_ptr<TicketEventItem> Check(lua_State* L, int index);

    struct Record
    {
        std::string id;
        uint8_t itemKind = 0; // the back end's; scripts do not see it
        int32_t ownedAmount = 0;
        std::string text;
        std::string subText;
        std::string imageUrl;
    };

    TicketEventItem(std::shared_ptr<Lua::Environment> environment, Record record);

    const Record& Get() const { return record; }

private:
    Record record;
};

class TicketEventUserStatus final : public Object
{
public:
    static const TypeName typeName; // "InternalTicketEventUserStatus"
    static void Register(lua_State* L);
    static std::shared_ptr<TicketEventUserStatus> Check(lua_State* L, int index);

    struct Energy
    {
        uint16_t amount = 0;
        uint16_t nextIncrementIn = 0;
        uint16_t maximum = 0;
        uint16_t perSecondIncrease = 0;
    };

    // A table without its balances, or balances without their energy, leaves what they
    // hold absent: nil to scripts.
    TicketEventUserStatus(std::shared_ptr<Lua::Environment> environment,
                          const TicketsWire::TicketEventUserStatusTable& table);

    float GetBoostLuckyTokens() const { return boostLuckyTokens; }
    float GetBoostItems() const { return boostItems; }
    float GetBoostSuper() const { return boostSuper; }
    uint32_t GetTicketsTotal() const { return ticketsTotal; }
    uint32_t GetRank() const { return rank; }
    const std::vector<TicketEventItem::Record>& GetEventItems() const { return eventItems; }
    const std::optional<uint32_t>& GetLuckyTokens() const { return luckyTokens; }
    const std::optional<Energy>& GetEnergy() const { return energy; }

private:
    float boostLuckyTokens;
    float boostItems;
    float boostSuper;
    uint32_t ticketsTotal;
    uint32_t rank;
    std::vector<TicketEventItem::Record> eventItems;
    std::optional<uint32_t> luckyTokens;
    std::optional<Energy> energy;
};

} // namespace Quorvale::Server::RPC
