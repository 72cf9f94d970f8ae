// The leaderboard service against the stand-in back end: scores set and added, entries
// read one at a time and in pages, deleted and reset; its argument checks and the errors
// of hostile or missing answers.
#include "server/rpc/ServiceSupport.h"
#include "tests/server/rpc/ServiceWorld.h"

#include <gtest/gtest.h>

#include <functional>

namespace Quorvale::Test {
namespace {

namespace leaderboard = Wire::rpc::leaderboard;

// Adds one player with user id u1 and no role before any script runs. It also defines
// hub.keep(name), which returns a callback that stores all its arguments as the array hub[name],
// so a test reads the callback's first argument as hub[name][1] and its error as hub[name][2].
struct BoardWorld : LinkedWorld
{
    BoardWorld()
    {
        host.Push(JoinWithRole(1, "u1", {}, 0));
        // One link step lets the server handle the join, so game.players[1] exists for the scripts
        // below.
        link.Step();
        EXPECT_TRUE(Run("function hub.keep(name) return function(...) hub[name] = {...} end end"));
    }
};

TEST(Leaderboard, ScoresAreSetAddedAndReadInRankOrder)
{
    BoardWorld world;
    ASSERT_TRUE(world.Run(R"(
        Leaderboard.SetScore('waves', 'a', 'Ann', 5, hub.keep('set'))
        Leaderboard.SetScoreForPlayer('waves', game.players[1], 7, hub.keep('player'))
        Leaderboard.IncrementScore('waves', 'a', 'Ann', 4, hub.keep('added'))
    )"));
    // The last request is the increment. Its score carries the amount 4, not the total, and its
    // set field is left unwritten, which tells it apart from SetScore.
    const auto* modify = world.LastSent<leaderboard::ModifyEntryRequest>();
    ASSERT_NE(modify, nullptr);
    EXPECT_EQ(SentText(modify->entry_name()), "Ann");
    EXPECT_EQ(modify->score(), 4);
    EXPECT_FALSE(HasField(modify, leaderboard::ModifyEntryRequest::VT_SET));
    // Request 1 is the test's second request, from SetScoreForPlayer. The player's user id and
    // join name fill id and name, and set is written as 1.
    const auto* player = Tools::BackEnd::RequestPayload<leaderboard::ModifyEntryRequest>(*world.link.Request(1));
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(SentText(player->entry_id()), "u1");
    EXPECT_EQ(SentText(player->entry_name()), "name of u1");
    EXPECT_EQ(player->set(), 1);
    world.Settle();
    // Each answer reports the entry's rank at that moment: 5 alone ranks 1, 7 beats 5 and ranks 1,
    // and 9 beats 7 and ranks 1 again, so higher scores rank first.
    EXPECT_TRUE(world.Holds("hub.set[2] == 0 and hub.set[1].id == 'a' and hub.set[1].score == 5 and hub.set[1].rank == 1"));
    EXPECT_TRUE(world.Holds("hub.player[1].rank == 1 and hub.player[1].name == 'name of u1'"));
    EXPECT_TRUE(world.Holds("hub.added[1].score == 9 and hub.added[1].rank == 1 and hub.added[1].name == 'Ann'"));

    // Start 1 and limit 100 reach the wire as unwritten fields, while start 2 and limit 10 below
    // are written.
    ASSERT_TRUE(world.Run("Leaderboard.GetEntries('waves', 1, 100, hub.keep('all'))"));
    const auto* entries = world.LastSent<leaderboard::GetEntriesRequest>();
    ASSERT_NE(entries, nullptr);
    EXPECT_FALSE(HasField(entries, leaderboard::GetEntriesRequest::VT_START));
    EXPECT_FALSE(HasField(entries, leaderboard::GetEntriesRequest::VT_LIMIT));
    ASSERT_TRUE(world.Run("Leaderboard.GetEntries('waves', 2, 10, hub.keep('second'))"));
    entries = world.LastSent<leaderboard::GetEntriesRequest>();
    EXPECT_EQ(entries->start(), 2);
    EXPECT_EQ(entries->limit(), 10);
    world.Settle();
    // The whole board is Ann at 9, then u1 at 7; starting at 2 leaves only u1, whose rank is 2.
    EXPECT_TRUE(world.Holds("hub.all[2] == 0 and #hub.all[1] == 2 and hub.all[1][1].id == 'a' and hub.all[1][2].id == 'u1'"));
    EXPECT_TRUE(world.Holds("#hub.second[1] == 1 and hub.second[1][1].rank == 2"));

    // All six calls run in order before one settle, so the read of 'a' comes after its delete, and
    // the second Reset hits a board already reset.
    ASSERT_TRUE(world.Run(R"(
        Leaderboard.GetEntryForPlayer('waves', game.players[1], hub.keep('mine'))
        Leaderboard.DeleteEntry('waves', 'a', hub.keep('deleted'))
        Leaderboard.GetEntry('waves', 'a', hub.keep('gone'))
        Leaderboard.DeleteEntryForPlayer('waves', game.players[1], hub.keep('deletedMine'))
        Leaderboard.Reset('waves', hub.keep('reset'))
        Leaderboard.Reset('waves', hub.keep('resetAgain'))
    )"));
    world.Settle();
    EXPECT_TRUE(world.Holds("hub.mine[1].score == 7 and hub.mine[2] == 0"));
    EXPECT_TRUE(world.Holds("hub.deleted[1] == 0 and hub.deletedMine[1] == 0 and hub.reset[1] == 0"));
    // A missing entry gives nil with InvalidEntryID, while the deletes and the first reset answer
    // with error 0.
    EXPECT_TRUE(world.Holds("hub.gone[1] == nil and hub.gone[2] == LeaderboardError.InvalidEntryID"));
    EXPECT_TRUE(world.Holds("hub.resetAgain[1] == LeaderboardError.InvalidID"));
}

TEST(Leaderboard, ArgumentsAreCheckedBeforeTheServerAndSendNothing)
{
    // Each call fails in the script with the error text shown, and no request goes out. A limit
    // must be a whole number from 1 to 65535, so 70000, 0 and 0.5 are all refused.
    const RefusedCall calls[] = {
        {"Leaderboard.GetEntry('waves', 'a')", "function expected"},
        {"Leaderboard.SetScore('waves', 'a', 'Ann', 'x', function() end)", "number expected"},
        {"Leaderboard.SetScoreForPlayer('waves', 'u1', 1, function() end)", "expected 'Player'"},
        {"Leaderboard.GetEntries('waves', 1, 70000, function() end)", "1 to 65535"},
        {"Leaderboard.GetEntries('waves', 1, 0, function() end)", "1 to 65535"},
        {"Leaderboard.GetEntries('waves', 1, 0.5, function() end)", "1 to 65535"},
        {"Leaderboard.Reset(nil, function() end)", "string expected"},
    };
    ExpectRefused<BoardWorld>(calls);
}

// An answered call keeps no reference to its callback.
TEST(Leaderboard, AnsweredCallbacksAreReleased)
{
    BoardWorld world;
    // One world serves all six calls in turn, covering entry, delete, modify, list, reset and
    // player-increment answers; a failing check names its call.
    for (const char* call :
         {"Leaderboard.GetEntry('b', 'e', cb)", "Leaderboard.DeleteEntry('b', 'e', cb)",
          "Leaderboard.SetScore('b', 'x', 'X', 1, cb)", "Leaderboard.GetEntries('b', 1, 10, cb)",
          "Leaderboard.Reset('b', cb)", "Leaderboard.IncrementScoreForPlayer('b', game.players[1], 1, cb)"})
        EXPECT_TRUE(CallbackReleasedAfter(world, call)) << call;
}

TEST(Leaderboard, ErrorsAndHostileAnswersReachTheCallback)
{
    const char* entries = "Leaderboard.GetEntries('b', 1, 5, function(list, e) hub.result = {list, e} end)";
    const char* entry = "Leaderboard.GetEntry('b', 'x', function(found, e) hub.result = {found, e} end)";
    const char* modify = "Leaderboard.SetScore('b', 'x', 'X', 1, function(found, e) hub.result = {found, e} end)";
    // A well-formed entry whose rank is -1. Read back as an unsigned 32-bit rank it becomes 2^32 -
    // 1 = 4294967295, while the score 2.5 passes unchanged.
    auto negativeRank = [](uint64_t id) {
        flatbuffers::FlatBufferBuilder builder;
        auto result = leaderboard::CreateEntryResult(
            builder, leaderboard::CreateLeaderboardEntryTableDirect(builder, "x", 2.5, -1, "X"));
        return Tools::BackEnd::ResponseEnvelope(builder, id, leaderboard::CreateGetEntryResponse(builder, result));
    };
    // The same error byte maps by response kind: 4 is InvalidEntryID for a single entry but
    // InternalError for a list, and 5 is InternalError for an entry but InvalidEntryName for a
    // modify. A missing result gives an empty answer with error 0, and an answer of another kind
    // gives InternalError. A null answer lets the request time out, which a list reports as
    // InternalError and an entry as 1.
    const AnswerCase cases[] = {
        {"entries code 4", entries, [](uint64_t id) { return ErrorAnswer<leaderboard::GetEntriesResponse>(id, 4); },
         "#hub.result[1] == 0 and hub.result[2] == LeaderboardError.InternalError"},
        {"entry code 4", entry, [](uint64_t id) { return ErrorAnswer<leaderboard::GetEntryResponse>(id, 4); },
         "hub.result[1] == nil and hub.result[2] == LeaderboardError.InvalidEntryID"},
        {"entry code 5", entry, [](uint64_t id) { return ErrorAnswer<leaderboard::GetEntryResponse>(id, 5); },
         "hub.result[2] == LeaderboardError.InternalError"},
        {"modify code 5", modify, [](uint64_t id) { return ErrorAnswer<leaderboard::ModifyEntryResponse>(id, 5); },
         "hub.result[1] == nil and hub.result[2] == LeaderboardError.InvalidEntryName"},
        {"entry without result", entry,
         [](uint64_t id) { return ErrorAnswer<leaderboard::GetEntryResponse>(id, 0); },
         "hub.result[1] == nil and hub.result[2] == 0"},
        {"modify result without its entry", modify,
         [](uint64_t id) {
             // A modify response whose result holds no entry table, built by hand because
             // ErrorAnswer writes only the error byte.
             return HandAnswer(id, Wire::RpcResponsePayload::ModifyLeaderboardEntry, [](auto& b) {
                 return leaderboard::CreateModifyEntryResponse(b, leaderboard::CreateEntryResult(b)).Union();
             });
         },
         "hub.result[1] == nil and hub.result[2] == 0"},
        {"entries without result", entries,
         [](uint64_t id) { return ErrorAnswer<leaderboard::GetEntriesResponse>(id, 0); },
         "#hub.result[1] == 0 and hub.result[2] == 0"},
        {"entries result without its vector", entries,
         [](uint64_t id) {
             // A list response with a result but no entries vector, which must read as an empty
             // list.
             return HandAnswer(id, Wire::RpcResponsePayload::GetLeaderboardEntries, [](auto& b) {
                 return leaderboard::CreateGetEntriesResponse(b, leaderboard::CreateEntriesResult(b)).Union();
             });
         },
         "#hub.result[1] == 0 and hub.result[2] == 0"},
        {"entry of another kind", entry,
         [](uint64_t id) { return AnswerOfType(id, Wire::RpcResponsePayload::GetLeaderboardEntries); },
         "hub.result[1] == nil and hub.result[2] == LeaderboardError.InternalError"},
        {"entry rank -1", entry, negativeRank,
         "hub.result[2] == 0 and hub.result[1].rank == 4294967295 and hub.result[1].score == 2.5"},
        {"entries timed out", entries, nullptr, "#hub.result[1] == 0 and hub.result[2] == LeaderboardError.InternalError"},
        {"entry timed out", entry, nullptr, "hub.result[1] == nil and hub.result[2] == 1"},
    };
    // Each case runs in a fresh UnansweredWorld with its own stopped clock.
    ExpectAnswers(cases);
}

} // namespace
} // namespace Quorvale::Test
