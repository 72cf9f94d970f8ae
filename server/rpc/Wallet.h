// Wallet: the world wallet service as scripts see it, a type of static functions that
// read the world's wallet and move gold from it to a user, each one back-end request
// answered through the script's callback as (wallet, error); the global enum WalletError;
// and the request and response classes of its two payloads. A transfer that succeeds
// also tells the receiving player, when it plays in this world, with GoldReceived.
#pragma once

#include "schema/Wire.h"
#include "schema/rpc/wallet_generated.h"
#include "server/rpc/Request.h"
#include "server/rpc/Response.h"
#include "server/rpc/WalletErrors.h"

#include <flatbuffers/flatbuffers.h>
#include <lua.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>

namespace Quorvale::Server::RPC {

namespace WalletWire = Wire::rpc::wallet;

class GetWalletResponse final : public BaseResponse<WalletWire::GetWorldWalletResponse>
{
public:
    using BaseResponse::BaseResponse;
    uint16_t GetError() const override;
};

class WalletTransferResponse final : public BaseResponse<WalletWire::WorldWalletTransferResponse>
{
public:
    using BaseResponse::BaseResponse;
    uint16_t GetError() const override;
};

// An empty table: the back end knows the world.
class GetWalletRequest final : public Request<WalletWire::GetWorldWalletRequest, GetWalletResponse>
{
public:
    using Request::Request;

protected:
    flatbuffers::Offset<void> Build(flatbuffers::FlatBufferBuilder& builder) override;
};

// One transfer of gold to the user.
class WalletTransferRequest final : public Request<WalletWire::WorldWalletTransferRequest, WalletTransferResponse>
{
public:
    WalletTransferRequest(Callback handler, std::string user, uint32_t transferAmount)
        : Request(std::move(handler))
        , userId(std::move(user))
        , amount(transferAmount)
    {
    }

protected:
    flatbuffers::Offset<void> Build(flatbuffers::FlatBufferBuilder& builder) override;

private:
    std::string userId;
    uint32_t amount;
};

class Wallet
{
public:
    // The global WalletError, then the type Wallet with its three static functions.
    static void Register(lua_State* L);

    static void HandleGetWalletResponse(lua_State* L, uint64_t requestId,
                                        std::unique_ptr<GetWalletResponse> response);
    // amount and userId are the transfer's own, kept by its request's callback.
    static void HandleTransferResponse(lua_State* L, uint64_t requestId, uint32_t amount, const std::string& userId,
                                       std::unique_ptr<WalletTransferResponse> response);
};

} // namespace Quorvale::Server::RPC
