// InternalTickets: the tickets service as scripts see it, a type of two static functions
// that change a player's standing in the back end's ticket event and read it, each one
// back-end request answered through the script's callback as (result, error); the global
// enum InternalTicketsError; and the request and response classes of its two payloads.
#pragma once

#include "schema/Wire.h"
#include "schema/rpc/tickets_generated.h"
#include "server/rpc/InternalTicketsErrors.h"
#include "server/rpc/RequestLayouts.h"
#include "server/rpc/Response.h"

#include <lua.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>

namespace Quorvale::Server::RPC {

namespace TicketsWire = Wire::rpc::tickets;

class ChangeInventoryResponse final : public BaseResponse<TicketsWire::ChangeInventoryResponse>
{
public:
    using BaseResponse::BaseResponse;
    uint16_t GetError() const override;
};

class GetStatusForUserResponse final : public BaseResponse<TicketsWire::GetStatusForUserResponse>
{
public:
    using BaseResponse::BaseResponse;
    uint16_t GetError() const override;
};

// userId.
using GetStatusForUserRequest = TextRequest<TicketsWire::GetStatusForUserRequest, GetStatusForUserResponse>;

class InternalTickets
{
public:
    // The global InternalTicketsError, then the type InternalTickets with its two
    // static functions.
    static void Register(lua_State* L);

    static void HandleChangeInventoryResponse(lua_State* L, uint64_t requestId,
                                              std::unique_ptr<ChangeInventoryResponse> response);
    static void HandleGetStatusForUserResponse(lua_State* L, uint64_t requestId,
                                               std::unique_ptr<GetStatusForUserResponse> response);
};

} // namespace Quorvale::Server::RPC
