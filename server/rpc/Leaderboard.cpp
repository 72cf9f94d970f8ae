// The leaderboard service: its static functions, the entry records and the handlers that
// turn answers into entries.
#include "server/rpc/Leaderboard.h"

#include "game/core/Game.h"
#include "game/core/ObjectChecks.h"
#include "game/network/Player.h"
#include "script/Type.h"
#include "script/VM.h"
#include "server/rpc/EnumTable.h"
#include "server/rpc/ServiceSupport.h"
#include "server/rpc/ServiceHost.h"

#include <lualib.h>

#include <utility>

namespace Quorvale::Server {
namespace {

// The arguments are all checked before the world-server check, the callback last; its
// owner, a fact of the world's behaviours, after it. Its reference is taken once nothing
// can raise any more.
void Send(lua_State* L, int callbackIndex, std::unique_ptr<RPC::BaseRequest> request)
{
    // Only the callback's type is checked here; its reference is taken two lines later, after the
    // host lookup.
    RPC::RequireCallback(L, callbackIndex);
    // The result is unused and the call is made for its check. Because it sits before
    // CheckCallback, a failure here leaves no callback reference behind.
    RPC::ServiceHost::Of(L);
    RPC::ScriptCallback callback = RPC::CheckCallback(L, callbackIndex);
    RPC::SendRequest(L, callback, std::move(request));
}

// The id and display name of a player's user. For a modify, the id becomes the entry id and the
// name the entry name.
struct PlayerUser
{
    std::string id;
    std::string name;
};

// Raises through CheckPlayer when the argument is not a player. A player with no user gives an
// empty id and name rather than an error, and the request is still sent with them.
PlayerUser CheckPlayerUser(lua_State* L, int index)
{
    std::shared_ptr<Player> player = CheckPlayer(L, index);
    if (!player->GetUser())
        return {};
    return {player->GetUser()->GetId(), player->GetUser()->GetName()};
}

// A delete answer carries no value, so its handler hands the callback the error alone.
void SendDeleteEntry(lua_State* L, int callbackIndex, std::string leaderboardId, std::string entryId)
{
    Send(L, callbackIndex,
         std::make_unique<RPC::DeleteLeaderboardEntryRequest>(
             Leaderboard::HandleEmptyResponse<RPC::DeleteLeaderboardEntryResponse>, std::move(leaderboardId),
             std::move(entryId)));
}

void SendGetEntry(lua_State* L, int callbackIndex, std::string leaderboardId, std::string entryId)
{
    Send(L, callbackIndex,
         std::make_unique<RPC::GetLeaderboardEntryRequest>(
             Leaderboard::HandleEntryResponse<RPC::GetLeaderboardEntryResponse>, std::move(leaderboardId),
             std::move(entryId)));
}

// set is true for SetScore and false for IncrementScore, and it reaches the wire as 1 or 0. The
// entry's id and name are both sent.
void SendModifyEntry(lua_State* L, int callbackIndex, std::string leaderboardId, PlayerUser entry, double score,
                     bool set)
{
    Send(L, callbackIndex,
         std::make_unique<RPC::ModifyLeaderboardEntryRequest>(
             Leaderboard::HandleEntryResponse<RPC::ModifyLeaderboardEntryResponse>, std::move(leaderboardId),
             std::move(entry.id), std::move(entry.name), score, set));
}

// Script form (leaderboardId, entryId, callback). Nothing is returned directly; the answer arrives
// through the callback.
int DeleteEntry(lua_State* L)
{
    std::string leaderboardId = RPC::CheckText(L, 1);
    std::string entryId = RPC::CheckText(L, 2);
    SendDeleteEntry(L, 3, std::move(leaderboardId), std::move(entryId));
    return 0;
}

// Script form (leaderboardId, player, callback). The entry id is the player's user id, which is
// empty for a player with no user.
int DeleteEntryForPlayer(lua_State* L)
{
    std::string leaderboardId = RPC::CheckText(L, 1);
    SendDeleteEntry(L, 3, std::move(leaderboardId), CheckPlayerUser(L, 2).id);
    return 0;
}

int GetEntry(lua_State* L)
{
    std::string leaderboardId = RPC::CheckText(L, 1);
    std::string entryId = RPC::CheckText(L, 2);
    SendGetEntry(L, 3, std::move(leaderboardId), std::move(entryId));
    return 0;
}

int GetEntryForPlayer(lua_State* L)
{
    std::string leaderboardId = RPC::CheckText(L, 1);
    SendGetEntry(L, 3, std::move(leaderboardId), CheckPlayerUser(L, 2).id);
    return 0;
}

// Script form (leaderboardId, entryId, entryName, score, callback). The player form puts one
// player where the two texts are, so its callback moves from 5 to 4.
int ModifyEntry(lua_State* L, bool set)
{
    std::string leaderboardId = RPC::CheckText(L, 1);
    // Elements of a braced list are evaluated left to right, so the id at 2 is checked before the
    // name at 3. An error therefore names the first bad argument.
    PlayerUser entry{RPC::CheckText(L, 2), RPC::CheckText(L, 3)};
    double score = luaL_checknumber(L, 4);
    SendModifyEntry(L, 5, std::move(leaderboardId), std::move(entry), score, set);
    return 0;
}

int ModifyEntryForPlayer(lua_State* L, bool set)
{
    std::string leaderboardId = RPC::CheckText(L, 1);
    // The player's user name at the time of the call is sent as the entry name.
    PlayerUser entry = CheckPlayerUser(L, 2);
    double score = luaL_checknumber(L, 3);
    SendModifyEntry(L, 4, std::move(leaderboardId), std::move(entry), score, set);
    return 0;
}

int IncrementScore(lua_State* L)
{
    return ModifyEntry(L, false);
}

int SetScore(lua_State* L)
{
    return ModifyEntry(L, true);
}

int IncrementScoreForPlayer(lua_State* L)
{
    return ModifyEntryForPlayer(L, false);
}

int SetScoreForPlayer(lua_State* L)
{
    return ModifyEntryForPlayer(L, true);
}

int GetEntries(lua_State* L)
{
    std::string leaderboardId = RPC::CheckText(L, 1);
    // start only has to fit the int32_t wire field. limit is checked separately to the range
    // stated on the request class.
    auto start = RPC::CheckWireInteger<int32_t>(L, 2);
    int32_t limit = RPC::CheckUnsignedLimit(L, 3);
    Send(L, 4,
         std::make_unique<RPC::GetLeaderboardEntriesRequest>(Leaderboard::HandleGetEntriesResponse,
                                                             std::move(leaderboardId), start, limit));
    return 0;
}

int Reset(lua_State* L)
{
    std::string leaderboardId = RPC::CheckText(L, 1);
    Send(L, 2,
         std::make_unique<RPC::ResetLeaderboardRequest>(Leaderboard::HandleEmptyResponse<RPC::ResetLeaderboardResponse>,
                                                        std::move(leaderboardId)));
    return 0;
}

// The static functions of the script type Leaderboard; the null pair ends the list.
const TypeMember leaderboardStatics[] = {
    {"DeleteEntry", DeleteEntry},
    {"GetEntry", GetEntry},
    {"GetEntries", GetEntries},
    {"IncrementScore", IncrementScore},
    {"SetScore", SetScore},
    {"Reset", Reset},
    {"DeleteEntryForPlayer", DeleteEntryForPlayer},
    {"GetEntryForPlayer", GetEntryForPlayer},
    {"IncrementScoreForPlayer", IncrementScoreForPlayer},
    {"SetScoreForPlayer", SetScoreForPlayer},
    {nullptr, nullptr},
};

int GetId(lua_State* L)
{
    return RPC::PushText(L, CheckLeaderboardEntry(L, 1)->id);
}

int GetScore(lua_State* L)
{
    lua_pushnumber(L, CheckLeaderboardEntry(L, 1)->score);
    return 1;
}

int GetRank(lua_State* L)
{
    // Converted through uint32_t, so the int32_t rank reads as unsigned. A rank of 3 reads as 3,
    // and a rank of -1 as 4294967295.
    lua_pushnumber(L, double(uint32_t(CheckLeaderboardEntry(L, 1)->rank)));
    return 1;
}

int GetName(lua_State* L)
{
    return RPC::PushText(L, CheckLeaderboardEntry(L, 1)->name);
}

// Read-only properties of an entry. There are no setters, so a script cannot change an entry it
// holds.
const TypeMember entryGetters[] = {
    {"id", GetId},
    {"score", GetScore},
    {"rank", GetRank},
    {"name", GetName},
    {nullptr, nullptr},
};

// ErrorOf returns this when there is no answer at all; kLeaderboardMissingResponse is
// InternalError.
constexpr uint16_t kMissing = RPC::kLeaderboardMissingResponse;

} // namespace

const TypeName LeaderboardEntry::typeName("LeaderboardEntry");

// Every field is copied out of the wire table, so the entry keeps no reference to the answer's
// buffer.
LeaderboardEntry::LeaderboardEntry(std::shared_ptr<Lua::Environment> environment,
                                   const Wire::rpc::leaderboard::LeaderboardEntryTable& table)
    : Object(std::move(environment), typeName, nullptr, 0)
    , id(RPC::TextOf(table.id()))
    , score(table.score())
    , rank(table.rank())
    , name(RPC::TextOf(table.name()))
{
}

// Raises a script error unless the value at index is a LeaderboardEntry. Each getter applies it to
// its self argument at 1.
std::shared_ptr<LeaderboardEntry> CheckLeaderboardEntry(lua_State* L, int index)
{
    return CheckObjectOf<LeaderboardEntry>(L, index);
}

void LeaderboardEntry::Register(lua_State* L)
{
    RPC::RegisterObjectType(L, typeName, entryGetters);
}

void Leaderboard::Register(lua_State* L)
{
    // The LeaderboardError global is registered from the names in LeaderboardErrors before the
    // type whose answers report it.
    RPC::RegisterTwoWayEnum(L, RPC::kLeaderboardErrorEnum, RPC::kLeaderboardErrorNames);
    RPC::RegisterServiceType(L, "Leaderboard", leaderboardStatics);
}

template <class Resp>
void Leaderboard::HandleEmptyResponse(lua_State* L, uint64_t requestId, std::unique_ptr<Resp> response)
{
    // Nothing is pushed here, so the count of 1 covers only the error, and the callback receives
    // (error).
    RPC::ResolveWithError(L, requestId, RPC::ErrorOf(response, kMissing), 1);
}

// (entry or nil, error): nil for a failure, and for a success without its entry.
template <class Resp>
void Leaderboard::HandleEntryResponse(lua_State* L, uint64_t requestId, std::unique_ptr<Resp> response)
{
    // Makes room for the entry (or nil) and the error.
    lua_checkstack(L, 2);
    uint16_t error = RPC::ErrorOf(response, kMissing);
    const auto* result = RPC::ResultOf(response, error);
    const auto* entry = result != nullptr ? result->entry() : nullptr;
    if (entry != nullptr)
        std::make_shared<LeaderboardEntry>(GetCurrentEnvironment(L), *entry)->Push(L, false);
    else
        lua_pushnil(L);
    // 2 counts the entry or nil pushed above, plus the error.
    RPC::ResolveWithError(L, requestId, error, 2);
}

// (array of entries, error): the array is empty for a failure and for a success without
// its entries.
void Leaderboard::HandleGetEntriesResponse(lua_State* L, uint64_t requestId,
                                           std::unique_ptr<RPC::GetLeaderboardEntriesResponse> response)
{
    uint16_t error = RPC::ErrorOf(response, kMissing);
    const auto* result = RPC::ResultOf(response, error);
    if (result != nullptr)
    {
        // The environment is read once and shared by every entry the lambda wraps.
        std::shared_ptr<Lua::Environment> environment = GetCurrentEnvironment(L);
        RPC::PushObjectArray(L, result->entries(), [&](const Wire::rpc::leaderboard::LeaderboardEntryTable& entry) {
            return std::make_shared<LeaderboardEntry>(environment, entry);
        });
    }
    else
    {
        lua_checkstack(L, 2);
        // An empty table rather than nil, so a script can iterate the first result without testing
        // it.
        lua_createtable(L, 0, 0);
    }
    RPC::ResolveWithError(L, requestId, error, 2);
}

namespace RPC {

GetLeaderboardEntriesRequest::GetLeaderboardEntriesRequest(Callback handler, std::string board, int32_t first,
                                                           int32_t count)
    : Request(std::move(handler))
    , leaderboardId(std::move(board))
    , start(first)
    , limit(count)
{
}

flatbuffers::Offset<void> GetLeaderboardEntriesRequest::Build(flatbuffers::FlatBufferBuilder& builder)
{
    auto idOffset = builder.CreateString(leaderboardId);
    // limit was checked to 1..65535 before the request was built, so the uint16_t cast keeps its
    // value; 65535 stays 65535.
    return leaderboard::CreateGetEntriesRequest(builder, idOffset, start, uint16_t(limit)).Union();
}

ModifyLeaderboardEntryRequest::ModifyLeaderboardEntryRequest(Callback handler, std::string board, std::string entry,
                                                             std::string entryNameText, double entryScore,
                                                             bool setScore)
    : Request(std::move(handler))
    , leaderboardId(std::move(board))
    , entryId(std::move(entry))
    , entryName(std::move(entryNameText))
    , score(entryScore)
    , set(setScore)
{
}

flatbuffers::Offset<void> ModifyLeaderboardEntryRequest::Build(flatbuffers::FlatBufferBuilder& builder)
{
    // The strings are created before CreateModifyEntryRequest because FlatBuffers needs nested
    // objects finished before the table that refers to them is started.
    auto idOffset = builder.CreateString(leaderboardId);
    auto entryOffset = builder.CreateString(entryId);
    auto nameOffset = builder.CreateString(entryName);
    return leaderboard::CreateModifyEntryRequest(builder, idOffset, entryOffset, nameOffset, score, set ? 1 : 0)
        .Union();
}

} // namespace RPC
} // namespace Quorvale::Server
