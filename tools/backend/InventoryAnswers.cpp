// The stand-in back end's inventory: the items each holder keeps, with their amounts and
// reservations, in memory. A transaction applies all its actions or none; a committed one
// can be rolled back by its id, once, while the holdings still allow its inverse.
#include "tools/backend/InventoryAnswers.h"
#include "tools/backend/AnswerSupport.h"

#include "schema/rpc/inventory_generated.h"
#include "server/rpc/InventoryErrors.h"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace Quorvale::Tools::BackEnd {
namespace {

namespace Inventory = Wire::rpc::inventory;
namespace RPC = Server::RPC;
using Kind = Inventory::InventoryActionType;

// The error bytes of the inventory's answers; each request numbers its own.
constexpr uint8_t kItemInvalidItem = 3;
// kItemInvalidHolder and kItemsInvalidCursor share the value 4 but belong to different requests,
// so a byte means something only through the error map of the request that returned it.
constexpr uint8_t kItemInvalidHolder = 4;
constexpr uint8_t kItemsInvalidCursor = 4;
constexpr uint8_t kItemsInvalidHolder = 5;
// A commit's error bytes run from 3 to 8: Apply returns the ones tied to a single action, and
// CommitTransaction returns the ones about the whole list.
constexpr uint8_t kCommitFailed = 3;
constexpr uint8_t kCommitTooManyActions = 4;
constexpr uint8_t kCommitNoActions = 5;
constexpr uint8_t kCommitInvalidItem = 6;
constexpr uint8_t kCommitInvalidHolder = 7;
constexpr uint8_t kCommitInvalidReservation = 8;
// A rollback fails in only two ways: an id that is not, or is no longer, committed, and inverses
// that the current holdings cannot absorb.
constexpr uint8_t kRollbackUnknown = 3;
constexpr uint8_t kRollbackFailed = 4;

// The InventoryError a script reads for an answer's error byte, through the request's map.
std::string ErrorName(uint8_t error, std::span<const uint16_t> map)
{
    // kInventoryOtherError is passed to MapErrorByte as its other value, and the value it returns
    // indexes the inventory's error names.
    return ScriptError(error, map, RPC::kInventoryOtherError, RPC::kInventoryErrorNames);
}

// A commit may hold up to this many actions: 100 pass, while 101 are refused with
// kCommitTooManyActions before any is applied.
constexpr size_t kMaxActions = 100;
// The store's clock: a fixed start and one second per request, so that the times it
// answers are the same on every run.
constexpr int64_t kClockStartMs = 1'767'225'600'000;
// Only commits that pass the action-count checks, and rollbacks of a known id, advance the clock,
// so reads leave it as it is; the first such request is stamped with the start plus 1000.
constexpr int64_t kClockStepMs = 1000;
// Transaction ids are this prefix followed by a counter that grows only on successful commits:
// tx-1, tx-2 and so on.
constexpr const char* kTransactionPrefix = "tx-";

// One holder's stack of one item: its whole amount, plus named reservations that keep part of it
// from being taken or reserved again.
struct Item
{
    uint64_t amount = 0;
    std::map<std::string, uint32_t> reservations;
    int64_t createdAt = 0;
    int64_t updatedAt = 0;

    // Available is the amount minus every reservation: an amount of 10 with reservations of 3 and
    // 4 leaves 3.
    uint64_t Available() const
    {
        uint64_t reserved = 0;
        for (const auto& [id, amount] : reservations)
            reserved += amount;
        // The clamp keeps the unsigned subtraction from wrapping if the reservations ever sum past
        // the amount.
        return reserved < amount ? amount - reserved : 0;
    }
};

// Holder, then item.
using Holdings = std::map<std::string, std::map<std::string, Item>>;

// One action as the store applies it; a rollback applies the inverses.
struct Change
{
    Kind kind = Kind::NONE;
    std::string holder;
    std::string otherHolder; // a move's receiver
    std::string item;
    std::string reservation;
    // The uint32 amount is added to or taken from Item's uint64 amount, so a Give widens it before
    // adding.
    uint32_t amount = 0;
};

class InventoryStore : public Store
{
public:
    // An item stays here until Take empties both its amount and its reservations; the holder's own
    // map is kept even when it becomes empty.
    Holdings holdings;
    // Each committed transaction's changes are kept by id until a rollback of it succeeds, so a
    // transaction can be undone only once.
    std::map<std::string, std::vector<Change>> committed;
    uint64_t transactions = 0;
    int64_t now = kClockStartMs;

    int64_t Tick() { return now += kClockStepMs; }
};

// Returns null when either the holder or the item is unknown; unlike Holdings::operator[], it
// never inserts a holder.
Item* Find(Holdings& holdings, const std::string& holder, const std::string& item)
{
    auto found = holdings.find(holder);
    if (found == holdings.end())
        return nullptr;
    auto entry = found->second.find(item);
    return entry != found->second.end() ? &entry->second : nullptr;
}

// The first give creates the item and stamps createdAt; later gives only add to the amount and
// move updatedAt.
void Give(Holdings& holdings, const std::string& holder, const std::string& itemId, uint32_t amount, int64_t now)
{
    auto [entry, added] = holdings[holder].try_emplace(itemId);
    if (added)
        entry->second.createdAt = now;
    entry->second.amount += amount;
    entry->second.updatedAt = now;
}

// Only the available part can be taken: with an amount of 10 and 4 reserved, taking 6 works, while
// taking 7 fails and changes nothing.
bool Take(Holdings& holdings, const std::string& holder, const std::string& itemId, uint32_t amount, int64_t now)
{
    Item* item = Find(holdings, holder, itemId);
    if (item == nullptr || item->Available() < amount)
        return false;
    item->amount -= amount;
    item->updatedAt = now;
    // Once an emptied item is erased, Find misses it; an item at amount 0 that still holds
    // reservations stays in place.
    if (item->amount == 0 && item->reservations.empty())
        holdings[holder].erase(itemId);
    return true;
}

// 0, or the commit's error byte.
uint8_t Apply(Holdings& holdings, const Change& change, int64_t now)
{
    // The item and holder checks run before the kind is looked at, so an entry that Read left as
    // NONE, with no item, is refused as an invalid item rather than as a failure.
    if (change.item.empty())
        return kCommitInvalidItem;
    if (change.holder.empty() || (change.kind == Kind::Move && change.otherHolder.empty()))
        return kCommitInvalidHolder;
    switch (change.kind)
    {
    case Kind::Give:
        Give(holdings, change.holder, change.item, change.amount, now);
        return 0;
    case Kind::Take:
        return Take(holdings, change.holder, change.item, change.amount, now) ? 0 : kCommitFailed;
    // A move takes from the sender first; if that fails, nothing is given, and ApplyAll discards
    // the copy anyway.
    case Kind::Move:
        if (!Take(holdings, change.holder, change.item, change.amount, now))
            return kCommitFailed;
        Give(holdings, change.otherHolder, change.item, change.amount, now);
        return 0;
    // A reservation needs a name, and reserving more under a name that exists adds to it: 2 and
    // then 3 under 'r' holds 5.
    case Kind::Reserve:
    {
        if (change.reservation.empty())
            return kCommitInvalidReservation;
        Item* item = Find(holdings, change.holder, change.item);
        if (item == nullptr || item->Available() < change.amount)
            return kCommitFailed;
        item->reservations[change.reservation] += change.amount;
        item->updatedAt = now;
        return 0;
    }
    // Release refuses an unknown item or name as an invalid reservation and refuses releasing more
    // than is held as a failure; a reservation that reaches 0 drops its name.
    case Kind::Release:
    {
        Item* item = Find(holdings, change.holder, change.item);
        if (item == nullptr)
            return kCommitInvalidReservation;
        auto reservation = item->reservations.find(change.reservation);
        if (reservation == item->reservations.end())
            return kCommitInvalidReservation;
        if (reservation->second < change.amount)
            return kCommitFailed;
        if ((reservation->second -= change.amount) == 0)
            item->reservations.erase(reservation);
        item->updatedAt = now;
        return 0;
    }
    default:
        return kCommitFailed;
    }
}

// A move's inverse swaps the sender and the receiver; a rollback applies the inverses through
// Apply, so they face the same checks the commit did.
Change Inverse(Change change)
{
    switch (change.kind)
    {
    case Kind::Give: change.kind = Kind::Take; break;
    case Kind::Take: change.kind = Kind::Give; break;
    case Kind::Move: std::swap(change.holder, change.otherHolder); break;
    case Kind::Reserve: change.kind = Kind::Release; break;
    case Kind::Release: change.kind = Kind::Reserve; break;
    default: break;
    }
    return change;
}

Change Read(const Inventory::InventoryActionEntry& entry)
{
    Change change;
    change.kind = entry.action_type();
    // Give and Take share one table shape, as do Reserve and Release, so each pair is read by one
    // branch, and the kind from action_type tells which action the change is.
    if (const auto* table = entry.action_as_Give() ? entry.action_as_Give() : entry.action_as_Take())
        change = {change.kind, TextOf(table->holder_id()), "", TextOf(table->item_id()), "", table->amount()};
    else if (const auto* move = entry.action_as_Move())
        change = {change.kind, TextOf(move->first_holder_id()), TextOf(move->second_holder_id()),
                  TextOf(move->item_id()), "", move->amount()};
    else if (const auto* reservation = entry.action_as_Reserve() ? entry.action_as_Reserve()
                                                                  : entry.action_as_Release())
        change = {change.kind, TextOf(reservation->holder_id()), "", TextOf(reservation->item_id()),
                  TextOf(reservation->reservation_id()), reservation->amount()};
    else
        change.kind = Kind::NONE;
    return change;
}

// Applies every change to a copy; the holdings change only when all of them applied.
uint8_t ApplyAll(Holdings& holdings, const std::vector<Change>& changes, int64_t now)
{
    // Working on a full copy makes the commit all or nothing: a failure at the third action leaves
    // the first two out of the real holdings too; the cost is copying every holder on each commit.
    Holdings changed = holdings;
    for (const Change& change : changes)
        if (uint8_t error = Apply(changed, change, now))
            return error;
    holdings = std::move(changed);
    return 0;
}

// Every string and the reservation vector are built before the item table, since a flatbuffers
// table must come after the objects it points to; reservations come out in name order.
flatbuffers::Offset<Inventory::InventoryItemTable> WriteItem(flatbuffers::FlatBufferBuilder& builder,
                                                             const std::string& holder, const std::string& id,
                                                             const Item& item)
{
    std::vector<flatbuffers::Offset<Inventory::InventoryReservationTable>> reservations;
    for (const auto& [reservedFor, amount] : item.reservations)
        reservations.push_back(
            Inventory::CreateInventoryReservationTable(builder, amount, builder.CreateString(reservedFor)));
    auto idText = builder.CreateString(id);
    auto holderText = builder.CreateString(holder);
    return Inventory::CreateInventoryItemTable(builder, idText, holderText, item.amount, item.Available(),
                                               item.createdAt, item.updatedAt, builder.CreateVector(reservations));
}

// Count(1, "action") gives "1 action", and Count(3, "action") gives "3 actions".
std::string Count(size_t count, const char* noun)
{
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string Quoted(const std::string& text)
{
    return "'" + text + "'";
}

// The holder is checked before the item, so a request missing both reports the holder; a valid
// request for an item the holder lacks succeeds, with a result that carries no item.
Reply GetHolderItem(InventoryStore& store, const Wire::RpcRequestEnvelope& request)
{
    const auto* asked = RequestPayload<Inventory::GetHolderItemRequest>(request);
    std::string holder = asked != nullptr ? TextOf(asked->holder_id()) : "";
    std::string itemId = asked != nullptr ? TextOf(asked->item_id()) : "";
    flatbuffers::FlatBufferBuilder builder;
    uint8_t error = holder.empty() ? kItemInvalidHolder : itemId.empty() ? kItemInvalidItem : 0;
    const Item* item = error == 0 ? Find(store.holdings, holder, itemId) : nullptr;
    flatbuffers::Offset<Inventory::GetHolderItemResult> result;
    if (error == 0)
        result = Inventory::CreateGetHolderItemResult(builder, item ? WriteItem(builder, holder, itemId, *item) : 0);
    auto response = Inventory::CreateGetHolderItemResponse(builder, result, error);
    std::string summary = "item " + Quoted(itemId) + " of " + Quoted(holder) + ": ";
    summary += error != 0 ? ErrorName(error, RPC::kGetHolderItemErrors)
               : item     ? std::to_string(item->amount) + " (" + std::to_string(item->Available()) + " available)"
                          : "none";
    return Answer(builder, request.request_id(), response, summary);
}

// Items in the order of their ids; the cursor is the id of the first item of the page.
Reply GetHolderItems(InventoryStore& store, const Wire::RpcRequestEnvelope& request)
{
    const auto* asked = RequestPayload<Inventory::GetHolderItemsRequest>(request);
    std::string holder = asked != nullptr ? TextOf(asked->holder_id()) : "";
    std::string cursor = asked != nullptr ? TextOf(asked->cursor()) : "";
    // A missing request reads as an empty holder with limit 0, and so is refused for its holder.
    size_t limit = asked != nullptr ? asked->limit() : 0;
    // This static empty map stands in for an unknown holder so that items can stay a reference;
    // its begin equals its end.
    static const std::map<std::string, Item> none;
    auto held = store.holdings.find(holder);
    const std::map<std::string, Item>& items = held != store.holdings.end() ? held->second : none;
    auto first = cursor.empty() ? items.begin() : items.find(cursor);
    uint8_t error = 0;
    // An unknown holder with no cursor is not an error: it gets an empty page, summarised as 0 of
    // 0, while the same holder with a cursor gets an invalid cursor.
    if (holder.empty())
        error = kItemsInvalidHolder;
    else if (first == items.end() && !cursor.empty())
        error = kItemsInvalidCursor;

    flatbuffers::FlatBufferBuilder builder;
    flatbuffers::Offset<Inventory::GetHolderItemsResult> result;
    size_t count = 0;
    if (error == 0)
    {
        std::vector<flatbuffers::Offset<Inventory::InventoryItemTable>> page;
        auto entry = first;
        // Items a, b and c with limit 2 and no cursor give a and b, with next 'c'; cursor 'c'
        // gives c and no next. A limit of 0 gives an empty page whose next is the first item.
        for (; entry != items.end() && page.size() < limit; ++entry)
            page.push_back(WriteItem(builder, holder, entry->first, entry->second));
        count = page.size();
        // An offset of 0 leaves next unset, which marks the last page.
        auto next = entry != items.end() ? builder.CreateString(entry->first) : 0;
        result = Inventory::CreateGetHolderItemsResult(builder, builder.CreateVector(page), next);
    }
    auto response = Inventory::CreateGetHolderItemsResponse(builder, result, error);
    std::string summary = "items of " + Quoted(holder) + ": ";
    summary += error != 0 ? ErrorName(error, RPC::kGetHolderItemsErrors)
                          : std::to_string(count) + " of " + std::to_string(items.size());
    return Answer(builder, request.request_id(), response, summary);
}

Reply CommitTransaction(InventoryStore& store, const Wire::RpcRequestEnvelope& request)
{
    const auto* asked = RequestPayload<Inventory::CommitTransactionRequest>(request);
    std::vector<Change> changes;
    if (asked != nullptr && asked->actions() != nullptr)
        for (const Inventory::InventoryActionEntry* entry : *asked->actions())
            changes.push_back(Read(*entry));
    // The count is checked before any action applies, and an absent or empty action list is
    // refused as having no actions.
    uint8_t error = changes.empty() ? kCommitNoActions : changes.size() > kMaxActions ? kCommitTooManyActions : 0;
    if (error == 0)
        error = ApplyAll(store.holdings, changes, store.Tick());

    flatbuffers::FlatBufferBuilder builder;
    flatbuffers::Offset<Inventory::CommitTransactionResult> result;
    std::string summary;
    if (error == 0)
    {
        // The id is only drawn after the holdings changed, so refused commits use up no number.
        std::string id = kTransactionPrefix + std::to_string(++store.transactions);
        store.committed[id] = changes;
        result = Inventory::CreateCommitTransactionResult(builder, builder.CreateString(id));
        summary = "committed " + Quoted(id) + " (" + Count(changes.size(), "action") + ")";
    }
    else
        summary = "refused " + Count(changes.size(), "action") + ": " + ErrorName(error, RPC::kCommitTransactionErrors);
    auto response = Inventory::CreateCommitTransactionResponse(builder, result, error);
    return Answer(builder, request.request_id(), response, summary);
}

// Undoes the transaction's actions, last first, all or none.
Reply RollbackTransaction(InventoryStore& store, const Wire::RpcRequestEnvelope& request)
{
    const auto* asked = RequestPayload<Inventory::RollbackTransactionRequest>(request);
    std::string id = asked != nullptr ? TextOf(asked->transaction_id()) : "";
    auto found = store.committed.find(id);
    uint8_t error = kRollbackUnknown;
    if (found != store.committed.end())
    {
        std::vector<Change> inverse;
        // Inverses run last action first: a commit of Give A 5 and then Move A to B 3 rolls back
        // as Move B to A 3, then Take A 5.
        for (auto change = found->second.rbegin(); change != found->second.rend(); ++change)
            inverse.push_back(Inverse(*change));
        // If B has since spent some of the 3, the move back fails, the holdings stay as they are
        // and the transaction stays committed, so the rollback can be tried again.
        error = ApplyAll(store.holdings, inverse, store.Tick()) == 0 ? 0 : kRollbackFailed;
        if (error == 0)
            store.committed.erase(found);
    }
    flatbuffers::FlatBufferBuilder builder;
    // The result offset is 0 in every case, so only the error byte carries the outcome.
    auto response = Inventory::CreateRollbackTransactionResponse(builder, 0, error);
    std::string summary =
        error == 0 ? "rolled back " + Quoted(id) : "rollback of " + Quoted(id) + ": " + ErrorName(error, RPC::kRollbackTransactionErrors);
    return Answer(builder, request.request_id(), response, summary);
}

} // namespace

// All four handlers share the one InventoryStore that the back end keeps, so a commit is seen by
// later reads and rollbacks.
void InstallInventory(StandInBackEnd& backEnd)
{
    InventoryStore& store = backEnd.GetStore<InventoryStore>();
    HandleWith(backEnd, Wire::RpcRequestPayload::GetHolderItem, store, GetHolderItem);
    HandleWith(backEnd, Wire::RpcRequestPayload::GetHolderItems, store, GetHolderItems);
    HandleWith(backEnd, Wire::RpcRequestPayload::CommitTransaction, store, CommitTransaction);
    HandleWith(backEnd, Wire::RpcRequestPayload::RollbackTransaction, store, RollbackTransaction);
}

} // namespace Quorvale::Tools::BackEnd
