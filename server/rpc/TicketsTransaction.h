// InternalTicketsTransaction: the changes to a player's ticket-event standing (event
// items, tickets, energy, lucky tokens) a script gathers in order and sends in one
// request; the action classes that write themselves as entries of that request, and the
// request that carries them.
#pragma once

#include "game/core/Object.h"
#include "server/rpc/InternalTickets.h"
#include "server/rpc/Request.h"

#include <flatbuffers/flatbuffers.h>
#include <lua.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Quorvale::Server::RPC {

class TicketsAction
{
public:
    virtual ~TicketsAction() = default;
    // Writes the action's strings, its table, then its entry with its kind.
    virtual flatbuffers::Offset<TicketsWire::TicketsActionEntry> Serialize(
        flatbuffers::FlatBufferBuilder& builder) const = 0;
};

using TicketsActions = std::vector<std::unique_ptr<TicketsAction>>;

// An event item and an amount (EventItemActionTable).
class EventItemAction : public TicketsAction
{
public:
    flatbuffers::Offset<TicketsWire::TicketsActionEntry> Serialize(
        flatbuffers::FlatBufferBuilder& builder) const override;

protected:
    EventItemAction(TicketsWire::TicketsActionType kind, std::string itemId, uint32_t amount);

private:
    TicketsWire::TicketsActionType kind;
    std::string itemId;
    uint32_t amount;
};

// An amount alone (AmountActionTable).
class AmountAction : public TicketsAction
{
public:
    flatbuffers::Offset<TicketsWire::TicketsActionEntry> Serialize(
        flatbuffers::FlatBufferBuilder& builder) const override;

protected:
    AmountAction(TicketsWire::TicketsActionType kind, uint32_t amount);

private:
    TicketsWire::TicketsActionType kind;
    uint32_t amount;
};

template <TicketsWire::TicketsActionType Kind> class EventItemActionOf final : public EventItemAction
{
public:
    EventItemActionOf(std::string itemId, uint32_t amount)
        : EventItemAction(Kind, std::move(itemId), amount)
    {
    }
};

template <TicketsWire::TicketsActionType Kind> class AmountActionOf final : public AmountAction
{
public:
    explicit AmountActionOf(uint32_t amount)
        : AmountAction(Kind, amount)
    {
    }
};

using GiveEventItemAction = EventItemActionOf<TicketsWire::TicketsActionType::GiveEventItem>;
using TakeEventItemAction = EventItemActionOf<TicketsWire::TicketsActionType::TakeEventItem>;
using GiveTicketsAction = AmountActionOf<TicketsWire::TicketsActionType::GiveTickets>;
using TakeEnergyAction = AmountActionOf<TicketsWire::TicketsActionType::TakeEnergy>;
using GiveLuckyTokensAction = AmountActionOf<TicketsWire::TicketsActionType::GiveLuckyTokens>;
using TakeLuckyTokensAction = AmountActionOf<TicketsWire::TicketsActionType::TakeLuckyTokens>;

// The user's id and the actions in the order they were added; an empty list is sent
// like any other.
class ChangeInventoryRequest final : public Request<TicketsWire::ChangeInventoryRequest, ChangeInventoryResponse>
{
public:
    ChangeInventoryRequest(Callback handler, std::string user, TicketsActions transactionActions)
        : Request(std::move(handler))
        , userId(std::move(user))
        , actions(std::move(transactionActions))
    {
    }

protected:
    flatbuffers::Offset<void> Build(flatbuffers::FlatBufferBuilder& builder) override;

private:
    std::string userId;
    TicketsActions actions;
};

class TicketsTransaction final : public Object
{
public:
    static const TypeName typeName; // "InternalTicketsTransaction"
    // The type with its static "new" and its six methods.
    static void Register(lua_State* L);
    static std::shared_ptr<TicketsTransaction> Check(lua_State* L, int index);

    explicit TicketsTransaction(std::shared_ptr<Lua::Environment> environment);

    void Append(std::unique_ptr<TicketsAction> action) { actions.push_back(std::move(action)); }
    // Every action, in order; the transaction is left empty and can be filled again.
    TicketsActions TakeActions() { return std::exchange(actions, {}); }

private:
    TicketsActions actions;
};

} // namespace Quorvale::Server::RPC
