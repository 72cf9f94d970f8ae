// The inventory, tickets and wallet services in a game that is no world server, client or
// server side: every function that would send a request raises "not supported on client"
// and sends nothing, before it reads its arguments (the wallet's transfers read theirs
// first).
#include "game/core/ServerSide.h"
#include "script/VM.h"
#include "server/rpc/InternalTickets.h"
#include "server/rpc/Inventory.h"
#include "server/rpc/InventoryItem.h"
#include "server/rpc/InventoryTransaction.h"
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

// Registers only the inventory, wallet and tickets bindings. Storage, HTTP, leaderboard,
// moderation and payments are not registered here.
void RegisterServices(lua_State* L)
{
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
}

TEST(ServicesOffTheServer, RequestsRaiseNotSupportedOnClientAndSendNothing)
{
    struct Case
    {
        const char* source;
        const char* error;
    };
    const Case cases[] = {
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
    };
    // One host per side is shared by every case. Errors pile up across cases, so each check reads
    // the newest line, and the send checks after the loop cover all the cases together.
    for (bool serverSide : {false, true})
    {
        GameHost host;
        host.game->SetServer(serverSide);
        // Here the ASSERT returns from the whole test, so the other side is skipped too.
        ASSERT_EQ(host.VM().Protected(host.State(), 0, 0, [](lua_State* S) { RegisterServices(S); }), 0);
        // The enums and the transactions are there off the server too.
        EXPECT_TRUE(host.Run("assert(InventoryError[14] == 'Timeout' and InventoryError.Timeout == 14 and "
                             "WalletError.InsufficientResources == 4 and InternalTicketsError[2] == 'UnknownError')"));
        for (const Case& c : cases)
        {
            // If a case raised nothing, the newest error line would still be the previous case's,
            // which may hold the same text; this EXPECT_FALSE is what catches that.
            EXPECT_FALSE(host.Run(std::string("local f = function() end ") + c.source)) << c.source;
            std::vector<std::string> errors = host.Errors();
            ASSERT_FALSE(errors.empty()) << c.source;
            EXPECT_NE(errors.back().find(c.error), std::string::npos) << c.source << ": " << errors.back();
        }
        // Checked once per side: a request sent by any case would show up here.
        EXPECT_TRUE(host.game->sent.empty());
        EXPECT_EQ(host.game->OutgoingCount(), 0u);
    }
}

} // namespace
} // namespace Quorvale::Test
