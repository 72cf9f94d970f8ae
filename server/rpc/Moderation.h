// The moderation service: scripts ban, unban, kick, mute and unmute users and list the
// world's bans through the static members of the script type Moderation; players with the
// right role do the same from inside the world with the ModerationCommand game message.
// Every operation is one back-end request. Its answer calls the script's callback with a
// ModerationError and, on success, fires the operation's event (OnBan, OnUnban, OnKick,
// OnMute, OnUnmute) for every script of the world, whoever started it.
#pragma once

#include "schema/Wire.h"
#include "server/rpc/ModerationErrors.h"
#include "server/rpc/RequestLayouts.h"
#include "server/rpc/Response.h"
#include "server/rpc/ServiceHost.h"
#include "server/rpc/ServiceSupport.h"

#include <lua.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace Quorvale {
class Event;
}

namespace Quorvale::Server {

namespace RPC {

namespace moderation = Wire::rpc::moderation;

// The five operations share one mapping of the wire's error byte.
template <class Fbs> class ModerationActionResponse : public BaseResponse<Fbs>
{
public:
    using BaseResponse<Fbs>::BaseResponse;
    uint16_t GetError() const override;
};

using BanUserResponse = ModerationActionResponse<moderation::BanUserResponse>;
using UnbanUserResponse = ModerationActionResponse<moderation::UnbanUserResponse>;
using KickUserResponse = ModerationActionResponse<moderation::KickUserResponse>;
using MuteUserResponse = ModerationActionResponse<moderation::MuteUserResponse>;
using UnmuteUserResponse = ModerationActionResponse<moderation::UnmuteUserResponse>;

class GetBannedUsersResponse : public BaseResponse<moderation::GetBannedUsersResponse>
{
public:
    using BaseResponse::BaseResponse;
    uint16_t GetError() const override;
};

// The two-text requests: the moderator's user id (empty for scripts), then the user's.
using UnbanUserRequest = TwoTextRequest<moderation::UnbanUserRequest, UnbanUserResponse>;
using KickUserRequest = TwoTextRequest<moderation::KickUserRequest, KickUserResponse>;
using UnmuteUserRequest = TwoTextRequest<moderation::UnmuteUserRequest, UnmuteUserResponse>;

class BanUserRequest : public Request<moderation::BanUserRequest, BanUserResponse>
{
public:
    BanUserRequest(Callback handler, std::string moderatorUserId, std::string userId, int32_t duration,
                   std::string reason);

protected:
    flatbuffers::Offset<void> Build(flatbuffers::FlatBufferBuilder& builder) override;

private:
    std::string moderatorUserId;
    std::string userId;
    int32_t duration;
    std::string reason;
};

class MuteUserRequest : public Request<moderation::MuteUserRequest, MuteUserResponse>
{
public:
    MuteUserRequest(Callback handler, std::string moderatorUserId, std::string userId, int32_t duration);

protected:
    flatbuffers::Offset<void> Build(flatbuffers::FlatBufferBuilder& builder) override;

private:
    std::string moderatorUserId;
    std::string userId;
    int32_t duration;
};

// The paged layout with a signed limit (already checked to 1..32767) and a cursor written
// even when empty.
class GetBannedUsersRequest : public Request<moderation::GetBannedUsersRequest, GetBannedUsersResponse>
{
public:
    GetBannedUsersRequest(Callback handler, int32_t limit, std::string cursor);

protected:
    flatbuffers::Offset<void> Build(flatbuffers::FlatBufferBuilder& builder) override;

private:
    std::string moderatorUserId;
    int32_t limit;
    std::string cursor;
};

} // namespace RPC

// The operations whose success fires an event, in the order of their events.
enum class ModerationAction : uint8_t
{
    Ban,
    Unban,
    Kick,
    Mute,
    Unmute,
};

// The world's moderation state: what each pending request acts on, and the five events,
// each made when a script first reads it.
class Moderation : public RPC::Service
{
public:
    static void Register(lua_State* L);

    // A player's in-world command: acts only when the sender holds the action's role
    // permission and outranks the target; anything else is dropped silently.
    static void HandleModerationMessage(lua_State* L, const Wire::ModerationCommand* command,
                                        uint32_t senderPlayerId);

    // Sends a request made by a script (moderator empty) or a player (moderator's id)
    // under the id the caller took, recording what its answer's event needs.
    void Send(lua_State* L, uint32_t requestId, ModerationAction action, const std::string& moderatorUserId,
              const std::string& userId, int32_t duration, const std::string& reason);

    // Calls the callback with the error and, on success, fires the action's event.
    void FinishAction(lua_State* L, uint32_t requestId, ModerationAction action, uint16_t error);
    const std::shared_ptr<Event>& GetEvent(lua_State* L, ModerationAction action);

private:
    struct Pending
    {
        std::string userId;
        int32_t duration = 0;
        std::string reason;
        // Empty for a script's request.
        std::string moderatorUserId;
    };

    std::unordered_map<uint32_t, Pending> pending;
    std::array<std::shared_ptr<Event>, 5> events;
};

using RPC::kStringOrNilExpected;

// The role permissions the in-world command needs.
inline constexpr int32_t kKickPermission = 18;
inline constexpr int32_t kBanPermission = 19;
inline constexpr int32_t kMutePermission = 20;

} // namespace Quorvale::Server
