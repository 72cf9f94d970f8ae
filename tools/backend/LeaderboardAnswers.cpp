// The stand-in back end's leaderboards: entries by leaderboard and entry id, ranked by
// score (highest first, then by entry id), read in pages from a rank.
#include "tools/backend/LeaderboardAnswers.h"

#include "tools/backend/AnswerSupport.h"

#include "server/rpc/LeaderboardErrors.h"

#include <algorithm>
#include <map>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace Quorvale::Tools::BackEnd {
namespace {

namespace leaderboard = Wire::rpc::leaderboard;
namespace RPC = Server::RPC;

// The back end's own error codes.
constexpr uint8_t kInvalidId = 3;
// Every refusal in this file uses one of these three bytes, and which LeaderboardError a script
// sees for a byte depends on the map of the request being refused.
constexpr uint8_t kInvalidEntryId = 4;
constexpr uint8_t kInvalidEntryName = 5;

// The refusal of a request with the error byte: why, then the LeaderboardError a script
// reads for the byte through the request's map.
template <class Response>
Reply Refuse(const Wire::RpcRequestEnvelope& request, uint8_t error, std::span<const uint16_t> map,
             const std::string& why)
{
    // The summary reads "refused: ", then the reason, then the mapped name, and the response
    // carries only the byte.
    return ErrorReply<Response>(request, error,
                                "refused: " + why + ": " +
                                    ScriptError(error, map, RPC::kLeaderboardOtherError, RPC::kLeaderboardErrorNames));
}

// The id is repeated inside the entry so that a copy placed in a ranked vector still knows which
// entry it is.
struct Entry
{
    std::string id;
    std::string name;
    double score = 0;
};

struct LeaderboardStore : Store
{
    // Keyed by board id, then entry id; the inner map keeps entries in id order, which Ranked
    // relies on to break ties.
    std::map<std::string, std::map<std::string, Entry>> boards;

    // The board's entries in rank order.
    std::vector<Entry> Ranked(const std::string& board) const
    {
        std::vector<Entry> ranked;
        auto found = boards.find(board);
        if (found != boards.end())
            for (const auto& [id, entry] : found->second)
                ranked.push_back(entry);
        // stable_sort keeps the id order of equal scores: a at 5, b at 7 and c at 5 rank as b, a,
        // c.
        std::stable_sort(ranked.begin(), ranked.end(),
                         [](const Entry& a, const Entry& b) { return a.score > b.score; });
        return ranked;
    }

    // Ranks are 1-based, and 0 means the board or the entry is unknown; each call copies and sorts
    // the whole board.
    int32_t RankOf(const std::string& board, const std::string& id) const
    {
        std::vector<Entry> ranked = Ranked(board);
        for (size_t i = 0; i < ranked.size(); ++i)
            if (ranked[i].id == id)
                return int32_t(i + 1);
        return 0;
    }
};

// An answer without a result: only its error byte.
flatbuffers::Offset<leaderboard::LeaderboardEntryTable> EntryTable(flatbuffers::FlatBufferBuilder& builder,
                                                                  const Entry& entry, int32_t rank)
{
    // The Direct form writes the id and name strings into the builder along with the table.
    return leaderboard::CreateLeaderboardEntryTableDirect(builder, entry.id.c_str(), entry.score, rank,
                                                          entry.name.c_str());
}

// %g keeps 6 significant digits: 2.5 prints as 2.5, and 1234567 as 1.23457e+06.
std::string Score(double score)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%g", score);
    return text;
}

Reply AnswerModify(LeaderboardStore& store, const Wire::RpcRequestEnvelope& request)
{
    const auto* modify = RequestPayload<leaderboard::ModifyEntryRequest>(request);
    if (modify == nullptr)
        return NoRequestTable(request);
    std::string board = TextOf(modify->leaderboard_id());
    std::string id = TextOf(modify->entry_id());
    using Response = leaderboard::ModifyEntryResponse;
    const auto& errors = RPC::kModifyLeaderboardEntryErrors;
    // The board, the entry id and the name are checked in that order, so a request missing all
    // three is refused for the board.
    if (board.empty())
        return Refuse<Response>(request, kInvalidId, errors, "no leaderboard id");
    if (id.empty())
        return Refuse<Response>(request, kInvalidEntryId, errors, "no entry id");
    if (TextOf(modify->entry_name()).empty())
        return Refuse<Response>(request, kInvalidEntryName, errors, "no entry name");
    // operator[] creates the board and the entry when they are missing, with score 0, so adding 5
    // to a new entry leaves it at 5.
    Entry& entry = store.boards[board][id];
    entry.id = id;
    entry.name = TextOf(modify->entry_name());
    // A nonzero set replaces the score, and otherwise the score is added: 10 plus -3 gives 7. The
    // name is overwritten on every modify.
    entry.score = modify->set() != 0 ? modify->score() : entry.score + modify->score();
    int32_t rank = store.RankOf(board, id);
    flatbuffers::FlatBufferBuilder builder;
    auto result = leaderboard::CreateEntryResult(builder, EntryTable(builder, entry, rank));
    auto response = leaderboard::CreateModifyEntryResponse(builder, result);
    std::string summary = board + ": " + entry.name + " " + (modify->set() != 0 ? "set to " : "now at ") +
                          Score(entry.score) + ", rank " + std::to_string(rank);
    return Answer(builder, request.request_id(), response, summary);
}

Reply AnswerGetEntry(LeaderboardStore& store, const Wire::RpcRequestEnvelope& request)
{
    const auto* get = RequestPayload<leaderboard::GetEntryRequest>(request);
    if (get == nullptr)
        return NoRequestTable(request);
    std::string board = TextOf(get->leaderboard_id());
    std::string id = TextOf(get->entry_id());
    // An empty or unknown board id is refused as an invalid id, and an entry missing from a known
    // board as an invalid entry id.
    auto found = store.boards.find(board);
    using Response = leaderboard::GetEntryResponse;
    if (found == store.boards.end())
        return Refuse<Response>(request, kInvalidId, RPC::kLeaderboardEntryErrors, "no leaderboard '" + board + "'");
    auto entry = found->second.find(id);
    if (entry == found->second.end())
        return Refuse<Response>(request, kInvalidEntryId, RPC::kLeaderboardEntryErrors, "no entry '" + id + "'");
    flatbuffers::FlatBufferBuilder builder;
    auto result = leaderboard::CreateEntryResult(builder, EntryTable(builder, entry->second, store.RankOf(board, id)));
    auto response = leaderboard::CreateGetEntryResponse(builder, result);
    return Answer(builder, request.request_id(), response, board + ": entry " + id);
}

Reply AnswerGetEntries(LeaderboardStore& store, const Wire::RpcRequestEnvelope& request)
{
    const auto* get = RequestPayload<leaderboard::GetEntriesRequest>(request);
    if (get == nullptr)
        return NoRequestTable(request);
    std::string board = TextOf(get->leaderboard_id());
    // Only an empty board id is refused; an unknown board answers with an empty list.
    if (board.empty())
        return Refuse<leaderboard::GetEntriesResponse>(request, kInvalidId, RPC::kWholeLeaderboardErrors,
                                                       "no leaderboard id");
    std::vector<Entry> ranked = store.Ranked(board);
    flatbuffers::FlatBufferBuilder builder;
    std::vector<flatbuffers::Offset<leaderboard::LeaderboardEntryTable>> entries;
    // A start below 1 is read as 1. With five entries, start 4 and limit 10 give ranks 4 and 5,
    // and start 6 gives none.
    int64_t first = std::max<int64_t>(get->start(), 1);
    std::string summary = board + ":";
    // The page stops at the board's end or at the limit, whichever comes first, so a limit of 0
    // returns no entries.
    for (int64_t rank = first; rank <= int64_t(ranked.size()) && entries.size() < get->limit(); ++rank)
    {
        const Entry& entry = ranked[size_t(rank - 1)];
        entries.push_back(EntryTable(builder, entry, int32_t(rank)));
        summary += " " + std::to_string(rank) + ". " + entry.name + " " + Score(entry.score);
    }
    if (entries.empty())
        summary += " no entries";
    auto result = leaderboard::CreateEntriesResult(builder, builder.CreateVector(entries));
    auto response = leaderboard::CreateGetEntriesResponse(builder, result);
    return Answer(builder, request.request_id(), response, summary);
}

template <class Request, class Response>
Reply AnswerRemove(LeaderboardStore& store, const Wire::RpcRequestEnvelope& request)
{
    const auto* remove = RequestPayload<Request>(request);
    if (remove == nullptr)
        return NoRequestTable(request);
    std::string board = TextOf(remove->leaderboard_id());
    // A reset is a request on the whole board, a delete on one of its entries.
    constexpr bool reset = std::is_same_v<Request, leaderboard::ResetRequest>;
    // A delete and a reset report through different error maps, and the map is picked at compile
    // time from the request type.
    std::span<const uint16_t> errors = RPC::kLeaderboardEntryErrors;
    if constexpr (reset)
        errors = RPC::kWholeLeaderboardErrors;
    auto found = store.boards.find(board);
    // An unknown board is refused for a reset too, not only for a delete.
    if (found == store.boards.end())
        return Refuse<Response>(request, kInvalidId, errors, "no leaderboard '" + board + "'");
    if constexpr (reset)
    {
        // A reset drops the whole board, so later reads of it report an unknown board.
        store.boards.erase(found);
        return ErrorReply<Response>(request, 0, board + ": reset");
    }
    else
    {
        std::string id = TextOf(remove->entry_id());
        // Deleting the last entry leaves the board in place with no entries, so a later GetEntry
        // on it reports the entry, not the board, as missing.
        if (found->second.erase(id) == 0)
            return Refuse<Response>(request, kInvalidEntryId, errors, "no entry '" + id + "'");
        return ErrorReply<Response>(request, 0, board + ": deleted " + id);
    }
}

} // namespace

void InstallLeaderboards(StandInBackEnd& backEnd)
{
    using Type = Wire::RpcRequestPayload;
    // One store is shared by all five handlers, and the two removals are the same template built
    // for delete and for reset.
    auto& store = backEnd.GetStore<LeaderboardStore>();
    HandleWith(backEnd, Type::ModifyLeaderboardEntry, store, AnswerModify);
    HandleWith(backEnd, Type::GetLeaderboardEntry, store, AnswerGetEntry);
    HandleWith(backEnd, Type::GetLeaderboardEntries, store, AnswerGetEntries);
    HandleWith(backEnd, Type::DeleteLeaderboardEntry, store,
               AnswerRemove<leaderboard::DeleteEntryRequest, leaderboard::DeleteEntryResponse>);
    HandleWith(backEnd, Type::ResetLeaderboard, store,
               AnswerRemove<leaderboard::ResetRequest, leaderboard::ResetResponse>);
}

} // namespace Quorvale::Tools::BackEnd
