// Inventory transactions driven as a world script drives them: every action on the wire
// in the order it was added, the amount check, a transaction emptied by its commit, and
// commits and rollbacks the stand-in back end applies whole or not at all.
#include "schema/rpc/inventory_generated.h"
#include "tests/schema/WireInspect.h"
#include "tests/server/rpc/ServiceWorld.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Quorvale::Test {
namespace {

namespace Inv = Wire::rpc::inventory;
using Testing::StoredFields;
using Voffsets = std::vector<flatbuffers::voffset_t>;
using Type = Inv::InventoryActionType;

// One transaction holds every action in both its holder form and its player form. It is committed
// without a callback, and the request is checked action by action.
TEST(InventoryTransaction, EveryActionIsWrittenInOrderWithItsTable)
{
    RequestWorld world;
    // Each builder method returns the transaction itself, which the rawequal assert checks, so the
    // calls can be chained.
    world.Ask(R"(
        local t = InventoryTransaction.new()
        assert(rawequal(t:Give("h", "i", 3), t))
        t:GivePlayer(me, "i", 0):Take("h", "i", 1):TakePlayer(me, "j", 2)
            :Move("a", "b", "i", 5):MovePlayers(me, me, "k", 6)
            :Reserve("h", "i", "r", 2):ReservePlayer(me, "i", "s", 7)
            :Release("h", "i", "r", 2):ReleasePlayer(me, "i", "s", 4294967295)
        Inventory.CommitTransaction(t)
    )");
    const auto* commit = world.LastSent<Inv::CommitTransactionRequest>();
    ASSERT_NE(commit, nullptr);
    ASSERT_NE(commit->actions(), nullptr);
    const auto& actions = *commit->actions();
    // A player form writes the same action type as its holder form, so each type appears twice in
    // a row.
    const Type kinds[] = {Type::Give, Type::Give,    Type::Take,    Type::Take,    Type::Move,
                          Type::Move, Type::Reserve, Type::Reserve, Type::Release, Type::Release};
    ASSERT_EQ(actions.size(), std::size(kinds));
    for (size_t i = 0; i < actions.size(); ++i)
        EXPECT_EQ(actions[i]->action_type(), kinds[i]) << i;
    // Every action entry stores its type and its table, at offsets 4 and 6.
    for (const auto* entry : actions)
        EXPECT_EQ(StoredFields(entry), Voffsets({4, 6}));

    const Inv::ItemChangeTable* give = actions[0]->action_as_Give();
    ASSERT_NE(give, nullptr);
    EXPECT_EQ(StoredFields(give), Voffsets({4, 6, 8}));
    EXPECT_EQ(give->item_id()->str(), "i");
    EXPECT_EQ(give->holder_id()->str(), "h");
    EXPECT_EQ(give->amount(), 3u);
    const Inv::ItemChangeTable* givePlayer = actions[1]->action_as_Give();
    ASSERT_NE(givePlayer, nullptr);
    EXPECT_EQ(StoredFields(givePlayer), Voffsets({4, 6})) << "an amount of 0 is left out";
    EXPECT_EQ(givePlayer->holder_id()->str(), kUserId);
    // TakePlayer likewise puts the player's id where the holder goes.
    EXPECT_EQ(actions[3]->action_as_Take()->holder_id()->str(), kUserId);

    const Inv::ItemMoveTable* move = actions[4]->action_as_Move();
    ASSERT_NE(move, nullptr);
    EXPECT_EQ(StoredFields(move), Voffsets({4, 6, 8, 10}));
    EXPECT_EQ(move->item_id()->str(), "i");
    EXPECT_EQ(move->amount(), 5u);
    EXPECT_EQ(move->first_holder_id()->str(), "a");
    EXPECT_EQ(move->second_holder_id()->str(), "b");
    // MovePlayers puts its second player in second_holder_id.
    EXPECT_EQ(actions[5]->action_as_Move()->second_holder_id()->str(), kUserId);

    const Inv::ItemReservationTable* reserve = actions[6]->action_as_Reserve();
    const Inv::ItemReservationTable* release = actions[8]->action_as_Release();
    // Reserve and Release (indices 6 and 8) were given the same holder, item, reservation id and
    // amount, so one loop checks both.
    for (const Inv::ItemReservationTable* table : {reserve, release})
    {
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(StoredFields(table), Voffsets({4, 6, 8, 10}));
        EXPECT_EQ(table->item_id()->str(), "i");
        EXPECT_EQ(table->holder_id()->str(), "h");
        EXPECT_EQ(table->reservation_id()->str(), "r");
        EXPECT_EQ(table->amount(), 2u);
    }
    // 4294967295, the largest 32-bit value, goes out unchanged.
    EXPECT_EQ(actions[9]->action_as_Release()->amount(), 4294967295u);
}

TEST(InventoryTransaction, AmountsMustBeWholeNumbersThatFitIn32Bits)
{
    struct Call
    {
        const char* head; // the call up to its amount
        // Counts the transaction as argument 1, so Give's amount is #4 and Move's is #5.
        int position;
    };
    const Call calls[] = {
        {"t:Give('h', 'i', ", 4},
        {"t:TakePlayer(me, 'i', ", 4},
        {"t:Move('a', 'b', 'i', ", 5},
        {"t:MovePlayers(me, me, 'i', ", 5},
        {"t:Reserve('h', 'i', 'r', ", 5},
        {"t:ReleasePlayer(me, 'i', 'r', ", 5},
    };
    // These are one past the 32-bit limit, a negative, a fraction, NaN and both infinities.
    const char* const refused[] = {"4294967296", "-1", "2.5", "0/0", "math.huge", "-math.huge"};
    RequestWorld world;
    ASSERT_TRUE(world.host.Run("t = InventoryTransaction.new()"));
    for (const Call& call : calls)
    {
        for (const char* amount : refused)
        {
            std::string source = std::string(call.head) + amount + ")";
            std::vector<std::string> errors;
            // Try reports failure and collects the raised messages; only the last one is checked.
            EXPECT_FALSE(world.Try(source, &errors)) << source;
            std::string expected = "#" + std::to_string(call.position) + " to";
            ASSERT_FALSE(errors.empty()) << source;
            EXPECT_NE(errors.back().find("whole number expected"), std::string::npos) << errors.back();
            EXPECT_NE(errors.back().find(expected), std::string::npos) << errors.back();
        }
        // The limit 4294967295 and negative zero both pass, each appending one action. That is why
        // the commit below counts two actions per call.
        EXPECT_TRUE(world.Try(std::string(call.head) + "4294967295)"));
        EXPECT_TRUE(world.Try(std::string(call.head) + "-0)"));
    }
    // A missing amount, a player where a holder string goes and a nil transaction are refused too,
    // and append nothing.
    EXPECT_FALSE(world.Try("t:Give('h', 'i')"));
    EXPECT_FALSE(world.Try("t:Give(me, 'i', 1)"));
    EXPECT_FALSE(world.Try("t.Give(nil, 'h', 'i', 1)"));

    // Only the calls that passed appended an action.
    world.Ask("Inventory.CommitTransaction(t)");
    const auto* commit = world.LastSent<Inv::CommitTransactionRequest>();
    ASSERT_NE(commit, nullptr);
    EXPECT_EQ(commit->actions()->size(), 2 * std::size(calls));
    // Index 1 is Give's -0 call, stored as 0.
    EXPECT_EQ(commit->actions()->Get(1)->action_as_Give()->amount(), 0u);
}

// One transaction is committed twice. The first commit sends its single action and empties the
// transaction. The second sends an empty list and is refused with NoActions, with no id.
TEST(InventoryTransaction, ACommitEmptiesTheTransaction)
{
    RequestWorld world;
    world.RunAnswered(R"(
        local t = InventoryTransaction.new():Give("h", "i", 1)
        Inventory.CommitTransaction(t, function(id, err) hub.first = err end)
        Inventory.CommitTransaction(t, function(id, err) hub.second = err hub.secondId = id end)
    )");
    ASSERT_EQ(world.RequestCount(), 2u);
    EXPECT_EQ(world.RequestAs<Inv::CommitTransactionRequest>(0)->actions()->size(), 1u);
    const auto* second = world.RequestAs<Inv::CommitTransactionRequest>(1);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second->actions(), nullptr) << "an empty list is written";
    EXPECT_EQ(second->actions()->size(), 0u);
    // An error of 0 here is InventoryError.None, and the first commit succeeded.
    EXPECT_TRUE(world.Holds("hub.first == 0 and hub.second == InventoryError.NoActions and hub.secondId == nil"));
}

// These checks run against the back end's state: a commit takes effect whole, a failing commit
// changes nothing, and a rollback undoes a commit only once.
TEST(InventoryTransaction, CommitsAndRollbacksApplyWholeOrNotAtAll)
{
    RequestWorld world;
    // Stores the gem amount, or 0 when chest has no gem item.
    const char* const read =
        "Inventory.GetItem('chest', 'gem', function(item, err) hub.gem = item and item.amount or 0 end)";
    world.RunAnswered("Inventory.CommitTransaction(InventoryTransaction.new():Give('chest', 'gem', 5), "
              "function(id, err) hub.tx = id end)");
    EXPECT_TRUE(world.Holds("hub.tx ~= nil"));

    // The first take could be made, the second not: neither is.
    world.RunAnswered("Inventory.CommitTransaction(InventoryTransaction.new():Take('chest', 'gem', 2)"
              ":Take('chest', 'gem', 10), function(id, err) hub.refused = err hub.refusedId = id end)");
    world.RunAnswered(read);
    // The refused commit returns no id and the count stays at 5, so the take of 2 was not applied
    // either.
    EXPECT_TRUE(
        world.Holds("hub.refused == InventoryError.TransactionError and hub.refusedId == nil and hub.gem == 5"));

    // A reservation holds its amount back from takes.
    world.RunAnswered("Inventory.CommitTransaction(InventoryTransaction.new():Reserve('chest', 'gem', 'r', 4):Take('chest', "
              "'gem', 2), function(id, err) hub.reserved = err end)");
    // Reserving 4 of the 5 gems leaves 1 available, so the take of 2 in the same transaction is
    // refused.
    EXPECT_TRUE(world.Holds("hub.reserved == InventoryError.TransactionError"));

    world.RunAnswered("Inventory.RollbackTransaction(hub.tx, function(err) hub.rolledBack = err end)");
    world.RunAnswered(read);
    // Rolling back the first commit removes the 5 gems it gave, so the read finds none.
    EXPECT_TRUE(world.Holds("hub.rolledBack == InventoryError.None and hub.gem == 0"));
    world.RunAnswered("Inventory.RollbackTransaction(hub.tx, function(err) hub.again = err end)");
    // The id was already rolled back, so a second rollback is refused.
    EXPECT_TRUE(world.Holds("hub.again == InventoryError.UnknownTransaction"));
    const auto* rollback = world.LastSent<Inv::RollbackTransactionRequest>();
    ASSERT_NE(rollback, nullptr);
    // The last request sent carries hub.tx, which is the first commit's id 'tx-1'.
    EXPECT_EQ(rollback->transaction_id()->str(), "tx-1");
}

// Anything but a function in place of the callback means none: the request still goes,
// and its answer is dropped.
TEST(InventoryTransaction, TheCallbacksAreOptional)
{
    RequestWorld world;
    // Only log lines written from this point on are checked, so lines left by earlier tests are
    // ignored.
    size_t before = ServerLog().size();
    // 42, a string and a missing argument all count as no callback.
    world.RunAnswered("Inventory.CommitTransaction(InventoryTransaction.new():Give('h', 'i', 1), 42) "
              "Inventory.RollbackTransaction('tx-1', 'not a function') Inventory.RollbackTransaction('tx-9')");
    ASSERT_EQ(world.RequestCount(), 3u);
    EXPECT_NE(world.RequestAs<Inv::CommitTransactionRequest>(0), nullptr);
    EXPECT_EQ(world.RequestAs<Inv::RollbackTransactionRequest>(2)->transaction_id()->str(), "tx-9");
    // rfind at position 0 tests for a prefix, so no line logged during these calls may begin with
    // "error: ".
    for (size_t i = before; i < ServerLog().size(); ++i)
        EXPECT_NE(ServerLog()[i].rfind("error: ", 0), 0u) << ServerLog()[i];
    // The rollback of 'tx-1' was sent with a string callback. It still undid that commit's give of
    // 1, so h holds nothing.
    world.RunAnswered("Inventory.GetItem('h', 'i', function(item) hub.left = item and item.amount or 0 end)");
    EXPECT_TRUE(world.Holds("hub.left == 0")) << "the rollback took the give back";
}

} // namespace
} // namespace Quorvale::Test
