// The stand-in back end's world wallet. The world starts with some gold it has earned; a
// transfer pays every entry to the user or, when the wallet cannot cover them all,
// nothing.
#include "tools/backend/WalletAnswers.h"
#include "tools/backend/AnswerSupport.h"

#include "schema/rpc/wallet_generated.h"
#include "server/rpc/WalletErrors.h"

#include <cstdint>
#include <map>
#include <string>

namespace Quorvale::Tools::BackEnd {
namespace {

namespace Wallet = Wire::rpc::wallet;

constexpr uint8_t kInsufficientGold = 3;
constexpr uint8_t kUserNotFound = 4;
// gold and earnedGold both start here; transfers lower gold and leave earnedGold as it is.
constexpr uint32_t kStartingGold = 1000;
// Only transfer entries of this kind count towards the total; entries of other kinds are skipped.
constexpr uint8_t kGoldTransferKind = 1;

class WalletStore : public Store
{
public:
    uint32_t gold = kStartingGold;
    uint32_t earnedGold = kStartingGold;
    // A running total of what each user has been paid, over all transfers.
    std::map<std::string, uint64_t> paid;
};

std::string Describe(const WalletStore& store)
{
    return std::to_string(store.gold) + " gold (" + std::to_string(store.earnedGold) + " earned)";
}

Reply GetWallet(WalletStore& store, const Wire::RpcRequestEnvelope& request)
{
    flatbuffers::FlatBufferBuilder builder;
    auto wallet = Wallet::CreateWorldWalletTable(builder, store.gold, store.earnedGold);
    auto response = Wallet::CreateGetWorldWalletResponse(builder, Wallet::CreateGetWorldWalletResult(builder, wallet));
    return Answer(builder, request.request_id(), response, "the wallet holds " + Describe(store));
}

Reply Transfer(WalletStore& store, const Wire::RpcRequestEnvelope& request)
{
    const auto* asked = RequestPayload<Wallet::WorldWalletTransferRequest>(request);
    std::string user = asked != nullptr && asked->user_id() != nullptr ? asked->user_id()->str() : "";
    uint64_t total = 0;
    if (asked != nullptr && asked->transfers() != nullptr)
        for (const Wallet::WalletTransferEntry* entry : *asked->transfers())
            if (entry->kind() == kGoldTransferKind)
                total += entry->amount();
    // A missing user is reported ahead of a shortfall. Example: with 1000 gold, gold entries of
    // 600 and 500 total 1100 and are refused whole, so nothing is paid; a single 400 would leave
    // 600.
    uint8_t error = user.empty() ? kUserNotFound : total > store.gold ? kInsufficientGold : 0;

    flatbuffers::FlatBufferBuilder builder;
    flatbuffers::Offset<Wallet::WorldWalletTransferResult> result;
    std::string summary;
    if (error == 0)
    {
        // The cast cannot truncate, because total is at most gold here.
        store.gold -= uint32_t(total);
        store.paid[user] += total;
        auto wallet = Wallet::CreateWorldWalletTable(builder, store.gold, store.earnedGold);
        result = Wallet::CreateWorldWalletTransferResult(builder, wallet);
        summary = "paid " + std::to_string(total) + " gold to '" + user + "', the wallet holds " + Describe(store);
    }
    else
        summary = "refused " + std::to_string(total) + " gold to '" + user + "': " +
                  ScriptError(error, Server::RPC::kTransferErrors, Server::RPC::kWalletMissingResponse,
                              Server::RPC::kWalletErrorNames);
    // On a refusal result is a null offset, so only the error byte is sent.
    auto response = Wallet::CreateWorldWalletTransferResponse(builder, result, error);
    return Answer(builder, request.request_id(), response, summary);
}

} // namespace

void InstallWallet(StandInBackEnd& backEnd)
{
    WalletStore& store = backEnd.GetStore<WalletStore>();
    HandleWith(backEnd, Wire::RpcRequestPayload::GetWallet, store, GetWallet);
    HandleWith(backEnd, Wire::RpcRequestPayload::WalletTransfer, store, Transfer);
}

} // namespace Quorvale::Tools::BackEnd
