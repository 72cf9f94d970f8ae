// The tickets service's static functions, the error mapping of its answers and its
// response handlers.
#include "server/rpc/InternalTickets.h"

#include "game/core/Game.h"
#include "server/rpc/EnumTable.h"
#include "server/rpc/ServiceHost.h"
#include "server/rpc/ServiceSupport.h"
#include "server/rpc/TicketEventUserStatus.h"
#include "server/rpc/TicketsTransaction.h"

#include <lualib.h>

#include <utility>

namespace Quorvale::Server::RPC {

namespace {

// Used both for an answer that has no table and as the fallback given to ErrorOf.
constexpr uint16_t kInternalError = uint16_t(InternalTicketsError::InternalError);

constexpr const char* kHandleChangeInventory = "InternalTickets::HandleChangeInventoryResponse";
constexpr const char* kHandleGetStatusForUser = "InternalTickets::HandleGetStatusForUserResponse";
constexpr const char* kRanksAdvancedKey = "ranksAdvanced";
constexpr const char* kStatusKey = "status";

// A byte past the end of kInternalTicketsErrors maps to kInternalTicketsOtherError.
uint16_t MapTicketsError(uint8_t byte)
{
    return MapErrorByte(byte, kInternalTicketsErrors, kInternalTicketsOtherError);
}

} // namespace

uint16_t ChangeInventoryResponse::GetError() const
{
    // No table gives InternalError; otherwise the table's error byte goes through the tickets map.
    return table ? MapTicketsError(table->error()) : kInternalError;
}

uint16_t GetStatusForUserResponse::GetError() const
{
    return table ? MapTicketsError(table->error()) : kInternalError;
}

namespace {

// The actions leave the transaction only once every argument has passed.
int ChangeInventory(lua_State* L)
{
    ServiceHost::Of(L);
    std::shared_ptr<TicketsTransaction> transaction = TicketsTransaction::Check(L, 1);
    std::string userId = CheckPlayerUserId(L, 2);
    // The callback is required here, unlike the optional callback of HTTPClient.Request. All three
    // checks run before TakeActions, which is evaluated inside the request's construction.
    ScriptCallback callback = CheckCallback(L, 3);
    SendRequest(L, callback,
                std::make_unique<ChangeInventoryRequest>(InternalTickets::HandleChangeInventoryResponse,
                                                         std::move(userId), transaction->TakeActions()));
    return 0;
}

int GetStatusForPlayer(lua_State* L)
{
    ServiceHost::Of(L);
    std::string userId = CheckPlayerUserId(L, 1);
    ScriptCallback callback = CheckCallback(L, 2);
    SendRequest(L, callback,
                std::make_unique<GetStatusForUserRequest>(InternalTickets::HandleGetStatusForUserResponse,
                                                          std::move(userId)));
    return 0;
}

// The list ends with a null entry.
const TypeMember staticMethods[] = {
    {"ChangeInventory", ChangeInventory},
    {"GetStatusForPlayer", GetStatusForPlayer},
    {nullptr, nullptr},
};

void PushStatus(lua_State* L, const TicketsWire::TicketEventUserStatusTable& table)
{
    // Each answer gets a new status object built from the wire table.
    std::make_shared<TicketEventUserStatus>(GetCurrentEnvironment(L), table)->Push(L, false);
}

// Pushes the status, or nil when the result lacks it.
void PushStatusOrNil(lua_State* L, const TicketsWire::TicketEventUserStatusTable* table)
{
    if (table != nullptr)
        PushStatus(L, *table);
    else
        lua_pushnil(L);
}

} // namespace

void InternalTickets::Register(lua_State* L)
{
    // The error enum becomes a global before the service type is registered.
    RegisterTwoWayEnum(L, kInternalTicketsErrorEnum, kInternalTicketsErrorNames);
    RegisterServiceType(L, "InternalTickets", staticMethods);
}

// ({ranksAdvanced = number, status = InternalTicketEventUserStatus or nil} or nil, error).
void InternalTickets::HandleChangeInventoryResponse(lua_State* L, uint64_t requestId,
                                                    std::unique_ptr<ChangeInventoryResponse> response)
{
    // When the stack cannot grow by four slots, this raises an error naming the handler.
    luaL_checkstack(L, 4, kHandleChangeInventory);
    uint16_t error = ErrorOf(response, kInternalError);
    const TicketsWire::ChangeInventoryResult* result = ResultOf(response, error);
    if (result != nullptr)
    {
        // Room for two fields is reserved. If status is nil, setting it adds no entry, so the
        // script reads result.status as nil.
        lua_createtable(L, 0, 2);
        lua_pushinteger(L, result->ranks_advanced());
        lua_setfield(L, -2, kRanksAdvancedKey);
        PushStatusOrNil(L, result->status());
        lua_setfield(L, -2, kStatusKey);
    }
    else
        lua_pushnil(L);
    ResolveWithError(L, requestId, error, 2);
}

// (InternalTicketEventUserStatus or nil, error).
void InternalTickets::HandleGetStatusForUserResponse(lua_State* L, uint64_t requestId,
                                                     std::unique_ptr<GetStatusForUserResponse> response)
{
    luaL_checkstack(L, 3, kHandleGetStatusForUser);
    uint16_t error = ErrorOf(response, kInternalError);
    const TicketsWire::GetStatusForUserResult* result = ResultOf(response, error);
    // A missing result and a result with no status both reach the callback as nil. Only the error
    // value distinguishes them, and it may be None in the second case.
    PushStatusOrNil(L, result != nullptr ? result->status() : nullptr);
    ResolveWithError(L, requestId, error, 2);
}

} // namespace Quorvale::Server::RPC
