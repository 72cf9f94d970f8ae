// The tickets service driven as a world script drives it: the change request on the
// wire, the amount check, the status the stand-in back end keeps, and every failure,
// time-outs and incomplete answers included, reaching the script as InternalError.
#include "schema/rpc/tickets_generated.h"
#include "tests/schema/WireInspect.h"
#include "tests/server/rpc/ServiceWorld.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace Quorvale::Test {
namespace {

namespace Tickets = Wire::rpc::tickets;
using Testing::StoredFields;
using Voffsets = std::vector<flatbuffers::voffset_t>;
using Type = Tickets::TicketsActionType;
using Payload = Wire::RpcResponsePayload;
using Builder = flatbuffers::FlatBufferBuilder;

TEST(InternalTickets, AChangeCarriesTheUserAndEveryActionInOrder)
{
    RequestWorld world;
    // rawequal shows that each action method returns the transaction itself, which is what lets
    // the next line chain its calls. GiveTickets(0) is still added as an action.
    world.Ask(R"(
        t = InternalTicketsTransaction.new()
        assert(rawequal(t:GiveEventItem("x", 2), t))
        t:TakeEventItem("y", 1):GiveTickets(5):GiveTickets(0):TakeEnergy(3):GiveLuckyTokens(7):TakeLuckyTokens(1)
        InternalTickets.ChangeInventory(t, me, function() end)
    )");
    const auto* change = world.LastSent<Tickets::ChangeInventoryRequest>();
    ASSERT_NE(change, nullptr);
    EXPECT_EQ(change->user_id()->str(), kUserId);
    ASSERT_NE(change->actions(), nullptr);
    const auto& actions = *change->actions();
    // Actions go out one per call, in the order they were added.
    const Type kinds[] = {Type::GiveEventItem, Type::TakeEventItem, Type::GiveTickets,    Type::GiveTickets,
                          Type::TakeEnergy,    Type::GiveLuckyTokens, Type::TakeLuckyTokens};
    ASSERT_EQ(actions.size(), std::size(kinds));
    for (size_t i = 0; i < actions.size(); ++i)
        EXPECT_EQ(actions[i]->action_type(), kinds[i]) << i;

    const Tickets::EventItemActionTable* give = actions[0]->action_as_GiveEventItem();
    ASSERT_NE(give, nullptr);
    // Voffsets 4, 6 and 8 are a table's first three fields, so a give-item action stores its id,
    // kind and amount and nothing else.
    EXPECT_EQ(StoredFields(give), Voffsets({4, 6, 8}));
    EXPECT_EQ(give->item_id()->str(), "x");
    // The kind is 6 even though the script gives none.
    EXPECT_EQ(give->item_kind(), 6);
    EXPECT_EQ(give->amount(), 2u);
    EXPECT_EQ(actions[2]->action_as_GiveTickets()->amount(), 5u);
    // With nothing stored, a reader gets the default amount of 0.
    EXPECT_EQ(StoredFields(actions[3]->action_as_GiveTickets()), Voffsets()) << "an amount of 0 is left out";
    EXPECT_EQ(actions[6]->action_as_TakeLuckyTokens()->amount(), 1u);

    // The change took the actions: the same transaction sends an empty list next.
    world.Ask("InternalTickets.ChangeInventory(t, me, function() end)");
    const auto* again = world.LastSent<Tickets::ChangeInventoryRequest>();
    ASSERT_NE(again, nullptr);
    // The vector is still written, so a reader finds size 0 rather than a null.
    ASSERT_NE(again->actions(), nullptr);
    EXPECT_EQ(again->actions()->size(), 0u);
}

TEST(InternalTickets, AmountsMustBeWholeNumbersThatFitIn32Bits)
{
    // Every head is tried with every refused amount: a fraction, a negative number, NaN, 2^32 and
    // infinity. After that 4294967295, the largest unsigned 32-bit value, passes, so each head
    // adds one action.
    const char* const heads[] = {"t:GiveLuckyTokens(", "t:TakeEnergy(", "t:GiveEventItem('x', "};
    const char* const refused[] = {"2.9", "-1", "0/0", "4294967296", "math.huge"};
    RequestWorld world;
    ASSERT_TRUE(world.host.Run("t = InternalTicketsTransaction.new()"));
    for (const char* head : heads)
    {
        for (const char* amount : refused)
        {
            std::vector<std::string> errors;
            EXPECT_FALSE(world.Try(std::string(head) + amount + ")", &errors)) << head << amount;
            ASSERT_FALSE(errors.empty());
            EXPECT_NE(errors.back().find("whole number expected"), std::string::npos) << errors.back();
        }
        EXPECT_TRUE(world.Try(std::string(head) + "4294967295)"));
    }
    std::vector<std::string> errors;
    // A missing amount gets Lua's standard message for argument #2, because argument #1 is the
    // transaction itself.
    EXPECT_FALSE(world.Try("t:GiveTickets()", &errors));
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.back().find("missing argument #2 to 'GiveTickets' (number expected)"), std::string::npos)
        << errors.back();

    world.Ask("InternalTickets.ChangeInventory(t, me, function() end)");
    // Three actions, one per head: none of the refused calls added anything.
    EXPECT_EQ(world.LastSent<Tickets::ChangeInventoryRequest>()->actions()->size(), std::size(heads));
}

TEST(InternalTickets, ArgumentsAreCheckedInOrder)
{
    // The transaction is checked first, then the Player (a user id string does not count), then
    // the callback, which cannot be left out. Calling a method with '.' and a Player as self fails
    // the same transaction check.
    const RefusedCall cases[] = {
        {"InternalTickets.ChangeInventory(me, t, f)", "expected 'InternalTicketsTransaction', got 'Player"},
        {"InternalTickets.ChangeInventory(t, 'user-1', f)", "expected 'Player', got nil"},
        {"InternalTickets.ChangeInventory(t, me)", "#3 to 'ChangeInventory' (function expected)"},
        {"InternalTickets.GetStatusForPlayer(me)", "#2 to 'GetStatusForPlayer' (function expected)"},
        {"InternalTickets.GetStatusForPlayer(nil, f)", "expected 'Player', got nil"},
        {"t.GiveTickets(me, 1)", "expected 'InternalTicketsTransaction', got 'Player"},
    };
    RequestWorld world;
    ASSERT_TRUE(world.host.Run("t = InternalTicketsTransaction.new()"));
    // The prefix defines f before each call, so only the argument under test is wrong.
    ExpectRefusedIn(world, cases, "local f = function() end ");
    // No refused call sent a request.
    EXPECT_EQ(world.RequestCount(), 0u);
}

TEST(InternalTickets, TheBackEndKeepsThePlayersStanding)
{
    RequestWorld world;
    world.RunAnswered(R"(
        local t = InternalTicketsTransaction.new():GiveTickets(150):GiveEventItem("star", 2):TakeEnergy(3)
            :GiveLuckyTokens(4)
        InternalTickets.ChangeInventory(t, me, function(result, err) hub.change = result hub.changeError = err end)
    )");
    EXPECT_TRUE(world.Holds("hub.changeError == InternalTicketsError.None and hub.change.ranksAdvanced == 1"));
    EXPECT_TRUE(world.Holds("hub.change.status.ticketsTotal == 150 and hub.change.status.rank == 2"));

    world.RunAnswered("InternalTickets.GetStatusForPlayer(me, function(status, err) hub.status = status hub.err = err end)");
    EXPECT_TRUE(world.Holds("hub.err == 0 and hub.status.ticketsTotal == 150 and hub.status.luckyTokens == 4"));
    EXPECT_TRUE(world.Holds("hub.status.boostLuckyTokens == 1.5 and hub.status.boostItems == 1 and "
                            "hub.status.boostSuper == 2"));
    // Taking 3 energy from a full 10 leaves 7.
    EXPECT_TRUE(world.Holds("hub.status.energyAmount == 7 and hub.status.energyMax == 10 and "
                            "hub.status.energyNextIncrementIn == 60 and hub.status.energyPerSecondIncrease == 1"));
    EXPECT_TRUE(world.Holds("#hub.status.eventInventory == 1"));
    // Keeps the item in a global so the next check can read its fields.
    ASSERT_TRUE(world.host.Run("star = hub.status.eventInventory[1]"));
    EXPECT_TRUE(world.Holds("star.id == 'star' and star.ownedAmount == 2 and star.text == 'star' and "
                            "star.subText == '' and star.imageUrl == ''"));
    // Every read makes new item objects with the same contents.
    EXPECT_TRUE(world.Holds("hub.status.eventInventory[1] ~= hub.status.eventInventory[1] and "
                            "hub.status.eventInventory[1].id == hub.status.eventInventory[1].id"));

    // More energy than there is: nothing of the change is made.
    world.RunAnswered("InternalTickets.ChangeInventory(InternalTicketsTransaction.new():GiveTickets(1000):TakeEnergy(8), me, "
              "function(result, err) hub.refused = result == nil and err end)");
    // The total is still 150 after the refused change. Taking 8 energy when 7 are left fails the
    // whole change, so its 1000 tickets were not given either.
    world.RunAnswered("InternalTickets.GetStatusForPlayer(me, function(status) hub.after = status end)");
    // hub.refused holds err only when the result was nil, so this also checks that no result came
    // back.
    EXPECT_TRUE(world.Holds("hub.refused == InternalTicketsError.InternalError and hub.after.ticketsTotal == 150"));
}

// Builds a status with fixed numbers, some of them out of the ordinary: an owned amount of -3 and
// a ticket total of 4000000000, which is past the signed 32-bit range. balances and energy choose
// whether those nested records are written, so a test can leave out one record at a time.
flatbuffers::Offset<Tickets::TicketEventUserStatusTable> Status(Builder& b, bool balances, bool energy)
{
    std::vector<flatbuffers::Offset<Tickets::TicketEventItemTable>> items = {
        Tickets::CreateTicketEventItemTable(b, b.CreateString("coin"), 6, -3),
    };
    flatbuffers::Offset<Tickets::TicketBalancesTable> balancesTable;
    if (balances)
    {
        // A default Offset is null, so the balances carry no energy record when energy is false.
        auto energyTable = energy ? Tickets::CreateTicketEnergyTable(b, 1, 2, 3, 4)
                                  : flatbuffers::Offset<Tickets::TicketEnergyTable>();
        balancesTable = Tickets::CreateTicketBalancesTable(b, 9, energyTable);
    }
    // In order, the fields are boostLuckyTokens 1.5, boostItems 0.25, boostSuper 3, ticketsTotal
    // 4000000000 and rank 7, followed by the items and the balances.
    return Tickets::CreateTicketEventUserStatusTable(b, 1.5f, 0.25f, 3.0f, 4000000000u, 7, b.CreateVector(items),
                                                     balancesTable);
}

flatbuffers::Offset<void> StatusAnswer(Builder& b, bool balances, bool energy)
{
    auto status = Status(b, balances, energy);
    // Union() turns the typed response into the void offset that an answer callback returns.
    return Tickets::CreateGetStatusForUserResponse(b, Tickets::CreateGetStatusForUserResult(b, status)).Union();
}

TEST(InternalTickets, AStatusShowsTheNumbersAsSent)
{
    RequestWorld world;
    uint64_t id = world.Ask("InternalTickets.GetStatusForPlayer(me, function(status) hub.status = status end)");
    // HandAnswer wraps the built response as the answer of type GetStatusForUser to request id.
    world.Answer(HandAnswer(id, Payload::GetStatusForUser, [](Builder& b) { return StatusAnswer(b, true, true); }));
    EXPECT_TRUE(world.Holds("hub.status.boostLuckyTokens == 1.5 and hub.status.boostItems == 0.25 and "
                            "hub.status.boostSuper == 3"));
    // 4000000000 reads back exactly, though it does not fit in a signed 32-bit value.
    EXPECT_TRUE(world.Holds("hub.status.ticketsTotal == 4000000000 and hub.status.rank == 7"));
    EXPECT_TRUE(world.Holds("hub.status.eventInventory[1].ownedAmount == -3 and hub.status.luckyTokens == 9"));
    EXPECT_TRUE(world.Holds("hub.status.energyAmount == 1 and hub.status.energyNextIncrementIn == 2 and "
                            "hub.status.energyMax == 3 and hub.status.energyPerSecondIncrease == 4"));
}

// Every failure reads as InternalError: back-end errors and no answer. A success stays one
// whatever it leaves out: nil stands in the place of each record it lacks, and only there.
TEST(InternalTickets, FailuresAreInternalErrorAndIncompleteSuccessesSucceed)
{
    using Respond = std::function<flatbuffers::Offset<void>(Builder&)>;
    struct Case
    {
        const char* what;
        bool change; // ChangeInventory, else GetStatusForPlayer
        Respond respond;
        const char* expected;
    };
    // Returns a null offset, so that answer carries no payload.
    auto none = [](Builder&) { return flatbuffers::Offset<void>(); };
    // Error bytes 3 and 2, and a missing payload, all give err 1. A response without its result
    // gives nil with err 0, and so does a read result without its status. Elsewhere only the
    // missing record is nil: ranksAdvanced 2 still reads without a status, and luckyTokens 9 still
    // reads without energy. A negative ranksAdvanced reads back as -2.
    const Case cases[] = {
        {"error byte 3", true, [](Builder& b) { return Tickets::CreateChangeInventoryResponse(b, 0, 3).Union(); },
         "hub.first == nil and hub.err == 1"},
        {"error byte 2", false, [](Builder& b) { return Tickets::CreateGetStatusForUserResponse(b, 0, 2).Union(); },
         "hub.first == nil and hub.err == 1"},
        {"no payload", true, none, "hub.first == nil and hub.err == 1"},
        {"no result", true, [](Builder& b) { return Tickets::CreateChangeInventoryResponse(b).Union(); },
         "hub.first == nil and hub.err == 0"},
        {"a result without its status", true,
         [](Builder& b) {
             return Tickets::CreateChangeInventoryResponse(b, Tickets::CreateChangeInventoryResult(b, 2)).Union();
         },
         "hub.err == 0 and hub.first.ranksAdvanced == 2 and hub.first.status == nil"},
        {"a status without its balances", false, [](Builder& b) { return StatusAnswer(b, false, false); },
         "hub.err == 0 and hub.first.rank == 7 and hub.first.luckyTokens == nil and hub.first.energyAmount == nil "
         "and hub.first.energyPerSecondIncrease == nil"},
        {"balances without their energy", false, [](Builder& b) { return StatusAnswer(b, true, false); },
         "hub.err == 0 and hub.first.luckyTokens == 9 and hub.first.energyMax == nil and "
         "hub.first.eventInventory[1].ownedAmount == -3"},
        {"a read without its result", false,
         [](Builder& b) { return Tickets::CreateGetStatusForUserResponse(b).Union(); },
         "hub.first == nil and hub.err == 0"},
        {"a result without its status", false,
         [](Builder& b) {
             return Tickets::CreateGetStatusForUserResponse(b, Tickets::CreateGetStatusForUserResult(b)).Union();
         },
         "hub.first == nil and hub.err == 0"},
        {"a whole change", true,
         [](Builder& b) {
             auto status = Status(b, true, true);
             return Tickets::CreateChangeInventoryResponse(b, Tickets::CreateChangeInventoryResult(b, -2, status))
                 .Union();
         },
         "hub.err == 0 and hub.first.ranksAdvanced == -2 and hub.first.status.rank == 7"},
    };
    RequestWorld world;
    // One global callback stores both values and is overwritten by each case, which is checked
    // right after its answer.
    ASSERT_TRUE(world.host.Run("record = function(first, err) hub.first = first hub.err = err end"));
    for (const Case& c : cases)
    {
        // The change sends an empty transaction, because only the handling of the answer is being
        // tested.
        uint64_t id = world.Ask(c.change ? "InternalTickets.ChangeInventory(InternalTicketsTransaction.new(), me, "
                                           "record)"
                                         : "InternalTickets.GetStatusForPlayer(me, record)");
        Payload type = c.change ? Payload::ChangeInventory : Payload::GetStatusForUser;
        world.Answer(HandAnswer(id, type, c.respond));
        EXPECT_TRUE(world.Holds(c.expected)) << c.what;
    }

    world.Ask("InternalTickets.GetStatusForPlayer(me, function(...) hub.late = table.pack(...) end)");
    // With no answer, the time-out calls back with exactly two values. table.pack's n counts the
    // leading nil, so n is 2.
    world.TimeOut();
    EXPECT_TRUE(
        world.Holds("hub.late.n == 2 and hub.late[1] == nil and hub.late[2] == InternalTicketsError.InternalError"));
}

} // namespace
} // namespace Quorvale::Test
