// InventoryTransaction: a batch of inventory actions (give, take, move, reserve, release)
// a script gathers in order and commits in one request; the action classes that write
// themselves as entries of the commit table, and the commit request that carries them.
#pragma once

#include "game/core/Object.h"
#include "server/rpc/Inventory.h"
#include "server/rpc/Request.h"

#include <flatbuffers/flatbuffers.h>
#include <lua.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Quorvale::Server::RPC {

class InventoryAction
{
public:
    virtual ~InventoryAction() = default;
    // Writes the action's strings, its table, then its entry with its kind.
    virtual flatbuffers::Offset<InventoryWire::InventoryActionEntry> Serialize(
        flatbuffers::FlatBufferBuilder& builder) const = 0;
};

using InventoryActions = std::vector<std::unique_ptr<InventoryAction>>;

// Give and take: one holder, one item, an amount (ItemChangeTable).
class ItemChangeAction : public InventoryAction
{
public:
    flatbuffers::Offset<InventoryWire::InventoryActionEntry> Serialize(
        flatbuffers::FlatBufferBuilder& builder) const override;

protected:
    ItemChangeAction(InventoryWire::InventoryActionType kind, std::string holderId, std::string itemId,
                     uint32_t amount);

private:
    InventoryWire::InventoryActionType kind;
    std::string holderId;
    std::string itemId;
    uint32_t amount;
};

template <InventoryWire::InventoryActionType Kind> class ItemChangeActionOf final : public ItemChangeAction
{
public:
    ItemChangeActionOf(std::string holderId, std::string itemId, uint32_t amount)
        : ItemChangeAction(Kind, std::move(holderId), std::move(itemId), amount)
    {
    }
};

using GiveItemAction = ItemChangeActionOf<InventoryWire::InventoryActionType::Give>;
using TakeItemAction = ItemChangeActionOf<InventoryWire::InventoryActionType::Take>;

// Which holder gives and which receives is the back end's reading of the two fields.
class MoveItemAction final : public InventoryAction
{
public:
    MoveItemAction(std::string firstHolderId, std::string secondHolderId, std::string itemId, uint32_t amount);
    flatbuffers::Offset<InventoryWire::InventoryActionEntry> Serialize(
        flatbuffers::FlatBufferBuilder& builder) const override;

private:
    std::string firstHolderId;
    std::string secondHolderId;
    std::string itemId;
    uint32_t amount;
};

// Reserve and release: an amount of a holder's item under a reservation id
// (ItemReservationTable).
class ItemReservationAction : public InventoryAction
{
public:
    flatbuffers::Offset<InventoryWire::InventoryActionEntry> Serialize(
        flatbuffers::FlatBufferBuilder& builder) const override;

protected:
    ItemReservationAction(InventoryWire::InventoryActionType kind, std::string holderId, std::string itemId,
                          std::string reservationId, uint32_t amount);

private:
    InventoryWire::InventoryActionType kind;
    std::string holderId;
    std::string itemId;
    std::string reservationId;
    uint32_t amount;
};

template <InventoryWire::InventoryActionType Kind> class ItemReservationActionOf final : public ItemReservationAction
{
public:
    ItemReservationActionOf(std::string holderId, std::string itemId, std::string reservationId, uint32_t amount)
        : ItemReservationAction(Kind, std::move(holderId), std::move(itemId), std::move(reservationId), amount)
    {
    }
};

using ReserveItemAction = ItemReservationActionOf<InventoryWire::InventoryActionType::Reserve>;
using ReleaseItemAction = ItemReservationActionOf<InventoryWire::InventoryActionType::Release>;

// The actions in the order they were added; an empty list is sent like any other.
class CommitTransactionRequest final
    : public Request<InventoryWire::CommitTransactionRequest, CommitTransactionResponse>
{
public:
    CommitTransactionRequest(Callback handler, InventoryActions transactionActions)
        : Request(std::move(handler))
        , actions(std::move(transactionActions))
    {
    }

protected:
    flatbuffers::Offset<void> Build(flatbuffers::FlatBufferBuilder& builder) override;

private:
    InventoryActions actions;
};

class InventoryTransaction final : public Object
{
public:
    static const TypeName typeName; // "InventoryTransaction"
    // The type with its static "new" and its ten methods.
    static void Register(lua_State* L);
    static std::shared_ptr<InventoryTransaction> Check(lua_State* L, int index);

    explicit InventoryTransaction(std::shared_ptr<Lua::Environment> environment);

    void Append(std::unique_ptr<InventoryAction> action) { actions.push_back(std::move(action)); }
    // Every action, in order; the transaction is left empty and can be filled again.
    InventoryActions TakeActions() { return std::exchange(actions, {}); }

private:
    InventoryActions actions;
};

} // namespace Quorvale::Server::RPC
