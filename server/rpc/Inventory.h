// Inventory: the inventory service as scripts see it, a type of static functions that
// read a holder's items and commit or roll back transactions, each one back-end request
// answered through the script's callback as (result..., error); the global enum
// InventoryError; and the request and response classes of its four payloads. The library
// keeps no inventory state of its own.
#pragma once

#include "schema/Wire.h"
#include "schema/rpc/inventory_generated.h"
#include "server/rpc/InventoryErrors.h"
#include "server/rpc/RequestLayouts.h"
#include "server/rpc/Response.h"

#include <lua.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>

namespace Quorvale::Server::RPC {

namespace InventoryWire = Wire::rpc::inventory;

// Each response maps its error byte to an InventoryError through its own table; GetError
// is read only when the table is there.
class GetHolderItemResponse final : public BaseResponse<InventoryWire::GetHolderItemResponse>
{
public:
    using BaseResponse::BaseResponse;
    uint16_t GetError() const override;
};

class GetHolderItemsResponse final : public BaseResponse<InventoryWire::GetHolderItemsResponse>
{
public:
    using BaseResponse::BaseResponse;
    uint16_t GetError() const override;
};

class CommitTransactionResponse final : public BaseResponse<InventoryWire::CommitTransactionResponse>
{
public:
    using BaseResponse::BaseResponse;
    uint16_t GetError() const override;
};

class RollbackTransactionResponse final : public BaseResponse<InventoryWire::RollbackTransactionResponse>
{
public:
    using BaseResponse::BaseResponse;
    uint16_t GetError() const override;
};

// holderId, itemId.
using GetHolderItemRequest = TwoTextRequest<InventoryWire::GetHolderItemRequest, GetHolderItemResponse>;
// holderId, limit (1..65535), cursor (empty: none).
using GetHolderItemsRequest = PagedRequest<InventoryWire::GetHolderItemsRequest, GetHolderItemsResponse>;
// transactionId.
using RollbackTransactionRequest = TextRequest<InventoryWire::RollbackTransactionRequest, RollbackTransactionResponse>;

class Inventory
{
public:
    // The global InventoryError, then the type Inventory with its six static functions.
    static void Register(lua_State* L);

    // The response handlers; each calls the script's callback with its results and the
    // error last.
    static void HandleGetHolderItemResponse(lua_State* L, uint64_t requestId,
                                            std::unique_ptr<GetHolderItemResponse> response);
    static void HandleGetHolderItemsResponse(lua_State* L, uint64_t requestId,
                                             std::unique_ptr<GetHolderItemsResponse> response);
    static void HandleCommitTransactionResponse(lua_State* L, uint64_t requestId,
                                                std::unique_ptr<CommitTransactionResponse> response);
    static void HandleRollbackTransactionResponse(lua_State* L, uint64_t requestId,
                                                  std::unique_ptr<RollbackTransactionResponse> response);
};

} // namespace Quorvale::Server::RPC
