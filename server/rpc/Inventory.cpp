// The inventory service's static functions, the error mapping of its answers and its
// response handlers.
#include "server/rpc/Inventory.h"

#include "game/core/Game.h"
#include "server/rpc/EnumTable.h"
#include "server/rpc/InventoryItem.h"
#include "server/rpc/InventoryTransaction.h"
#include "server/rpc/ServiceHost.h"
#include "server/rpc/ServiceSupport.h"

#include <lualib.h>

#include <utility>

namespace Quorvale::Server::RPC {

namespace {

using E = InventoryError;

// The number scripts receive for an error, as the error tables store it.
constexpr uint16_t Value(E error)
{
    return uint16_t(error);
}

} // namespace

// The answer's error byte goes through this request's own table, with UnknownError as the fallback
// and Timeout also passed; the same byte means different things per request, e.g. byte 3 is
// InvalidItemId here, CursorInvalidLimit for GetHolderItems and TransactionError for
// CommitTransaction.
uint16_t GetHolderItemResponse::GetError() const
{
    return MapTableError(table, kGetHolderItemErrors, kInventoryOtherError, Value(E::Timeout));
}

// Six entries, so byte 5 (InvalidHolderId) is the last one the table holds.
uint16_t GetHolderItemsResponse::GetError() const
{
    return MapTableError(table, kGetHolderItemsErrors, kInventoryOtherError, Value(E::Timeout));
}

// Nine entries, the most of the four, ending at InvalidReservationId as byte 8.
uint16_t CommitTransactionResponse::GetError() const
{
    return MapTableError(table, kCommitTransactionErrors, kInventoryOtherError, Value(E::Timeout));
}

// Byte 3 is UnknownTransaction here; TransactionError is byte 4, not byte 3 as it is for a commit.
uint16_t RollbackTransactionResponse::GetError() const
{
    return MapTableError(table, kRollbackTransactionErrors, kInventoryOtherError, Value(E::Timeout));
}

namespace {

// The error each handler passes for a response that is absent, so a script sees Timeout rather
// than a back-end code.
constexpr uint16_t kMissingResponse = uint16_t(InventoryError::Timeout);

// Messages for luaL_checkstack, which puts them in the error it raises when the stack cannot grow.
constexpr const char* kHandleGetHolderItem = "Inventory::HandleGetHolderItemResponse";
constexpr const char* kHandleGetHolderItems = "Inventory::HandleGetHolderItemsResponse";
constexpr const char* kHandleCommitTransaction = "Inventory::HandleCommitTransactionResponse";
constexpr const char* kHandleRollbackTransaction = "Inventory::HandleRollbackTransactionResponse";

// The holder at argument 1 was checked by Read before this runs, so arguments are checked left to
// right: item id at 2, callback at 3, and the request is built only after all pass.
void SendGetHolderItem(lua_State* L, std::string holderId)
{
    std::string itemId = CheckText(L, 2);
    ScriptCallback callback = CheckCallback(L, 3);
    SendRequest(L, callback,
                std::make_unique<GetHolderItemRequest>(Inventory::HandleGetHolderItemResponse, std::move(holderId),
                                                       std::move(itemId)));
}

// Arguments 2 to 4 are the page limit, the cursor and the callback; the limit fits in uint16_t.
void SendGetHolderItems(lua_State* L, std::string holderId)
{
    uint16_t limit = CheckPageLimit(L, 2);
    std::string cursor = CheckCursor(L, 3);
    ScriptCallback callback = CheckCallback(L, 4);
    SendRequest(L, callback,
                std::make_unique<GetHolderItemsRequest>(Inventory::HandleGetHolderItemsResponse, std::move(holderId),
                                                        limit, std::move(cursor)));
}

// GetItem and GetItems take the holder as a text, their player variants as the player.
template <HolderCheck CheckHolder, void (*Send)(lua_State*, std::string)> int Read(lua_State* L)
{
    // The host lookup comes before any argument check, and its result is not kept.
    ServiceHost::Of(L);
    // CheckHolder finishes before Send starts, so the holder is always argument 1; returning 0
    // means results reach the script only through its callback.
    Send(L, CheckHolder(L, 1));
    return 0;
}

// The callback is optional: without one the answer is dropped when it comes. The actions
// leave the transaction only once every argument has passed.
int CommitTransaction(lua_State* L)
{
    ServiceHost::Of(L);
    std::shared_ptr<InventoryTransaction> transaction = InventoryTransaction::Check(L, 1);
    ScriptCallback callback = OptCallback(L, 2);
    // TakeActions runs while the request is built, after both checks, so a bad callback leaves the
    // actions in the transaction; once taken, a second commit of the same transaction sends an
    // empty list.
    SendRequest(L, callback,
                std::make_unique<CommitTransactionRequest>(Inventory::HandleCommitTransactionResponse,
                                                           transaction->TakeActions()));
    return 0;
}

int RollbackTransaction(lua_State* L)
{
    ServiceHost::Of(L);
    // A rollback takes only the transaction id text, not an InventoryTransaction object.
    std::string transactionId = CheckText(L, 1);
    ScriptCallback callback = OptCallback(L, 2);
    SendRequest(L, callback,
                std::make_unique<RollbackTransactionRequest>(Inventory::HandleRollbackTransactionResponse,
                                                             std::move(transactionId)));
    return 0;
}

void PushItem(lua_State* L, const InventoryWire::InventoryItemTable& table)
{
    // Each answer makes a new InventoryItem in the calling script's environment, so two answers
    // for the same id give distinct objects.
    std::make_shared<InventoryItem>(GetCurrentEnvironment(L), table)->Push(L, false);
}

// Each plain and Player pair shares one sender and differs only in how argument 1 becomes a holder
// id; the null pair ends the list.
const TypeMember staticMethods[] = {
    {"GetItem", Read<CheckText, SendGetHolderItem>},
    {"GetPlayerItem", Read<CheckPlayerUserId, SendGetHolderItem>},
    {"GetItems", Read<CheckText, SendGetHolderItems>},
    {"GetPlayerItems", Read<CheckPlayerUserId, SendGetHolderItems>},
    {"CommitTransaction", CommitTransaction},
    {"RollbackTransaction", RollbackTransaction},
    {nullptr, nullptr},
};

} // namespace

void Inventory::Register(lua_State* L)
{
    // The names array is indexed by enum value, e.g. "Timeout" is 14.
    RegisterTwoWayEnum(L, kInventoryErrorEnum, kInventoryErrorNames);
    RegisterServiceType(L, "Inventory", staticMethods);
}

// (item or nil, error); a result without its item is nil with the answer's error.
void Inventory::HandleGetHolderItemResponse(lua_State* L, uint64_t requestId,
                                            std::unique_ptr<GetHolderItemResponse> response)
{
    // Across the four handlers the reserve is the result count plus two, and the count passed to
    // ResolveWithError is the result count plus one, the error being last.
    luaL_checkstack(L, 3, kHandleGetHolderItem);
    uint16_t error = ErrorOf(response, kMissingResponse);
    const InventoryWire::GetHolderItemResult* result = ResultOf(response, error);
    // A missing result and a result without its item both push nil; the error is the one ErrorOf
    // gave.
    if (result != nullptr && result->item() != nullptr)
        PushItem(L, *result->item());
    else
        lua_pushnil(L);
    ResolveWithError(L, requestId, error, 2);
}

// (array of items or nil, next cursor or nil, error).
void Inventory::HandleGetHolderItemsResponse(lua_State* L, uint64_t requestId,
                                             std::unique_ptr<GetHolderItemsResponse> response)
{
    luaL_checkstack(L, 4, kHandleGetHolderItems);
    uint16_t error = ErrorOf(response, kMissingResponse);
    const InventoryWire::GetHolderItemsResult* result = ResultOf(response, error);
    // Without a result both the array and the cursor are nil, so the callback still gets three
    // values.
    if (result == nullptr)
    {
        lua_pushnil(L);
        lua_pushnil(L);
    }
    else
    {
        // Fetched once and shared by every item the lambda builds.
        std::shared_ptr<Lua::Environment> environment = GetCurrentEnvironment(L);
        PushObjectArray(L, result->items(), [&](const InventoryWire::InventoryItemTable& item) {
            return std::make_shared<InventoryItem>(environment, item);
        });
        PushTextOrNil(L, result->next_cursor());
    }
    ResolveWithError(L, requestId, error, 3);
}

// (transactionId or nil, error).
void Inventory::HandleCommitTransactionResponse(lua_State* L, uint64_t requestId,
                                                std::unique_ptr<CommitTransactionResponse> response)
{
    luaL_checkstack(L, 3, kHandleCommitTransaction);
    uint16_t error = ErrorOf(response, kMissingResponse);
    const InventoryWire::CommitTransactionResult* result = ResultOf(response, error);
    // The transaction id is read only from a present result; otherwise nullptr is passed and nil
    // is pushed.
    PushTextOrNil(L, result != nullptr ? result->transaction_id() : nullptr);
    ResolveWithError(L, requestId, error, 2);
}

// (error).
void Inventory::HandleRollbackTransactionResponse(lua_State* L, uint64_t requestId,
                                                  std::unique_ptr<RollbackTransactionResponse> response)
{
    luaL_checkstack(L, 2, kHandleRollbackTransaction);
    // Nothing but the error is returned, so the count is 1.
    ResolveWithError(L, requestId, ErrorOf(response, kMissingResponse), 1);
}

} // namespace Quorvale::Server::RPC
