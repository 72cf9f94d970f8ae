// What every service's script functions share, driven from world scripts against the
// stand-in back end: a call that raises keeps nothing (no reference to its functions, no
// transaction's actions), integers are refused unless they fit the wire field they fill,
// and a call the library answers by itself takes no request id.
#include "schema/rpc/inventory_generated.h"
#include "schema/rpc/leaderboard_generated.h"
#include "schema/rpc/moderation_generated.h"
#include "schema/rpc/persistence_generated.h"
#include "schema/rpc/tickets_generated.h"
#include "server/rpc/ServiceSupport.h"
#include "server/rpc/Storage.h"
#include "tests/server/rpc/ServiceWorld.h"

#include <gtest/gtest.h>

#include <string>

namespace Quorvale::Test {
namespace {

using Server::RPC::kLimitOutOfRange;
using Server::RPC::kWholeNumberExpected;

// Times each call is tried: one reference kept per call would keep this many functions.
constexpr int kTries = 100;

// Runs call kTries times under pcall, each time with a fresh function named bad that no
// behaviour owns (its environment is not a behaviour's), and holds each bad weakly; true
// when every call raised.
bool RaisesEachTime(ServiceWorld& world, const std::string& call)
{
    return world.Run(R"(
        hub.bads = setmetatable({}, {__mode = 'v'})
        hub.raised = 0
        for i = 1, )" + std::to_string(kTries) + R"( do
            local bad = function() end
            setfenv(bad, {})
            hub.bads[i] = bad
            if not pcall(function() )" + call + R"( end) then hub.raised += 1 end
        end
    )") && world.Holds("hub.raised == " + std::to_string(kTries));
}

// Every function a service takes (callback, modifier, listener) is checked for its owner
// with the other arguments: a function no behaviour owns raises before anything is
// referenced or sent, so all of them are collected afterwards.
TEST(ServiceCalls, ACallThatRaisesKeepsNoFunction)
{
    const char* const calls[] = {
        "Storage.GetValue('k', bad)",
        "Storage.GetPlayerValue(me, 'k', bad)",
        "Storage.SetValue('k', 1, bad)",
        "Storage.UpdateValue('k', bad)",
        "Storage.UpdateValue('k', function() end, bad)",
        "Storage.IncrementValue('k', 1, bad)",
        "Storage.DeleteValue('k', bad)",
        "Storage.SearchValue('k', 10, nil, bad)",
        "Inventory.GetItem('h', 'i', bad)",
        "Inventory.GetPlayerItems(me, 10, nil, bad)",
        "Inventory.CommitTransaction(InventoryTransaction.new(), bad)",
        "Inventory.RollbackTransaction('t', bad)",
        "Leaderboard.GetEntry('b', 'e', bad)",
        "Leaderboard.GetEntries('b', 1, 10, bad)",
        "Leaderboard.SetScoreForPlayer('b', me, 1, bad)",
        "Leaderboard.Reset('b', bad)",
        "Moderation.Kick('u', bad)",
        "Moderation.Ban('u', 60, 'r', bad)",
        "Moderation.GetBannedUsers(10, nil, bad)",
        "Payments.GetProduct('p', bad)",
        "Payments.GetPurchases(me, nil, 10, nil, bad)",
        "Payments.PurchaseHandler = bad",
        "Wallet.GetWallet(bad)",
        "Wallet.TransferGold('u', 5, bad)",
        "InternalTickets.GetStatusForPlayer(me, bad)",
        "InternalTickets.ChangeInventory(InternalTicketsTransaction.new(), me, bad)",
        "HTTPClient.Request(HTTPRequest.new('https://x', 0), bad)",
        "server.SendWorldEvent('e', 1, bad)",
        "server.OnWorldEvent(bad)",
    };
    for (const char* call : calls)
    {
        RequestWorld world;
        size_t before = world.RequestCount();
        EXPECT_TRUE(RaisesEachTime(world, call)) << call << ": " << ServiceWorld::LastLog();
        EXPECT_EQ(world.RequestCount(), before) << call;
        lua_gc(world.host.ScriptThread(), LUA_GCCOLLECT, 0);
        EXPECT_TRUE(world.Holds("next(hub.bads) == nil")) << call;
    }
    // A listener refused leaves none behind, and no other.
    RequestWorld world;
    ASSERT_TRUE(world.Run("Payments.PurchaseHandler = function() end"));
    EXPECT_TRUE(RaisesEachTime(world, "Payments.PurchaseHandler = bad"));
    EXPECT_TRUE(world.Holds("Payments.PurchaseHandler == nil"));
}

// A C function belongs to no behaviour either; the call raises and sends nothing.
TEST(ServiceCalls, ACFunctionIsRefusedAsACallback)
{
    RequestWorld world;
    size_t before = world.RequestCount();
    EXPECT_TRUE(world.Run("hub.ok = pcall(Storage.GetValue, 'k', math.abs)"));
    EXPECT_TRUE(world.Holds("hub.ok == false"));
    EXPECT_EQ(world.RequestCount(), before);
}

// A commit that raises hands over no actions: the next commit of the transaction carries
// them all.
TEST(ServiceCalls, ACommitThatRaisesKeepsItsActions)
{
    RequestWorld world;
    ASSERT_TRUE(world.Run(R"(
        local bad = function() end
        setfenv(bad, {})
        local inventory = InventoryTransaction.new():Give('h', 'i', 3):Take('h', 'j', 1)
        hub.inventoryRaised = not pcall(Inventory.CommitTransaction, inventory, bad)
        Inventory.CommitTransaction(inventory)
        local tickets = InternalTicketsTransaction.new():GiveTickets(5)
        hub.ticketsRaised = not pcall(InternalTickets.ChangeInventory, tickets, me, bad)
        InternalTickets.ChangeInventory(tickets, me, function() end)
    )"));
    EXPECT_TRUE(world.Holds("hub.inventoryRaised and hub.ticketsRaised"));
    ASSERT_EQ(world.RequestCount(), 2u);
    const auto* commit = world.RequestAs<Wire::rpc::inventory::CommitTransactionRequest>(0);
    ASSERT_NE(commit, nullptr);
    ASSERT_NE(commit->actions(), nullptr);
    EXPECT_EQ(commit->actions()->size(), 2u);
    const auto* change = world.RequestAs<Wire::rpc::tickets::ChangeInventoryRequest>(1);
    ASSERT_NE(change, nullptr);
    ASSERT_NE(change->actions(), nullptr);
    EXPECT_EQ(change->actions()->size(), 1u);
}

// Integers outside the wire field they fill, fractions and NaN are argument errors, not
// numbers cut to fit; nothing is sent.
TEST(ServiceCalls, IntegersPastTheirWireFieldAreRefused)
{
    const RefusedCall calls[] = {
        {"Moderation.Ban('u', 2.592e9)", kWholeNumberExpected},
        {"Moderation.Ban('u', 2^31)", kWholeNumberExpected},
        {"Moderation.Ban('u', -2^31 - 1)", kWholeNumberExpected},
        {"Moderation.Ban('u', 1e10)", kWholeNumberExpected},
        {"Moderation.Ban('u', -1e10)", kWholeNumberExpected},
        {"Moderation.Ban('u', 0/0)", kWholeNumberExpected},
        {"Moderation.Ban('u', 1.5)", kWholeNumberExpected},
        {"Moderation.BanPlayer(me, math.huge)", kWholeNumberExpected},
        {"Moderation.Mute('u', 2^31)", kWholeNumberExpected},
        {"Moderation.MutePlayer(me, 0.5)", kWholeNumberExpected},
        {"Moderation.GetBannedUsers(10.5, nil)", "1 to 32767"},
        {"Leaderboard.GetEntries('b', 2^31, 10, function() end)", kWholeNumberExpected},
        {"Leaderboard.GetEntries('b', 0/0, 10, function() end)", kWholeNumberExpected},
        {"Leaderboard.GetEntries('b', 1.5, 10, function() end)", kWholeNumberExpected},
        {"Leaderboard.GetEntries('b', 1, 10.5, function() end)", "1 to 65535"},
        {"Payments.GetProducts(10.5, nil, function() end)", "1 to 65535"},
        {"Storage.IncrementValue('k', 2^63)", kWholeNumberExpected},
        {"Wallet.TransferGold('u', 2^31, function() end)", kWholeNumberExpected},
    };
    ExpectRefused<RequestWorld>(calls);
}

// The ends of each field's range pass whole.
TEST(ServiceCalls, IntegersAtTheEndsOfTheirWireFieldAreSent)
{
    RequestWorld world;
    ASSERT_TRUE(world.Run(R"(
        Moderation.Ban('u', 2^31 - 1)
        Moderation.Mute('u', -2^31)
        Leaderboard.GetEntries('b', -2^31, 65535, function() end)
        Storage.IncrementValue('k', -2^63)
    )"));
    ASSERT_EQ(world.RequestCount(), 4u);
    const auto* ban = world.RequestAs<Wire::rpc::moderation::BanUserRequest>(0);
    ASSERT_NE(ban, nullptr);
    EXPECT_EQ(ban->duration(), INT32_MAX);
    const auto* mute = world.RequestAs<Wire::rpc::moderation::MuteUserRequest>(1);
    ASSERT_NE(mute, nullptr);
    EXPECT_EQ(mute->duration(), INT32_MIN);
    const auto* entries = world.RequestAs<Wire::rpc::leaderboard::GetEntriesRequest>(2);
    ASSERT_NE(entries, nullptr);
    EXPECT_EQ(entries->start(), INT32_MIN);
    const auto* increment = world.RequestAs<Wire::rpc::persistence::IncrementValueRequest>(3);
    ASSERT_NE(increment, nullptr);
    EXPECT_EQ(increment->amount(), INT64_MIN);
}

// The 21st queued update of a key and a value the writer cannot store are answered at
// once, before the call returns, under no request id and with no reference kept: the
// requests sent around them have consecutive ids.
TEST(ServiceCalls, CallsRefusedAtOnceTakeNoRequestId)
{
    LinkedWorld world;
    ASSERT_TRUE(world.Run(R"(
        for i = 1, 20 do Storage.UpdateValue('k', function(v) return v end) end
        hub.kept = setmetatable({}, {__mode = 'v'})
        Storage.GetValue('a', function() end)
        local answer
        do
            local modifier = function() return 1 end
            local callback = function(e) answer = e end
            hub.kept.modifier, hub.kept.callback = modifier, callback
            Storage.UpdateValue('k', modifier, callback)
        end
        hub.tooMany = answer
        answer = nil
        Storage.SetValue('k', function() end, function(e) answer = e end)
        hub.invalid = answer
        Storage.GetValue('b', function() end)
    )"));
    EXPECT_TRUE(world.Holds("hub.tooMany == StorageError.TooManyQueuedUpdates"));
    EXPECT_TRUE(world.Holds("hub.invalid == StorageError.InvalidValue"));
    lua_gc(world.host.ScriptThread(), LUA_GCCOLLECT, 0);
    EXPECT_TRUE(world.Holds("next(hub.kept) == nil"));
    // The first update's read, then the two reads of the script.
    ASSERT_EQ(world.RequestCount(), 3u);
    const Wire::RpcRequestEnvelope* first = world.Request(1);
    const Wire::RpcRequestEnvelope* second = world.Request(2);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(SentText(world.RequestAs<Wire::rpc::persistence::GetValueRequest>(2)->key()), "b");
    EXPECT_EQ(second->request_id(), first->request_id() + 1);
}

} // namespace
} // namespace Quorvale::Test
