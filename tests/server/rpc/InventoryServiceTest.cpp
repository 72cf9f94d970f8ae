// The inventory's reads driven as a world script drives them: the requests on the wire,
// the items the stand-in back end answers with, the errors each request maps, time-outs,
// hostile answers and argument errors.
#include "schema/rpc/inventory_generated.h"
#include "server/rpc/Inventory.h"
#include "tests/schema/WireInspect.h"
#include "tests/server/rpc/ServiceWorld.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Quorvale::Test {
namespace {

namespace Inv = Wire::rpc::inventory;
using Testing::StoredFields;
using Voffsets = std::vector<flatbuffers::voffset_t>;
using Payload = Wire::RpcResponsePayload;
using Builder = flatbuffers::FlatBufferBuilder;

// A callback that keeps how many values it got, the first, and the last (the error).
const char* const kRecord = "function(...) local n = select('#', ...) hub.n = n hub.first = (...) "
                            "hub.second = select(2, ...) hub.err = select(n, ...) hub.calls = (hub.calls or 0) + 1 end";

// Appends the recording callback and the closing parenthesis to a call written up to its last
// argument. For example, Call("Inventory.GetItem('h', 'i', ") yields a whole call whose callback
// fills hub.n, hub.first, hub.second, hub.err and hub.calls.
std::string Call(const std::string& head)
{
    return head + kRecord + ")";
}

// Commits one transaction, then reads a single item, a player's item and two pages of one holder.
// It checks both the requests put on the wire and the tables the callbacks receive.
TEST(InventoryService, ReadsTheItemsTheBackEndHolds)
{
    RequestWorld world;
    // The actions give chest its items out of id order and reserve 2 of the 5 c's. As the first
    // commit in this world, it is expected to get the id 'tx-1'.
    world.RunAnswered(R"(
        local grant = InventoryTransaction.new():Give("chest", "b", 2):Give("chest", "a", 1):Give("chest", "c", 5)
            :GivePlayer(me, "gem", 3):Reserve("chest", "c", "r1", 2)
        Inventory.CommitTransaction(grant, function(id, err) hub.tx = id hub.commitError = err end)
    )");
    EXPECT_TRUE(world.Holds("hub.tx == 'tx-1' and hub.commitError == InventoryError.None"));

    world.RunAnswered(R"(
        Inventory.GetItem("chest", "c", function(item, err) hub.item = item hub.itemError = err end)
        Inventory.GetPlayerItem(me, "gem", function(item, err) hub.gem = item end)
        Inventory.GetItems("chest", 2, nil, function(items, cursor, err) hub.page = items hub.cursor = cursor end)
    )");
    // Index 0 is the commit, so the GetItem request is at index 1. GetPlayerItem at index 2 goes
    // out as the same request type, with the player's id in holder_id.
    const auto* item = world.RequestAs<Inv::GetHolderItemRequest>(1);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->holder_id()->str(), "chest");
    EXPECT_EQ(item->item_id()->str(), "c");
    const auto* playerItem = world.RequestAs<Inv::GetHolderItemRequest>(2);
    ASSERT_NE(playerItem, nullptr);
    EXPECT_EQ(playerItem->holder_id()->str(), kUserId);

    EXPECT_TRUE(world.Holds("hub.itemError == 0 and hub.item.id == 'c' and hub.item.holderId == 'chest'"));
    // available is 3 because the reservation of 2 is held back from the 5 given.
    EXPECT_TRUE(world.Holds("hub.item.amount == 5 and hub.item.available == 3"));
    // One commit made the item, so both times match. The 1.7e9 floor checks that they carry a
    // clock value and not zero.
    EXPECT_TRUE(world.Holds("hub.item.createdAt == hub.item.updatedAt and hub.item.createdAt > 1.7e9"));
    EXPECT_TRUE(world.Holds("#hub.item.reservations == 1 and hub.item.reservations[1].amount == 2 "
                            "and hub.item.reservations[1].reservedFor == 'r1'"));
    // The script reads the player's id as 'user-1', the same value the wire check above compares
    // with kUserId.
    EXPECT_TRUE(world.Holds("hub.gem.holderId == 'user-1' and hub.gem.amount == 3"));
    // With a limit of 2, the page holds a and b in id order, though they were given as b, a, c.
    // The cursor names the next id, c.
    EXPECT_TRUE(
        world.Holds("#hub.page == 2 and hub.page[1].id == 'a' and hub.page[2].id == 'b' and hub.cursor == 'c'"));

    // Passing the cursor back yields the one remaining item and a nil cursor, which marks the end
    // of the holder's items.
    world.RunAnswered("Inventory.GetItems('chest', 2, hub.cursor, function(items, cursor, err) "
              "hub.rest = items hub.restCursor = cursor hub.restError = err end)");
    EXPECT_TRUE(
        world.Holds("#hub.rest == 1 and hub.rest[1].id == 'c' and hub.restCursor == nil and hub.restError == 0"));
}

// The stored field offsets show the layout: 4 is holder_id, 6 is limit and 8 is cursor. A field
// left at its default is not written at all.
TEST(InventoryService, PagedRequestsLeaveOutTheDefaultLimitAndAnEmptyCursor)
{
    struct Case
    {
        const char* arguments;
        Voffsets fields;
        uint16_t limit;
        const char* cursor; // null: absent
    };
    // A limit of 100 is not stored, while 1 is, so 100 is the default. The number 7 goes out as
    // the string "7", and an empty cursor is left out like nil.
    const Case cases[] = {
        {"100, nil", {4}, 100, nullptr},
        {"25, 'abc'", {4, 6, 8}, 25, "abc"},
        {"65535, 7", {4, 6, 8}, 65535, "7"},
        {"1, ''", {4, 6}, 1, nullptr},
    };
    RequestWorld world;
    for (const Case& c : cases)
    {
        world.RunAnswered(std::string("Inventory.GetItems('h', ") + c.arguments + ", function() end)");
        // Each case is run and answered before the next one, so LastSent is the request that this
        // case's call wrote.
        const auto* sent = world.LastSent<Inv::GetHolderItemsRequest>();
        ASSERT_NE(sent, nullptr) << c.arguments;
        EXPECT_EQ(StoredFields(sent), c.fields) << c.arguments;
        EXPECT_EQ(sent->holder_id()->str(), "h");
        EXPECT_EQ(sent->limit(), c.limit) << c.arguments;
        if (c.cursor == nullptr)
        {
            EXPECT_EQ(sent->cursor(), nullptr) << c.arguments;
        }
        else
        {
            ASSERT_NE(sent->cursor(), nullptr) << c.arguments;
            EXPECT_EQ(sent->cursor()->str(), c.cursor);
        }
    }
}

TEST(InventoryService, ArgumentErrorsRaiseAndSendNothing)
{
    // Each entry pairs a call with a fragment that its error message must contain. The limit must
    // be a whole number from 1 to 65535, so 0, negatives, fractions, NaN (0/0) and 65536 are all
    // refused.
    const RefusedCall cases[] = {
        {"Inventory.GetItems('h', 0, nil, f)", "#2 to 'GetItems' (whole positive number expected)"},
        {"Inventory.GetItems('h', -5, nil, f)", "whole positive number expected"},
        {"Inventory.GetItems('h', 2.5, nil, f)", "whole positive number expected"},
        {"Inventory.GetItems('h', 65536, nil, f)", "whole positive number expected"},
        {"Inventory.GetItems('h', 0/0, nil, f)", "whole positive number expected"},
        {"Inventory.GetPlayerItems(me, 10, {}, f)", "#3 to 'GetPlayerItems' (string or nil expected)"},
        {"Inventory.GetItems('h', 10)", "string or nil expected"},
        {"Inventory.GetItems('h', 10, nil)", "#4 to 'GetItems' (function expected)"},
        {"Inventory.GetItem('h', 'i')", "#3 to 'GetItem' (function expected)"},
        {"Inventory.GetItem('h', nil, f)", "#2 to 'GetItem' (string expected, got nil)"},
        {"Inventory.GetItem(nil, nil)", "#1 to 'GetItem' (string expected, got nil)"},
        {"Inventory.GetPlayerItem('user-1', 'i', f)", "expected 'Player', got nil"},
        {"Inventory.GetPlayerItems(nil, 10, nil, f)", "expected 'Player', got nil"},
        {"Inventory.CommitTransaction(me)", "expected 'InventoryTransaction', got 'Player"},
        {"Inventory.RollbackTransaction({})", "#1 to 'RollbackTransaction' (string expected, got table)"},
    };
    RequestWorld world;
    // The prefix defines f, so that calls passing a callback fail only on the argument under test.
    ExpectRefusedIn(world, cases, "local f = function() end ");
    // Every refusal is raised before anything is written, so the world holds no request at all.
    EXPECT_EQ(world.RequestCount(), 0u);
}

// One request kind: how to ask, and how to write its response with an error byte.
struct Kind
{
    const char* ask;
    Payload type;
    // Builds the response with a null result and the given error byte, and returns it as an
    // untyped union offset for HandAnswer.
    std::function<flatbuffers::Offset<void>(Builder&, uint8_t)> respond;
};

// Each ask string stops just before the callback, so that Call can close it with kRecord.
const Kind kGetItem{"Inventory.GetItem('h', 'i', ", Payload::GetHolderItem,
                    [](Builder& b, uint8_t e) { return Inv::CreateGetHolderItemResponse(b, 0, e).Union(); }};
const Kind kGetItems{"Inventory.GetItems('h', 10, nil, ", Payload::GetHolderItems,
                     [](Builder& b, uint8_t e) { return Inv::CreateGetHolderItemsResponse(b, 0, e).Union(); }};
const Kind kCommit{"Inventory.CommitTransaction(InventoryTransaction.new(), ", Payload::CommitTransaction,
                   [](Builder& b, uint8_t e) { return Inv::CreateCommitTransactionResponse(b, 0, e).Union(); }};
const Kind kRollback{"Inventory.RollbackTransaction('tx', ", Payload::RollbackTransaction,
                     [](Builder& b, uint8_t e) { return Inv::CreateRollbackTransactionResponse(b, 0, e).Union(); }};

// The same byte means different things to different requests.
TEST(InventoryService, EachRequestMapsTheErrorByteItsOwnWay)
{
    struct Case
    {
        const Kind& kind;
        uint8_t byte;
        uint32_t error;
    };
    // byte is the raw error on the wire, and error is the number the script receives. The highest
    // byte tried for each kind maps to 13, so byte 5 gives 13 for GetItem but 4 for GetItems.
    const Case cases[] = {
        {kGetItem, 0, 0},   {kGetItem, 1, 1},   {kGetItem, 2, 2},    {kGetItem, 3, 3},   {kGetItem, 4, 4},
        {kGetItem, 5, 13},  {kGetItem, 200, 13}, {kGetItems, 3, 6},  {kGetItems, 4, 7}, {kGetItems, 5, 4},
        {kGetItems, 6, 13}, {kCommit, 3, 9},    {kCommit, 4, 10},    {kCommit, 5, 11},   {kCommit, 6, 3},
        {kCommit, 7, 4},    {kCommit, 8, 5},    {kCommit, 9, 13},    {kRollback, 2, 2},  {kRollback, 3, 12},
        {kRollback, 4, 9},  {kRollback, 5, 13},
    };
    RequestWorld world;
    for (const Case& c : cases)
    {
        uint64_t id = world.Ask(Call(c.kind.ask));
        // The answer is built under the asked request's id, so the kRecord callback runs and
        // hub.err holds the mapped error.
        world.Answer(HandAnswer(id, c.kind.type, [&](Builder& b) { return c.kind.respond(b, c.byte); }));
        EXPECT_EQ(world.host.Number("hub.err"), c.error) << c.kind.ask << int(c.byte);
        // Whatever the error, no value reaches the script. Either the callback got the error alone
        // (rollback), or its first value is nil.
        EXPECT_TRUE(world.Holds("hub.n == 1 or hub.first == nil")) << c.kind.ask << int(c.byte);
    }
}

// Four requests are left unanswered and all end on a single TimeOut. Each callback receives nil
// for each of its values, followed by the error.
TEST(InventoryService, UnansweredRequestsTimeOutOnceWithTimeout)
{
    RequestWorld world;
    uint64_t item = world.Ask("Inventory.GetItem('h', 'i', function(...) hub.item = table.pack(...) "
                              "hub.itemCalls = (hub.itemCalls or 0) + 1 end)");
    world.Ask("Inventory.GetItems('h', 10, nil, function(...) hub.items = table.pack(...) end)");
    world.Ask("Inventory.CommitTransaction(InventoryTransaction.new(), "
              "function(...) hub.commit = table.pack(...) end)");
    world.Ask("Inventory.RollbackTransaction('tx', function(...) hub.rollback = table.pack(...) end)");
    world.TimeOut();
    EXPECT_TRUE(world.Holds("hub.item.n == 2 and hub.item[1] == nil and hub.item[2] == InventoryError.Timeout"));
    // GetItems passes items and a cursor, so its error comes third. Rollback has no result and
    // passes the error alone. Where GetItem is compared with InventoryError.Timeout, the others
    // are compared with 14.
    EXPECT_TRUE(world.Holds("hub.items.n == 3 and hub.items[1] == nil and hub.items[2] == nil and hub.items[3] == 14"));
    EXPECT_TRUE(world.Holds("hub.commit.n == 2 and hub.commit[1] == nil and hub.commit[2] == 14"));
    EXPECT_TRUE(world.Holds("hub.rollback.n == 1 and hub.rollback[1] == 14"));

    // The answer that comes too late finds nothing waiting.
    world.Answer(HandAnswer(item, Payload::GetHolderItem, [](Builder& b) {
        return Inv::CreateGetHolderItemResponse(b).Union();
    }));
    // The time-out already settled this id, so the late answer calls nothing and the counter stays
    // at one.
    EXPECT_TRUE(world.Holds("hub.itemCalls == 1"));
}

TEST(InventoryService, HostileAnswersGiveTimeoutOrNothingButNeverAFault)
{
    struct Case
    {
        const char* what;
        const Kind& kind;
        std::function<flatbuffers::Offset<void>(Builder&)> payload;
        std::optional<Payload> type; // none: the request's own
        const char* expected;
    };
    // Yields a null offset, so the response names a payload type but carries no table.
    auto none = [](Builder&) { return flatbuffers::Offset<void>(); };
    // A wrong payload type or a missing table ends in error 14 with nil values. A correctly typed
    // answer that lacks inner parts gives error 0 with nil or empty values.
    const Case cases[] = {
        {"another kind's table", kGetItem,
         [](Builder& b) { return Inv::CreateGetHolderItemsResponse(b).Union(); }, Payload::GetHolderItems,
         "hub.n == 2 and hub.first == nil and hub.err == 14"},
        {"the type without its table", kGetItem, none, std::nullopt, "hub.first == nil and hub.err == 14"},
        {"no payload at all", kGetItems, none, Payload::NONE, "hub.n == 3 and hub.err == 14"},
        {"a result without its item", kGetItem,
         [](Builder& b) { return Inv::CreateGetHolderItemResponse(b, Inv::CreateGetHolderItemResult(b)).Union(); },
         std::nullopt, "hub.n == 2 and hub.first == nil and hub.err == 0"},
        {"a page without its items", kGetItems,
         [](Builder& b) {
             // The cursor string is created before the result table, because a FlatBuffers builder
             // cannot start a string while a table is being built.
             auto cursor = b.CreateString("z");
             return Inv::CreateGetHolderItemsResponse(b, Inv::CreateGetHolderItemsResult(b, 0, cursor)).Union();
         },
         std::nullopt, "type(hub.first) == 'table' and #hub.first == 0 and hub.second == 'z' and hub.err == 0"},
        {"an answer without a result", kGetItems,
         [](Builder& b) { return Inv::CreateGetHolderItemsResponse(b).Union(); }, std::nullopt,
         "hub.first == nil and hub.second == nil and hub.err == 0"},
        {"a commit without its id", kCommit,
         [](Builder& b) {
             return Inv::CreateCommitTransactionResponse(b, Inv::CreateCommitTransactionResult(b)).Union();
         },
         std::nullopt, "hub.n == 2 and hub.first == nil and hub.err == 0"},
    };
    RequestWorld world;
    for (const Case& c : cases)
    {
        // Resetting the counter lets each case check that its callback ran exactly once.
        world.host.Run("hub.calls = 0");
        uint64_t id = world.Ask(Call(c.kind.ask));
        // When a case names no type of its own, the answer carries the type of the request it
        // answers.
        world.Answer(HandAnswer(id, c.type.value_or(c.kind.type), c.payload));
        EXPECT_TRUE(world.Holds(std::string("hub.calls == 1 and ") + c.expected)) << c.what;
    }

    // An answer under an id nobody waits for is dropped; the waiting request stays.
    uint64_t id = world.Ask(Call(kGetItem.ask));
    world.host.Run("hub.calls = 0");
    world.Answer(HandAnswer(id + 100, Payload::GetHolderItem, [](Builder& b) {
        return Inv::CreateGetHolderItemResponse(b).Union();
    }));
    EXPECT_TRUE(world.Holds("hub.calls == 0"));
    world.Answer(HandAnswer(id, Payload::GetHolderItem, [](Builder& b) {
        return Inv::CreateGetHolderItemResponse(b, 0, 4).Union();
    }));
    // The real answer still finds its request. Byte 4 maps to InvalidHolderId for GetItem,
    // matching the {kGetItem, 4, 4} case above.
    EXPECT_TRUE(world.Holds("hub.calls == 1 and hub.err == InventoryError.InvalidHolderId"));
}

TEST(InventoryService, ItemsShowTheNumbersAsSent)
{
    RequestWorld world;
    uint64_t id = world.Ask("Inventory.GetItem('h', 'i', function(item) hub.item = item end)");
    world.Answer(HandAnswer(id, Payload::GetHolderItem, [](Builder& b) {
        std::vector<flatbuffers::Offset<Inv::InventoryReservationTable>> reservations = {
            Inv::CreateInventoryReservationTable(b, 4000000000u, b.CreateString("market")),
            Inv::CreateInventoryReservationTable(b, 1),
        };
        // The fields in order are: id, holder left as 0, amount 2^63, available 7, created 1500,
        // updated 4000 and the reservations.
        auto item = Inv::CreateInventoryItemTable(b, b.CreateString("i"), 0, uint64_t(1) << 63, 7, 1500, 4000,
                                                  b.CreateVector(reservations));
        return Inv::CreateGetHolderItemResponse(b, Inv::CreateGetHolderItemResult(b, item)).Union();
    }));
    // 2^63 reaches the script exactly, since a double holds that power of two. The times arrive
    // divided by 1000, so 1500 reads as 1.5.
    EXPECT_TRUE(world.Holds("hub.item.amount == 2^63 and hub.item.available == 7"));
    EXPECT_TRUE(world.Holds("hub.item.createdAt == 1.5 and hub.item.updatedAt == 4"));
    // A string field the answer leaves out reads as the empty string, not nil, here and in the
    // second reservation.
    EXPECT_TRUE(world.Holds("hub.item.holderId == ''"));
    EXPECT_TRUE(world.Holds("hub.item.reservations[1].amount == 4000000000 and "
                            "hub.item.reservations[1].reservedFor == 'market' and "
                            "hub.item.reservations[2].reservedFor == ''"));
    // Each read is a new table holding the same objects.
    EXPECT_TRUE(world.Holds("hub.item.reservations ~= hub.item.reservations and "
                            "rawequal(hub.item.reservations[2], hub.item.reservations[2])"));
}

} // namespace
} // namespace Quorvale::Test
