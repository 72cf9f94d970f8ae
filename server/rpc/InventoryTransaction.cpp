// Inventory transactions: the actions as wire entries, the commit table, and the script
// type whose methods append actions and return the transaction, so calls chain.
#include "server/rpc/InventoryTransaction.h"

#include "game/core/Game.h"
#include "game/core/ObjectChecks.h"
#include "server/rpc/ServiceSupport.h"

#include <lualib.h>

#include <utility>

namespace Quorvale::Server::RPC {

const TypeName InventoryTransaction::typeName("InventoryTransaction");

// Give and Take share this constructor; kind comes from the ItemChangeActionOf template argument.
ItemChangeAction::ItemChangeAction(InventoryWire::InventoryActionType actionKind, std::string holder,
                                   std::string item, uint32_t actionAmount)
    : kind(actionKind)
    , holderId(std::move(holder))
    , itemId(std::move(item))
    , amount(actionAmount)
{
}

flatbuffers::Offset<InventoryWire::InventoryActionEntry> ItemChangeAction::Serialize(
    flatbuffers::FlatBufferBuilder& builder) const
{
    // FlatBuffers needs every string built before the table that refers to it is started, so the
    // strings come first and the entry, which refers to the table, last.
    auto item = builder.CreateString(itemId);
    auto holder = builder.CreateString(holderId);
    auto table = InventoryWire::CreateItemChangeTable(builder, item, holder, amount);
    // kind, Give or Take, marks the entry, and the table goes in as its union value.
    return InventoryWire::CreateInventoryActionEntry(builder, kind, table.Union());
}

MoveItemAction::MoveItemAction(std::string firstHolder, std::string secondHolder, std::string item,
                               uint32_t actionAmount)
    : firstHolderId(std::move(firstHolder))
    , secondHolderId(std::move(secondHolder))
    , itemId(std::move(item))
    , amount(actionAmount)
{
}

flatbuffers::Offset<InventoryWire::InventoryActionEntry> MoveItemAction::Serialize(
    flatbuffers::FlatBufferBuilder& builder) const
{
    auto item = builder.CreateString(itemId);
    auto first = builder.CreateString(firstHolderId);
    auto second = builder.CreateString(secondHolderId);
    // The move table takes the amount between the item and the two holders, unlike the change
    // table.
    auto table = InventoryWire::CreateItemMoveTable(builder, item, amount, first, second);
    // There is no kind member here: a move entry always carries Move.
    return InventoryWire::CreateInventoryActionEntry(builder, InventoryWire::InventoryActionType::Move,
                                                     table.Union());
}

ItemReservationAction::ItemReservationAction(InventoryWire::InventoryActionType actionKind, std::string holder,
                                             std::string item, std::string reservation, uint32_t actionAmount)
    : kind(actionKind)
    , holderId(std::move(holder))
    , itemId(std::move(item))
    , reservationId(std::move(reservation))
    , amount(actionAmount)
{
}

flatbuffers::Offset<InventoryWire::InventoryActionEntry> ItemReservationAction::Serialize(
    flatbuffers::FlatBufferBuilder& builder) const
{
    auto item = builder.CreateString(itemId);
    auto holder = builder.CreateString(holderId);
    auto reservation = builder.CreateString(reservationId);
    // The same table serves Reserve and Release; kind alone tells them apart.
    auto table = InventoryWire::CreateItemReservationTable(builder, item, holder, reservation, amount);
    return InventoryWire::CreateInventoryActionEntry(builder, kind, table.Union());
}

flatbuffers::Offset<void> CommitTransactionRequest::Build(flatbuffers::FlatBufferBuilder& builder)
{
    // Every entry is built before the vector that holds them, as FlatBuffers requires, and they
    // keep the order the script appended them.
    std::vector<flatbuffers::Offset<InventoryWire::InventoryActionEntry>> entries;
    entries.reserve(actions.size());
    for (const std::unique_ptr<InventoryAction>& action : actions)
        entries.push_back(action->Serialize(builder));
    // An empty action list still gives a vector, with no entries.
    auto vector = builder.CreateVector(entries);
    return InventoryWire::CreateCommitTransactionRequest(builder, vector).Union();
}

// A new transaction starts with no actions.
InventoryTransaction::InventoryTransaction(std::shared_ptr<Lua::Environment> environment)
    : Object(std::move(environment), typeName, nullptr, 0)
{
}

std::shared_ptr<InventoryTransaction> InventoryTransaction::Check(lua_State* L, int index)
{
    return CheckObjectOf<InventoryTransaction>(L, index);
}

namespace {

// Every method checks the transaction first, then its other arguments in order, the
// amount last; nothing is appended when a check fails. It returns the transaction.
int Chain(lua_State* L, InventoryTransaction& transaction, std::unique_ptr<InventoryAction> action)
{
    // Append runs only after every check has passed, so a failed check never leaves a partial
    // action.
    transaction.Append(std::move(action));
    // Pushing argument 1 returns the same transaction, so t:Give(...):Take(...) appends to one
    // object.
    lua_pushvalue(L, 1);
    return 1;
}

// Give, Take and their player variants: (holder, itemId, amount).
template <class Action, HolderCheck CheckHolder> int AppendChange(lua_State* L)
{
    std::shared_ptr<InventoryTransaction> transaction = InventoryTransaction::Check(L, 1);
    std::string holderId = CheckHolder(L, 2);
    std::string itemId = CheckText(L, 3);
    // Checked last; it fits in uint32_t, the width of the action's amount.
    uint32_t amount = CheckWholeAmount(L, 4);
    return Chain(L, *transaction, std::make_unique<Action>(std::move(holderId), std::move(itemId), amount));
}

// Move and MovePlayers: (first holder, second holder, itemId, amount).
template <HolderCheck CheckHolder> int AppendMove(lua_State* L)
{
    std::shared_ptr<InventoryTransaction> transaction = InventoryTransaction::Check(L, 1);
    // Both holders go through the same check, so MovePlayers takes two players and Move two texts.
    std::string firstHolderId = CheckHolder(L, 2);
    std::string secondHolderId = CheckHolder(L, 3);
    std::string itemId = CheckText(L, 4);
    uint32_t amount = CheckWholeAmount(L, 5);
    return Chain(L, *transaction,
                 std::make_unique<MoveItemAction>(std::move(firstHolderId), std::move(secondHolderId),
                                                  std::move(itemId), amount));
}

// Reserve, Release and their player variants: (holder, itemId, reservationId, amount).
template <class Action, HolderCheck CheckHolder> int AppendReservation(lua_State* L)
{
    std::shared_ptr<InventoryTransaction> transaction = InventoryTransaction::Check(L, 1);
    std::string holderId = CheckHolder(L, 2);
    std::string itemId = CheckText(L, 3);
    std::string reservationId = CheckText(L, 4);
    // The reservation id is plain text even in the Player variants.
    uint32_t amount = CheckWholeAmount(L, 5);
    return Chain(L, *transaction,
                 std::make_unique<Action>(std::move(holderId), std::move(itemId), std::move(reservationId), amount));
}

int NewTransaction(lua_State* L)
{
    // Each call makes a separate, empty transaction in the caller's environment.
    std::make_shared<InventoryTransaction>(GetCurrentEnvironment(L))->Push(L, false);
    return 1;
}

const TypeMember staticMethods[] = {
    {"new", NewTransaction},
    {nullptr, nullptr},
};

// Each pair shares one template and differs only in the holder check: text for the plain name,
// player user id for the Player variant.
const TypeMember methods[] = {
    {"Give", AppendChange<GiveItemAction, CheckText>},
    {"GivePlayer", AppendChange<GiveItemAction, CheckPlayerUserId>},
    {"Take", AppendChange<TakeItemAction, CheckText>},
    {"TakePlayer", AppendChange<TakeItemAction, CheckPlayerUserId>},
    {"Move", AppendMove<CheckText>},
    {"MovePlayers", AppendMove<CheckPlayerUserId>},
    {"Reserve", AppendReservation<ReserveItemAction, CheckText>},
    {"ReservePlayer", AppendReservation<ReserveItemAction, CheckPlayerUserId>},
    {"Release", AppendReservation<ReleaseItemAction, CheckText>},
    {"ReleasePlayer", AppendReservation<ReleaseItemAction, CheckPlayerUserId>},
    {nullptr, nullptr},
};

} // namespace

void InventoryTransaction::Register(lua_State* L)
{
    // No getters: the ten methods go on objects and new on the type.
    RegisterObjectType(L, typeName, nullptr, methods, staticMethods);
}

} // namespace Quorvale::Server::RPC
