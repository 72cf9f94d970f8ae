// The world wallet driven as a world script drives it: reading the wallet, transfers on
// the wire, the receiving player told with GoldReceived and nobody else, the amount
// check, and the errors, time-outs and incomplete answers.
#include "schema/rpc/wallet_generated.h"
#include "tests/schema/WireInspect.h"
#include "tests/server/rpc/ServiceWorld.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace Quorvale::Test {
namespace {

namespace WalletWire = Wire::rpc::wallet;
using Testing::StoredFields;
using Voffsets = std::vector<flatbuffers::voffset_t>;
using Payload = Wire::RpcResponsePayload;
using Builder = flatbuffers::FlatBufferBuilder;

// GetWallet with no callback raises an argument error before anything is sent; with a callback,
// RunAnswered lets the request go out and be answered, and the callback receives the wallet from
// that answer.
TEST(WalletService, ReadsTheWorldsWallet)
{
    RequestWorld world;
    std::vector<std::string> errors;
    // Try returns false on a script error and appends the message to errors; the check reads the
    // newest message.
    EXPECT_FALSE(world.Try("Wallet.GetWallet()", &errors));
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.back().find("#1 to 'GetWallet' (function expected)"), std::string::npos) << errors.back();
    EXPECT_EQ(world.RequestCount(), 0u);

    world.RunAnswered("Wallet.GetWallet(function(wallet, err) hub.wallet = wallet hub.err = err end)");
    const auto* sent = world.LastSent<WalletWire::GetWorldWalletRequest>();
    ASSERT_NE(sent, nullptr);
    // The read request stores no fields, so the wallet read carries nothing of its own beyond its
    // payload type.
    EXPECT_EQ(StoredFields(sent), Voffsets());
    EXPECT_TRUE(
        world.Holds("hub.err == WalletError.None and hub.wallet.gold == 1000 and hub.wallet.earnedGold == 1000"));
}

// A transfer goes out as a single transfer entry for the player's user id, and the GoldReceived
// message is forwarded to that player's id only.
TEST(WalletService, ATransferIsToldToTheReceivingPlayerAlone)
{
    RequestWorld world;
    std::vector<Forwarded> forwarded =
        world.RunAnswered("Wallet.TransferGoldToPlayer(me, 25, function(wallet, err) hub.wallet = wallet hub.err = err end)");
    const auto* sent = world.LastSent<WalletWire::WorldWalletTransferRequest>();
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->user_id()->str(), kUserId);
    ASSERT_NE(sent->transfers(), nullptr);
    ASSERT_EQ(sent->transfers()->size(), 1u);
    EXPECT_EQ(sent->transfers()->Get(0)->kind(), 1);
    EXPECT_EQ(sent->transfers()->Get(0)->amount(), 25u);

    std::vector<Forwarded> told = OfType(forwarded, Wire::GameMessageType::GoldReceived);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].playerIds, std::vector<uint32_t>{kPlayerId});
    EXPECT_EQ(told[0].Reader().As<Wire::GoldReceived>()->amount(), 25);
    // The wallet starts at 1000 gold here, so paying 25 leaves 975.
    EXPECT_TRUE(world.Holds("hub.err == 0 and hub.wallet.gold == 975"));

    // A user who plays elsewhere is paid but nobody here is told.
    forwarded = world.RunAnswered("Wallet.TransferGold('user-9', 10, function(wallet, err) hub.other = wallet end)");
    EXPECT_TRUE(OfType(forwarded, Wire::GameMessageType::GoldReceived).empty());
    EXPECT_TRUE(world.Holds("hub.other.gold == 965"));
}

// FlatBuffers leaves out a field that equals its default, so a zero amount is absent both in the
// transfer entry and in the GoldReceived message, and reads back as 0.
TEST(WalletService, ATransferOfNothingLeavesTheAmountsOut)
{
    RequestWorld world;
    std::vector<Forwarded> forwarded = world.RunAnswered("Wallet.TransferGold('user-1', 0, function() end)");
    const auto* sent = world.LastSent<WalletWire::WorldWalletTransferRequest>();
    ASSERT_NE(sent, nullptr);
    // Only the field at vtable offset 4, the entry's first field, is stored.
    EXPECT_EQ(StoredFields(sent->transfers()->Get(0)), Voffsets({4}));
    std::vector<Forwarded> told = OfType(forwarded, Wire::GameMessageType::GoldReceived);
    // GoldReceived is still forwarded for a transfer of zero.
    ASSERT_EQ(told.size(), 1u);
    const auto* received = told[0].Reader().As<Wire::GoldReceived>();
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(StoredFields(received), Voffsets());
    EXPECT_EQ(received->amount(), 0);
}

// Gold is a whole number the receiving player can be told as a signed 32-bit amount.
TEST(WalletService, HostileAmountsRaiseAndSendNothing)
{
    struct Case
    {
        const char* amount;
        const char* error;
    };
    // The rejected amounts are negative, fractional, NaN, 2^31 (one past the largest signed 32-bit
    // value), a value far out of range, and two values that are not numbers.
    const Case cases[] = {
        {"-5", "#2 to 'TransferGold' (whole number expected)"},
        {"2.7", "whole number expected"},
        {"0/0", "whole number expected"},
        {"2^31", "whole number expected"},
        {"1e300", "whole number expected"},
        {"'abc'", "number expected, got string"},
        {"nil", "number expected, got nil"},
    };
    // One world serves every case because none of them sends a request.
    RequestWorld world;
    for (const Case& c : cases)
    {
        std::vector<std::string> errors;
        std::string source = std::string("Wallet.TransferGold('user-1', ") + c.amount + ", function() end)";
        EXPECT_FALSE(world.Try(source, &errors)) << source;
        ASSERT_FALSE(errors.empty()) << source;
        EXPECT_NE(errors.back().find(c.error), std::string::npos) << source << ": " << errors.back();
    }
    std::vector<std::string> errors;
    // The first call passes a string where a Player is expected; the second leaves out the
    // callback, so each adds one error.
    EXPECT_FALSE(world.Try("Wallet.TransferGoldToPlayer('user-1', 5, function() end)", &errors));
    EXPECT_FALSE(world.Try("Wallet.TransferGoldToPlayer(me, 5)", &errors));
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("expected 'Player', got nil"), std::string::npos) << errors[0];
    EXPECT_NE(errors[1].find("#3 to 'TransferGoldToPlayer' (function expected)"), std::string::npos) << errors[1];
    EXPECT_EQ(world.RequestCount(), 0u);

    // 2^31 - 1 is the largest amount accepted, and it reaches the wire unchanged as 2147483647.
    world.Ask("Wallet.TransferGold('user-1', 2^31 - 1, function() end)");
    EXPECT_EQ(world.LastSent<WalletWire::WorldWalletTransferRequest>()->transfers()->Get(0)->amount(), 2147483647u);
}

// Builds a wallet with gold set to 40 and earnedGold left out, which reads back as 0.
flatbuffers::Offset<WalletWire::WorldWalletTable> GoldOnly(Builder& b)
{
    WalletWire::WorldWalletTableBuilder wallet(b);
    wallet.add_gold(40);
    return wallet.Finish();
}

TEST(WalletService, ErrorsAndIncompleteAnswersSendNoMessage)
{
    using Respond = std::function<flatbuffers::Offset<void>(Builder&)>;
    struct Case
    {
        const char* what;
        bool transfer; // else GetWallet
        Respond respond;
        const char* expected;
    };
    // Each builder produces a response with no result, the 0 offset, and the given error byte, so
    // the error byte is the only thing the answer carries.
    auto transferError = [](uint8_t byte) {
        return [byte](Builder& b) { return WalletWire::CreateWorldWalletTransferResponse(b, 0, byte).Union(); };
    };
    auto walletError = [](uint8_t byte) {
        return [byte](Builder& b) { return WalletWire::CreateGetWorldWalletResponse(b, 0, byte).Union(); };
    };
    // A transfer error maps to its own WalletError, and any byte not listed maps to InternalError;
    // the cases expect a read's bytes 3 and 4 both to map to 1. An answer that has a result but no
    // wallet reports error 0 with a nil wallet.
    const Case cases[] = {
        {"not enough gold", true, transferError(3),
         "hub.first == nil and hub.err == WalletError.InsufficientResources"},
        {"no such user", true, transferError(4), "hub.first == nil and hub.err == WalletError.UserNotFound"},
        {"throttled", true, transferError(2), "hub.err == WalletError.RequestThrottled"},
        {"an unlisted error", true, transferError(9), "hub.first == nil and hub.err == WalletError.InternalError"},
        {"error 3 on a read", false, walletError(3), "hub.first == nil and hub.err == 1"},
        {"error 4 on a read", false, walletError(4), "hub.err == 1"},
        {"throttled read", false, walletError(2), "hub.err == 2"},
        {"no payload", true, [](Builder&) { return flatbuffers::Offset<void>(); }, "hub.first == nil and hub.err == 1"},
        {"no result", true, [](Builder& b) { return WalletWire::CreateWorldWalletTransferResponse(b).Union(); },
         "hub.first == nil and hub.err == 0"},
        {"a result without its wallet", true,
         [](Builder& b) {
             return WalletWire::CreateWorldWalletTransferResponse(b, WalletWire::CreateWorldWalletTransferResult(b))
                 .Union();
         },
         "hub.first == nil and hub.err == 0"},
        {"a read without its wallet", false,
         [](Builder& b) {
             return WalletWire::CreateGetWorldWalletResponse(b, WalletWire::CreateGetWorldWalletResult(b)).Union();
         },
         "hub.first == nil and hub.err == 0"},
        {"a wallet with its gold alone", false,
         [](Builder& b) {
             auto result = WalletWire::CreateGetWorldWalletResult(b, GoldOnly(b));
             return WalletWire::CreateGetWorldWalletResponse(b, result).Union();
         },
         "hub.err == 0 and hub.first.gold == 40 and hub.first.earnedGold == 0"},
    };
    RequestWorld world;
    // record is shared by every case; it overwrites both hub.first and hub.err on each call, so no
    // value carries over from one case to the next.
    ASSERT_TRUE(world.host.Run("record = function(first, err) hub.first = first hub.err = err end"));
    for (const Case& c : cases)
    {
        uint64_t id = world.Ask(c.transfer ? "Wallet.TransferGoldToPlayer(me, 5, record)" : "Wallet.GetWallet(record)");
        Payload type = c.transfer ? Payload::WalletTransfer : Payload::GetWallet;
        // HandAnswer builds an answer to the request id with the chosen payload type and the
        // case's body, and Answer returns the messages forwarded while handling it.
        std::vector<Forwarded> forwarded = world.Answer(HandAnswer(id, type, c.respond));
        EXPECT_TRUE(world.Holds(c.expected)) << c.what;
        EXPECT_TRUE(OfType(forwarded, Wire::GameMessageType::GoldReceived).empty()) << c.what;
    }

    // table.pack counts trailing nils, so checking n == 2 proves that the timed-out callback is
    // passed an explicit nil wallet along with InternalError.
    world.Ask("Wallet.TransferGoldToPlayer(me, 5, function(...) hub.late = table.pack(...) end)");
    std::vector<Forwarded> forwarded = world.TimeOut();
    EXPECT_TRUE(world.Holds("hub.late.n == 2 and hub.late[1] == nil and hub.late[2] == WalletError.InternalError"));
    EXPECT_TRUE(OfType(forwarded, Wire::GameMessageType::GoldReceived).empty());
}

} // namespace
} // namespace Quorvale::Test
