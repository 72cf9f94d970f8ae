// The wallet service's static functions, its request tables, the error mapping of its
// answers and its response handlers.
#include "server/rpc/Wallet.h"

#include "game/core/Game.h"
#include "game/core/Message.h"
#include "game/core/Timer.h"
#include "game/network/Player.h"
#include "schema/WireBuilder.h"
#include "server/rpc/EnumTable.h"
#include "server/rpc/ServiceHost.h"
#include "server/rpc/ServiceSupport.h"
#include "server/rpc/WalletState.h"

#include <lualib.h>

#include <cstdint>
#include <utility>

namespace Quorvale::Server::RPC {

namespace {

constexpr uint16_t kMissingResponse = kWalletMissingResponse;

// The only kind of transfer a world makes: gold out of its wallet.
constexpr uint8_t kGoldTransferKind = 1;
// Transfers are told to the receiving player as a signed 32-bit amount, so no larger one
// is accepted.
constexpr uint32_t kMaximumTransfer = INT32_MAX;

constexpr const char* kHandleGetWallet = "Wallet::HandleGetWalletResponse";
constexpr const char* kHandleTransfer = "Wallet::HandleTransferResponse";

} // namespace

uint16_t GetWalletResponse::GetError() const
{
    return MapTableError(table, kGetWalletErrors, kMissingResponse, kMissingResponse);
}

uint16_t WalletTransferResponse::GetError() const
{
    return MapTableError(table, kTransferErrors, kMissingResponse, kMissingResponse);
}

flatbuffers::Offset<void> GetWalletRequest::Build(flatbuffers::FlatBufferBuilder& builder)
{
    return WalletWire::CreateGetWorldWalletRequest(builder).Union();
}

flatbuffers::Offset<void> WalletTransferRequest::Build(flatbuffers::FlatBufferBuilder& builder)
{
    auto entry = WalletWire::CreateWalletTransferEntry(builder, kGoldTransferKind, amount);
    auto transfers = builder.CreateVector(&entry, 1);
    auto user = builder.CreateString(userId);
    return WalletWire::CreateWorldWalletTransferRequest(builder, user, transfers).Union();
}

namespace {

int GetWallet(lua_State* L)
{
    ServiceHost::Of(L);
    ScriptCallback callback = CheckCallback(L, 1);
    SendRequest(L, callback, std::make_unique<GetWalletRequest>(Wallet::HandleGetWalletResponse));
    return 0;
}

// The arguments are checked before the world server, the callback's owner after it; the
// callback is referenced only once nothing more can fail.
void SendTransfer(lua_State* L, std::string userId)
{
    uint32_t amount = CheckWholeAmount(L, 2, kMaximumTransfer);
    RequireCallback(L, 3);
    ServiceHost::Of(L);
    ScriptCallback callback = CheckCallback(L, 3);
    auto handler = [amount, userId](lua_State* S, uint64_t requestId,
                                    std::unique_ptr<WalletTransferResponse> response) {
        Wallet::HandleTransferResponse(S, requestId, amount, userId, std::move(response));
    };
    SendRequest(L, callback, std::make_unique<WalletTransferRequest>(handler, std::move(userId), amount));
}

// TransferGold names the user by its id, TransferGoldToPlayer by the player.
template <HolderCheck CheckUser> int Transfer(lua_State* L)
{
    SendTransfer(L, CheckUser(L, 1));
    return 0;
}

const TypeMember staticMethods[] = {
    {"GetWallet", GetWallet},
    {"TransferGoldToPlayer", Transfer<CheckPlayerUserId>},
    {"TransferGold", Transfer<CheckText>},
    {nullptr, nullptr},
};

// Pushes the answer's wallet, or nil for a failure and for a success without it, and gives
// the error to report.
template <class Response> uint16_t PushWallet(lua_State* L, const std::unique_ptr<Response>& response)
{
    uint16_t error = ErrorOf(response, kMissingResponse);
    const auto* result = ResultOf(response, error);
    if (result != nullptr && result->wallet() != nullptr)
        std::make_shared<WalletState>(GetCurrentEnvironment(L), *result->wallet())->Push(L, false);
    else
        lua_pushnil(L);
    return error;
}

// GoldReceived to the receiving player alone; nobody when the user is not a player here.
void TellReceiver(lua_State* L, ServiceHost& host, const std::string& userId, uint32_t amount)
{
    std::shared_ptr<Player> player = Game::Of(L).FindPlayerByUserId(std::string_view(userId));
    if (!player)
        return;
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    // The amount is at most INT32_MAX; 0 is left out as the default.
    auto received = Wire::CreateGoldReceived(builder, int32_t(amount));
    host.SendToPlayer(GameMessage(FinishGameMessageBytes(builder, received)), player->GetId());
}

} // namespace

void Wallet::Register(lua_State* L)
{
    RegisterTwoWayEnum(L, kWalletErrorEnum, kWalletErrorNames);
    RegisterServiceType(L, "Wallet", staticMethods);
}

// (wallet or nil, error).
void Wallet::HandleGetWalletResponse(lua_State* L, uint64_t requestId, std::unique_ptr<GetWalletResponse> response)
{
    luaL_checkstack(L, 3, kHandleGetWallet);
    uint16_t error = PushWallet(L, response);
    ResolveWithError(L, requestId, error, 2);
}

// (wallet or nil, error); a transfer that brought a wallet back is told to the receiving
// player first, when the user plays in this world.
void Wallet::HandleTransferResponse(lua_State* L, uint64_t requestId, uint32_t amount, const std::string& userId,
                                    std::unique_ptr<WalletTransferResponse> response)
{
    ServiceHost& host = ServiceHost::Of(L);
    luaL_checkstack(L, 3, kHandleTransfer);
    uint16_t error = PushWallet(L, response);
    if (error == 0 && !lua_isnil(L, -1))
        TellReceiver(L, host, userId, amount);
    ResolveWithError(L, requestId, error, 2);
}

} // namespace Quorvale::Server::RPC
