// The leaderboard service: scripts read and change the entries of the back end's
// leaderboards through the static functions of the script type Leaderboard; every
// answer reaches the script's callback as (result..., LeaderboardError). The library
// keeps no leaderboard state: ranks and scores come only from the back end.
#pragma once

#include "game/core/Object.h"
#include "schema/Wire.h"
#include "server/rpc/ErrorByte.h"
#include "server/rpc/LeaderboardErrors.h"
#include "server/rpc/RequestLayouts.h"
#include "server/rpc/Response.h"

#include <lua.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Quorvale::Server {

// One entry of an answer, read-only to scripts.
class LeaderboardEntry : public Object
{
public:
    static const TypeName typeName;
    static void Register(lua_State* L);

    LeaderboardEntry(std::shared_ptr<Lua::Environment> environment,
                     const Wire::rpc::leaderboard::LeaderboardEntryTable& table);

    std::string id;
    double score = 0;
    int32_t rank = 0;
    std::string name;
};

std::shared_ptr<LeaderboardEntry> CheckLeaderboardEntry(lua_State* L, int index);

namespace RPC {

namespace leaderboard = Wire::rpc::leaderboard;

// Each response maps its error byte through its own table (Errors).
template <class Fbs, const auto& Errors> class LeaderboardResponse : public BaseResponse<Fbs>
{
public:
    using BaseResponse<Fbs>::BaseResponse;
    uint16_t GetError() const override
    {
        return MapTableError(this->table, Errors, kLeaderboardOtherError, kLeaderboardMissingResponse);
    }
};

using DeleteLeaderboardEntryResponse = LeaderboardResponse<leaderboard::DeleteEntryResponse, kLeaderboardEntryErrors>;
using GetLeaderboardEntryResponse = LeaderboardResponse<leaderboard::GetEntryResponse, kLeaderboardEntryErrors>;
using GetLeaderboardEntriesResponse = LeaderboardResponse<leaderboard::GetEntriesResponse, kWholeLeaderboardErrors>;
using ResetLeaderboardResponse = LeaderboardResponse<leaderboard::ResetResponse, kWholeLeaderboardErrors>;
using ModifyLeaderboardEntryResponse =
    LeaderboardResponse<leaderboard::ModifyEntryResponse, kModifyLeaderboardEntryErrors>;

using DeleteLeaderboardEntryRequest = TwoTextRequest<leaderboard::DeleteEntryRequest, DeleteLeaderboardEntryResponse>;
using GetLeaderboardEntryRequest = TwoTextRequest<leaderboard::GetEntryRequest, GetLeaderboardEntryResponse>;
using ResetLeaderboardRequest = TextRequest<leaderboard::ResetRequest, ResetLeaderboardResponse>;

// limit: already checked to 1..65535.
class GetLeaderboardEntriesRequest : public Request<leaderboard::GetEntriesRequest, GetLeaderboardEntriesResponse>
{
public:
    GetLeaderboardEntriesRequest(Callback handler, std::string leaderboardId, int32_t start, int32_t limit);

protected:
    flatbuffers::Offset<void> Build(flatbuffers::FlatBufferBuilder& builder) override;

private:
    std::string leaderboardId;
    int32_t start;
    int32_t limit;
};

class ModifyLeaderboardEntryRequest
    : public Request<leaderboard::ModifyEntryRequest, ModifyLeaderboardEntryResponse>
{
public:
    ModifyLeaderboardEntryRequest(Callback handler, std::string leaderboardId, std::string entryId,
                                  std::string entryName, double score, bool set);

protected:
    flatbuffers::Offset<void> Build(flatbuffers::FlatBufferBuilder& builder) override;

private:
    std::string leaderboardId;
    std::string entryId;
    std::string entryName;
    double score;
    bool set;
};

} // namespace RPC

// The script type Leaderboard, made of static functions only.
class Leaderboard
{
public:
    static void Register(lua_State* L);

    template <class Resp> static void HandleEmptyResponse(lua_State* L, uint64_t requestId, std::unique_ptr<Resp> response);
    template <class Resp> static void HandleEntryResponse(lua_State* L, uint64_t requestId, std::unique_ptr<Resp> response);
    static void HandleGetEntriesResponse(lua_State* L, uint64_t requestId,
                                         std::unique_ptr<RPC::GetLeaderboardEntriesResponse> response);
};

} // namespace Quorvale::Server
