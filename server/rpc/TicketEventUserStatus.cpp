// The ticket event's status and item snapshots and their script types.
#include "server/rpc/TicketEventUserStatus.h"

#include "game/core/Game.h"
#include "game/core/ObjectChecks.h"
#include "server/rpc/ServiceSupport.h"

#include <lualib.h>

#include <utility>

namespace Quorvale::Server::RPC {

// The names RegisterObjectType files each type under; each Register below passes its own with its
// getter table.
const TypeName TicketEventItem::typeName("InternalTicketEventItem");
const TypeName TicketEventUserStatus::typeName("InternalTicketEventUserStatus");

namespace {

// Builds the Record by aggregate order, so the braces must follow Record's declaration order: id,
// itemKind, ownedAmount, text, subText, imageUrl. Reordering the struct's fields without this list
// would put values in the wrong members.
TicketEventItem::Record Unpack(const TicketsWire::TicketEventItemTable& table)
{
    return {TextOf(table.id()),        table.item_kind(),      table.owned_amount(),
            TextOf(table.text()),      TextOf(table.sub_text()), TextOf(table.image_url())};
}

} // namespace

// Takes the record by value and moves it in, so a caller passing an lvalue, as GetEventInventory
// does, pays exactly one copy.
TicketEventItem::TicketEventItem(std::shared_ptr<Lua::Environment> environment, Record item)
    : Object(std::move(environment), typeName, nullptr, 0)
    , record(std::move(item))
{
}

std::shared_ptr<TicketEventItem> TicketEventItem::Check(lua_State* L, int index)
{
    return CheckObjectOf<TicketEventItem>(L, index);
}

// The five scalars are copied straight from the table; inventory and balances are optional on the
// wire and are handled in the body.
TicketEventUserStatus::TicketEventUserStatus(std::shared_ptr<Lua::Environment> environment,
                                             const TicketsWire::TicketEventUserStatusTable& table)
    : Object(std::move(environment), typeName, nullptr, 0)
    , boostLuckyTokens(table.boost_lucky_tokens())
    , boostItems(table.boost_items())
    , boostSuper(table.boost_super())
    , ticketsTotal(table.tickets_total())
    , rank(table.rank())
{
    // With no inventory in the table, eventItems stays empty and scripts then get an empty table
    // rather than nil.
    if (const auto* items = table.event_inventory())
    {
        // Reserved to the wire count so the pushes below never reallocate.
        eventItems.reserve(items->size());
        for (const TicketsWire::TicketEventItemTable* item : *items)
            eventItems.push_back(Unpack(*item));
    }
    // Balances absent leaves both luckyTokens and energy empty; balances present without energy
    // sets luckyTokens only.
    if (const TicketsWire::TicketBalancesTable* balances = table.balances())
    {
        luckyTokens = balances->lucky_tokens();
        // The four values go into Energy in its declaration order: amount, nextIncrementIn,
        // maximum, perSecondIncrease.
        if (const TicketsWire::TicketEnergyTable* tableEnergy = balances->energy())
            energy = Energy{tableEnergy->amount(), tableEnergy->next_increment_in(), tableEnergy->maximum(),
                      tableEnergy->per_second_increase()};
    }
}

std::shared_ptr<TicketEventUserStatus> TicketEventUserStatus::Check(lua_State* L, int index)
{
    return CheckObjectOf<TicketEventUserStatus>(L, index);
}

namespace {

// Returns 1, the count of results a Lua C function hands back, so each getter can end with this
// call.
int PushNumber(lua_State* L, double value)
{
    lua_pushnumber(L, value);
    return 1;
}

// One instance per float getter; widening float to double is exact, so scripts see the stored
// value unchanged.
template <float (TicketEventUserStatus::*Get)() const> int GetBoost(lua_State* L)
{
    return PushNumber(L, double((*TicketEventUserStatus::Check(L, 1).*Get)()));
}

// A uint32_t fits a double's 53-bit mantissa, so every count reaches scripts exactly.
template <uint32_t (TicketEventUserStatus::*Get)() const> int GetCount(lua_State* L)
{
    return PushNumber(L, double((*TicketEventUserStatus::Check(L, 1).*Get)()));
}

// The balances' values; nil where the answer did not carry them.
int GetLuckyTokens(lua_State* L)
{
    const std::optional<uint32_t>& luckyTokens = TicketEventUserStatus::Check(L, 1)->GetLuckyTokens();
    if (!luckyTokens)
    {
        lua_pushnil(L);
        return 1;
    }
    return PushNumber(L, double(*luckyTokens));
}

// All four Energy members are uint16_t, so one template over a member pointer serves every energy
// getter.
template <uint16_t TicketEventUserStatus::Energy::*Member> int GetEnergy(lua_State* L)
{
    const std::optional<TicketEventUserStatus::Energy>& energy = TicketEventUserStatus::Check(L, 1)->GetEnergy();
    if (!energy)
    {
        lua_pushnil(L);
        return 1;
    }
    return PushNumber(L, double((*energy).*Member));
}

// New item objects on every read, each with its own copy of the record.
int GetEventInventory(lua_State* L)
{
    // Held in a shared_ptr for the whole loop so the items reference below stays valid.
    std::shared_ptr<TicketEventUserStatus> status = TicketEventUserStatus::Check(L, 1);
    const std::vector<TicketEventItem::Record>& items = status->GetEventItems();
    std::shared_ptr<Lua::Environment> environment = GetCurrentEnvironment(L);
    // Room for the result table plus one item object at a time.
    lua_checkstack(L, 2);
    lua_createtable(L, int(items.size()), 0);
    int key = 1;
    for (const TicketEventItem::Record& item : items)
    {
        std::make_shared<TicketEventItem>(environment, item)->Push(L, false);
        // Stores the item at index key in the table just below it and pops it, so the table holds
        // items 1 to n in the status's order.
        lua_rawseti(L, -2, key++);
    }
    return 1;
}

// One instance per string member of Record: id, text, subText and imageUrl.
template <std::string TicketEventItem::Record::*Member> int GetItemText(lua_State* L)
{
    return PushText(L, TicketEventItem::Check(L, 1)->Get().*Member);
}

// ownedAmount is signed, so a negative amount reaches scripts negative.
int GetItemOwnedAmount(lua_State* L)
{
    return PushNumber(L, double(TicketEventItem::Check(L, 1)->Get().ownedAmount));
}

// Script name to getter; the nullptr pair ends the list, so new entries go above it.
const TypeMember statusGetters[] = {
    {"boostLuckyTokens", GetBoost<&TicketEventUserStatus::GetBoostLuckyTokens>},
    {"boostItems", GetBoost<&TicketEventUserStatus::GetBoostItems>},
    {"boostSuper", GetBoost<&TicketEventUserStatus::GetBoostSuper>},
    {"ticketsTotal", GetCount<&TicketEventUserStatus::GetTicketsTotal>},
    {"rank", GetCount<&TicketEventUserStatus::GetRank>},
    {"eventInventory", GetEventInventory},
    {"luckyTokens", GetLuckyTokens},
    {"energyAmount", GetEnergy<&TicketEventUserStatus::Energy::amount>},
    {"energyNextIncrementIn", GetEnergy<&TicketEventUserStatus::Energy::nextIncrementIn>},
    {"energyMax", GetEnergy<&TicketEventUserStatus::Energy::maximum>},
    {"energyPerSecondIncrease", GetEnergy<&TicketEventUserStatus::Energy::perSecondIncrease>},
    {nullptr, nullptr},
};

const TypeMember itemGetters[] = {
    {"id", GetItemText<&TicketEventItem::Record::id>},
    {"ownedAmount", GetItemOwnedAmount},
    {"text", GetItemText<&TicketEventItem::Record::text>},
    {"subText", GetItemText<&TicketEventItem::Record::subText>},
    {"imageUrl", GetItemText<&TicketEventItem::Record::imageUrl>},
    {nullptr, nullptr},
};

} // namespace

void TicketEventItem::Register(lua_State* L)
{
    RegisterObjectType(L, typeName, itemGetters);
}

void TicketEventUserStatus::Register(lua_State* L)
{
    RegisterObjectType(L, typeName, statusGetters);
}

} // namespace Quorvale::Server::RPC
