// The services' script functions in a game that is no world server (a client, or a bare
// game on the server side): every function that would send a request raises "not
// supported on client" before it reads its arguments (the wallet's transfers read theirs
// first) and sends nothing; the enums, the transactions and the constants are there all
// the same.
#include "game/core/ServerSide.h"
#include "script/VM.h"
#include "server/rpc/HTTPClient.h"
#include "server/rpc/InternalTickets.h"
#include "server/rpc/Inventory.h"
#include "server/rpc/InventoryItem.h"
#include "server/rpc/InventoryTransaction.h"
#include "server/rpc/Leaderboard.h"
#include "server/rpc/Moderation.h"
#include "server/rpc/Payments.h"
#include "server/rpc/Storage.h"
#include "server/rpc/TicketEventUserStatus.h"
#include "server/rpc/TicketsTransaction.h"
#include "server/rpc/Wallet.h"
#include "server/rpc/WalletState.h"
#include "tests/support/GameHost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Quorvale::Test {
namespace {

// Registers every service's script bindings into L. It is called only inside VM().Protected, so a
// registration that raises comes back as a nonzero status instead of escaping.
void RegisterServices(lua_State* L)
{
    Server::RPC::Storage::Register(L);
    Server::RPC::Inventory::Register(L);
    Server::RPC::InventoryItem::Register(L);
    Server::RPC::InventoryReservation::Register(L);
    Server::RPC::InventoryTransaction::Register(L);
    Server::RPC::Wallet::Register(L);
    Server::RPC::WalletState::Register(L);
    Server::RPC::TicketEventItem::Register(L);
    Server::RPC::TicketEventUserStatus::Register(L);
    Server::RPC::TicketsTransaction::Register(L);
    Server::RPC::InternalTickets::Register(L);
    Server::HTTPRequest::Register(L);
    Server::HTTPResponse::Register(L);
    Server::HTTPClient::Register(L);
    Server::Leaderboard::Register(L);
    Server::Moderation::Register(L);
    Server::Payments::Register(L);
}

// A game of the side given with every service registered; only a world server makes the
// Payments global, so it is made here by hand.
void Prepare(GameHost& host, bool serverSide)
{
    host.game->SetServer(serverSide);
    // A nonzero status fails here. Because this ASSERT sits inside a helper, it returns from
    // Prepare only, and the calling test keeps running on a host that was only partly prepared.
    ASSERT_EQ(host.VM().Protected(host.State(), 0, 0, [](lua_State* S) { RegisterServices(S); }), 0);
    // Without this global, the Payments cases would fail on an undefined name rather than on the
    // side check they are meant to reach.
    host.SetGlobal("Payments", std::make_shared<Server::Payments>(host.VM().RootEnvironment()));
}

TEST(ServicesOffServer, RequestsRaiseNotSupportedOnClientAndSendNothing)
{
    struct Case
    {
        const char* source;
        const char* error;
    };
    // Calls with missing or odd arguments, such as Storage.SetValue() or Inventory.GetItem(), show
    // that the side check comes before any argument is read; were it later, they would raise an
    // argument error instead. The two wallet transfer cases with a negative amount or a nil player
    // show the opposite order for those functions. A property read (Moderation.OnBan) and a
    // property write (Payments.PurchaseHandler) are refused as well.
    const Case cases[] = {
        {"Storage.GetValue('k', f)", kNotSupportedOnClient},
        {"Storage.SetValue()", kNotSupportedOnClient},
        {"Storage.UpdateValue(1, 2)", kNotSupportedOnClient},
        {"Storage.SearchPlayerValue()", kNotSupportedOnClient},
        {"Inventory.GetItem()", kNotSupportedOnClient},
        {"Inventory.GetPlayerItem(nil, 'i', f)", kNotSupportedOnClient},
        {"Inventory.GetItems('h', 0)", kNotSupportedOnClient},
        {"Inventory.GetPlayerItems()", kNotSupportedOnClient},
        {"Inventory.CommitTransaction(InventoryTransaction.new():Give('h', 'i', 1), f)", kNotSupportedOnClient},
        {"Inventory.RollbackTransaction()", kNotSupportedOnClient},
        {"InternalTickets.ChangeInventory(InternalTicketsTransaction.new():GiveTickets(1), nil, f)",
         kNotSupportedOnClient},
        {"InternalTickets.GetStatusForPlayer()", kNotSupportedOnClient},
        {"Wallet.GetWallet()", kNotSupportedOnClient},
        {"Wallet.TransferGold('user-1', 5, f)", kNotSupportedOnClient},
        {"Wallet.TransferGold('user-1', -5, f)", "whole number expected"},
        {"Wallet.TransferGoldToPlayer(nil, 5, f)", "expected 'Player', got nil"},
        {"Moderation.Ban('u', 0)", kNotSupportedOnClient},
        {"Moderation.Kick('u')", kNotSupportedOnClient},
        {"Moderation.GetBannedUsers(10, nil, f)", kNotSupportedOnClient},
        {"local e = Moderation.OnBan", kNotSupportedOnClient},
        {"Leaderboard.GetEntry('b', 'e', f)", kNotSupportedOnClient},
        {"Leaderboard.Reset('b', f)", kNotSupportedOnClient},
        {"HTTPClient.Request(HTTPRequest.new('https://x', 0), f)", kNotSupportedOnClient},
        {"Payments.GetProduct('p', f)", kNotSupportedOnClient},
        {"Payments.AcknowledgePurchase(nil, true)", kNotSupportedOnClient},
        {"Payments.PurchaseHandler = f", kNotSupportedOnClient},
    };
    // A client and a server-side game that is no world server must refuse in the same way.
    for (bool serverSide : {false, true})
    {
        for (const Case& c : cases)
        {
            // A fresh host for each case, so the last error line and the send counts belong to
            // this case alone.
            GameHost host;
            Prepare(host, serverSide);
            // The prefix defines f, so every call gets a real function as its callback. Run
            // returns false because the call raises.
            EXPECT_FALSE(host.Run(std::string("local f = function() end ") + c.source)) << c.source;
            std::vector<std::string> errors = host.Errors();
            ASSERT_FALSE(errors.empty()) << c.source;
            // Only the last error line is checked, since the raise is the last thing the script
            // logs.
            EXPECT_NE(errors.back().find(c.error), std::string::npos)
                << c.source << " " << serverSide << ": " << errors.back();
            // Nothing may be delivered, and nothing may be left queued to go out.
            EXPECT_TRUE(host.game->sent.empty()) << c.source;
            EXPECT_EQ(host.game->OutgoingCount(), 0u) << c.source;
        }
    }
}

TEST(ServicesOffServer, EnumsTransactionsAndConstantsReadAnywhere)
{
    for (bool serverSide : {false, true})
    {
        GameHost host;
        Prepare(host, serverSide);
        // Each error enum reads both ways, from name to number and from number to name.
        EXPECT_TRUE(host.Run("assert(InventoryError[14] == 'Timeout' and InventoryError.Timeout == 14 and "
                             "WalletError.InsufficientResources == 4 and InternalTicketsError[2] == 'UnknownError')"))
            << serverSide;
        EXPECT_TRUE(host.Run("assert(StorageError.Timeout == 14 and StorageError[14] == 'Timeout')")) << serverSide;
        EXPECT_TRUE(host.Run("assert(InventoryTransaction.new() and InternalTicketsTransaction.new())")) << serverSide;
        // The Moderation constant reads without the side check that the OnBan property hits.
        EXPECT_TRUE(host.Run("assert(Moderation.infiniteDuration == 0)")) << serverSide;
    }
}

} // namespace
} // namespace Quorvale::Test
