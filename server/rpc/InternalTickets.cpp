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

constexpr uint16_t kInternalError = uint16_t(InternalTicketsError::InternalError);

constexpr const char* kHandleChangeInventory = "InternalTickets::HandleChangeInventoryResponse";
constexpr const char* kHandleGetStatusForUser = "InternalTickets::HandleGetStatusForUserResponse";
constexpr const char* kRanksAdvancedKey = "ranksAdvanced";
constexpr const char* kStatusKey = "status";

// Every error byte but 0 is InternalError.
uint16_t MapTicketsError(uint8_t byte)
{
    return byte == 0 ? uint16_t(InternalTicketsError::None) : kInternalError;
}

} // namespace

uint16_t ChangeInventoryResponse::GetError() const
{
    return table ? MapTicketsError(table->error()) : kInternalError;
}

uint16_t GetStatusForUserResponse::GetError() const
{
    return table ? MapTicketsError(table->error()) : kInternalError;
}

namespace {

int ChangeInventory(lua_State* L)
{
    ServiceHost& host = ServiceHost::Of(L);
    std::shared_ptr<TicketsTransaction> transaction = TicketsTransaction::Check(L, 1);
    std::string userId = CheckPlayerUserId(L, 2);
    int32_t callbackRef = CheckCallback(L, 3);
    host.SendRequest(L, callbackRef,
                     std::make_unique<ChangeInventoryRequest>(InternalTickets::HandleChangeInventoryResponse,
                                                              std::move(userId), transaction->TakeActions()));
    return 0;
}

int GetStatusForPlayer(lua_State* L)
{
    ServiceHost& host = ServiceHost::Of(L);
    std::string userId = CheckPlayerUserId(L, 1);
    int32_t callbackRef = CheckCallback(L, 2);
    host.SendRequest(L, callbackRef,
                     std::make_unique<GetStatusForUserRequest>(InternalTickets::HandleGetStatusForUserResponse,
                                                               std::move(userId)));
    return 0;
}

const TypeMember staticMethods[] = {
    {"ChangeInventory", ChangeInventory},
    {"GetStatusForPlayer", GetStatusForPlayer},
    {nullptr, nullptr},
};

void PushStatus(lua_State* L, const TicketsWire::TicketEventUserStatusTable& table)
{
    std::make_shared<TicketEventUserStatus>(GetCurrentEnvironment(L), table)->Push(L, false);
}

// The answer's error, and its result when it is a success; a result whose status, or the
// status's balances or energy, is missing counts as no answer rather than a status with
// values nobody sent.
template <class Response, class Result>
uint16_t ReadResult(const std::unique_ptr<Response>& response, const Result*& result)
{
    uint16_t error = ErrorOf(response, kInternalError);
    result = error == 0 ? response->table->result() : nullptr;
    if (result != nullptr && !TicketEventUserStatus::IsComplete(result->status()))
    {
        result = nullptr;
        error = kInternalError;
    }
    return error;
}

} // namespace

void InternalTickets::Register(lua_State* L)
{
    RegisterTwoWayEnum(L, kInternalTicketsErrorEnum, kInternalTicketsErrorNames);
    RegisterServiceType(L, "InternalTickets", staticMethods);
}

// ({ranksAdvanced = number, status = InternalTicketEventUserStatus} or nil, error).
void InternalTickets::HandleChangeInventoryResponse(lua_State* L, uint64_t requestId,
                                                    std::unique_ptr<ChangeInventoryResponse> response)
{
    luaL_checkstack(L, 4, kHandleChangeInventory);
    const TicketsWire::ChangeInventoryResult* result = nullptr;
    uint16_t error = ReadResult(response, result);
    if (result != nullptr)
    {
        lua_createtable(L, 0, 2);
        lua_pushinteger(L, result->ranks_advanced());
        lua_setfield(L, -2, kRanksAdvancedKey);
        PushStatus(L, *result->status());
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
    const TicketsWire::GetStatusForUserResult* result = nullptr;
    uint16_t error = ReadResult(response, result);
    if (result != nullptr)
        PushStatus(L, *result->status());
    else
        lua_pushnil(L);
    ResolveWithError(L, requestId, error, 2);
}

} // namespace Quorvale::Server::RPC
