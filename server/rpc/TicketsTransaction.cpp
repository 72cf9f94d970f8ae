// Ticket transactions: the actions as wire entries, the change request's table, and the
// script type whose methods append actions and return the transaction, so calls chain.
#include "server/rpc/TicketsTransaction.h"

#include "game/core/Game.h"
#include "game/core/ObjectChecks.h"
#include "server/rpc/ServiceSupport.h"

#include <lualib.h>

namespace Quorvale::Server::RPC {

const TypeName TicketsTransaction::typeName("InternalTicketsTransaction");

namespace {

// The kind the back end files the event items of these actions under.
constexpr uint8_t kEventItemKind = 6;

} // namespace

EventItemAction::EventItemAction(TicketsWire::TicketsActionType actionKind, std::string item, uint32_t actionAmount)
    : kind(actionKind)
    , itemId(std::move(item))
    , amount(actionAmount)
{
}

// FlatBuffers forces this order: the item string must exist before the table that points at it,
// and the table before the entry, since one object cannot be built while another is open. Every
// entry carries kEventItemKind as the item's kind.
flatbuffers::Offset<TicketsWire::TicketsActionEntry> EventItemAction::Serialize(
    flatbuffers::FlatBufferBuilder& builder) const
{
    auto item = builder.CreateString(itemId);
    auto table = TicketsWire::CreateEventItemActionTable(builder, item, kEventItemKind, amount);
    return TicketsWire::CreateTicketsActionEntry(builder, kind, table.Union());
}

AmountAction::AmountAction(TicketsWire::TicketsActionType actionKind, uint32_t actionAmount)
    : kind(actionKind)
    , amount(actionAmount)
{
}

// No strings here, so the table comes first, then the entry that wraps it as a union.
flatbuffers::Offset<TicketsWire::TicketsActionEntry> AmountAction::Serialize(
    flatbuffers::FlatBufferBuilder& builder) const
{
    auto table = TicketsWire::CreateAmountActionTable(builder, amount);
    return TicketsWire::CreateTicketsActionEntry(builder, kind, table.Union());
}

// Every entry is built before CreateVector starts, since FlatBuffers cannot build objects inside
// an open vector; entries keep the order the actions were appended.
flatbuffers::Offset<void> ChangeInventoryRequest::Build(flatbuffers::FlatBufferBuilder& builder)
{
    std::vector<flatbuffers::Offset<TicketsWire::TicketsActionEntry>> entries;
    entries.reserve(actions.size());
    for (const std::unique_ptr<TicketsAction>& action : actions)
        entries.push_back(action->Serialize(builder));
    auto vector = builder.CreateVector(entries);
    auto user = builder.CreateString(userId);
    return TicketsWire::CreateChangeInventoryRequest(builder, user, vector).Union();
}

// A new transaction holds no actions until a script appends them.
TicketsTransaction::TicketsTransaction(std::shared_ptr<Lua::Environment> environment)
    : Object(std::move(environment), typeName, nullptr, 0)
{
}

std::shared_ptr<TicketsTransaction> TicketsTransaction::Check(lua_State* L, int index)
{
    return CheckObjectOf<TicketsTransaction>(L, index);
}

namespace {

// Every method checks the transaction, then the item id where it has one, then the
// amount, last; nothing is appended when a check fails. It returns the transaction.
template <class Action> int AppendEventItem(lua_State* L)
{
    std::shared_ptr<TicketsTransaction> transaction = TicketsTransaction::Check(L, 1);
    std::string itemId = CheckText(L, 2);
    // The amount is argument 3 for item actions, after the item id; AppendAmount reads it from
    // argument 2.
    uint32_t amount = CheckWholeAmount(L, 3);
    transaction->Append(std::make_unique<Action>(std::move(itemId), amount));
    // Copies argument 1 as the one result, so tx:GiveTickets(5):TakeEnergy(1) appends GiveTickets
    // and then TakeEnergy to the same transaction.
    lua_pushvalue(L, 1);
    return 1;
}

template <class Action> int AppendAmount(lua_State* L)
{
    std::shared_ptr<TicketsTransaction> transaction = TicketsTransaction::Check(L, 1);
    uint32_t amount = CheckWholeAmount(L, 2);
    transaction->Append(std::make_unique<Action>(amount));
    lua_pushvalue(L, 1);
    return 1;
}

int NewTransaction(lua_State* L)
{
    // Reads no arguments; the transaction belongs to the calling script's current environment.
    std::make_shared<TicketsTransaction>(GetCurrentEnvironment(L))->Push(L, false);
    return 1;
}

const TypeMember staticMethods[] = {
    {"new", NewTransaction},
    {nullptr, nullptr},
};

// The Action type fixes each entry's wire kind: two item actions go through AppendEventItem, four
// amount actions through AppendAmount.
const TypeMember methods[] = {
    {"GiveEventItem", AppendEventItem<GiveEventItemAction>},
    {"TakeEventItem", AppendEventItem<TakeEventItemAction>},
    {"GiveTickets", AppendAmount<GiveTicketsAction>},
    {"TakeEnergy", AppendAmount<TakeEnergyAction>},
    {"GiveLuckyTokens", AppendAmount<GiveLuckyTokensAction>},
    {"TakeLuckyTokens", AppendAmount<TakeLuckyTokensAction>},
    {nullptr, nullptr},
};

} // namespace

void TicketsTransaction::Register(lua_State* L)
{
    // No getters, then the six methods and the static new.
    RegisterObjectType(L, typeName, nullptr, methods, staticMethods);
}

} // namespace Quorvale::Server::RPC
