// The moderation service: its script type, the requests and their answers, and the
// in-world command of a player.
#include "server/rpc/Moderation.h"

#include "game/core/Game.h"
#include "game/network/Event.h"
#include "game/network/Player.h"
#include "script/Type.h"
#include "script/VM.h"
#include "server/rpc/EnumTable.h"
#include "server/rpc/ServiceSupport.h"
#include "server/rpc/UserBan.h"

#include <lualib.h>

#include <utility>

namespace Quorvale::Server {
namespace {

// GetEvent indexes this array by size_t(ModerationAction), so its order must follow that enum's
// numbering. The same names serve as the static getters that expose the events.
constexpr const char* kEventNames[] = {"OnBan", "OnUnban", "OnKick", "OnMute", "OnUnmute"};
// Uses the same indexing as kEventNames. Each label is the message luaL_checkstack reports when it
// cannot grow the stack in that action's handler.
constexpr const char* kHandlerLabels[] = {
    "Moderation::HandleBanUserResponse", "Moderation::HandleUnbanUserResponse",
    "Moderation::HandleKickUserResponse", "Moderation::HandleMuteUserResponse",
    "Moderation::HandleUnmuteUserResponse"};
// The message for the stack check in the banned-users page handler.
constexpr const char* kGetBannedUsersLabel = "Moderation::HandleGetBannedUsersResponse";

// The in-world command's actions, as the message numbers them.
enum class CommandAction : int32_t
{
    // 0 on the wire. 1 is Ban, 2 Mute and 3 Unban; any other number makes HandleModerationMessage
    // ignore the command. Unmute cannot be reached by this path.
    Kick,
    Ban,
    Mute,
    Unban,
};

// The host's Moderation service, which keeps the pending records and the events between a send and
// its answer.
Moderation& ModerationOf(lua_State* L)
{
    return RPC::ServiceHost::Of(L).GetService<Moderation>();
}

// A user named by a Player (its user's id) or by a user id.
std::string CheckTarget(lua_State* L, int index)
{
    // A Player with no user gives an empty id. The request is still sent, but FinishAction then
    // fires no event for it.
    if (std::shared_ptr<Player> player = OptPlayer(L, index))
        return player->GetUser() ? player->GetUser()->GetId() : std::string();
    // Anything other than a Player must be text, or CheckText raises on this argument.
    return RPC::CheckText(L, index);
}

// The id of a script's request, under which the game keeps its callback (at index; none
// unless it is a function) and the calling script as its owner: the last argument, checked
// before its reference is taken.
uint32_t ScriptRequestId(lua_State* L, int callbackIndex)
{
    // An id is taken even when there is no callback. Send keys its pending record by it, and the
    // answer still reaches FinishAction.
    return RPC::AddPendingCallback(L, RPC::OptCallback(L, callbackIndex));
}

// Ban and BanPlayer: (target, duration, reason, callback).
int SendBan(lua_State* L, std::string userId)
{
    // Arguments are read in order: duration at 2, the optional reason at 3, and the callback at 4
    // last. The caller has already read the target.
    auto duration = RPC::CheckWireInteger<int32_t>(L, 2);
    std::string reason = RPC::OptText(L, 3);
    // The empty moderator marks an action started by a script; PushModerator turns it into nil for
    // the event.
    ModerationOf(L).Send(L, ScriptRequestId(L, 4), ModerationAction::Ban, "", userId, duration, reason);
    return 0;
}

int Ban(lua_State* L)
{
    // The result is unused. It is called first, so a missing host fails before any argument is
    // read.
    RPC::ServiceHost::Of(L);
    return SendBan(L, CheckTarget(L, 1));
}

int BanPlayer(lua_State* L)
{
    RPC::ServiceHost::Of(L);
    return SendBan(L, RPC::CheckPlayerUserId(L, 1));
}

int Unban(lua_State* L)
{
    RPC::ServiceHost::Of(L);
    // Unban accepts only a user id, with no Player form. Duration 0 and an empty reason are kept
    // in the pending record only; the unban request carries neither.
    std::string userId = RPC::CheckText(L, 1);
    ModerationOf(L).Send(L, ScriptRequestId(L, 2), ModerationAction::Unban, "", userId, 0, "");
    return 0;
}

// Shared by Kick and Unmute in both forms. The callback is always at 2, and neither a duration nor
// a reason is sent.
int SendSimple(lua_State* L, ModerationAction action, std::string userId)
{
    ModerationOf(L).Send(L, ScriptRequestId(L, 2), action, "", userId, 0, "");
    return 0;
}

int Kick(lua_State* L)
{
    RPC::ServiceHost::Of(L);
    return SendSimple(L, ModerationAction::Kick, CheckTarget(L, 1));
}

int KickPlayer(lua_State* L)
{
    RPC::ServiceHost::Of(L);
    return SendSimple(L, ModerationAction::Kick, RPC::CheckPlayerUserId(L, 1));
}

int Unmute(lua_State* L)
{
    RPC::ServiceHost::Of(L);
    return SendSimple(L, ModerationAction::Unmute, CheckTarget(L, 1));
}

int UnmutePlayer(lua_State* L)
{
    RPC::ServiceHost::Of(L);
    return SendSimple(L, ModerationAction::Unmute, RPC::CheckPlayerUserId(L, 1));
}

int SendMute(lua_State* L, std::string userId)
{
    // Mute reads no reason, so its callback sits at 3.
    auto duration = RPC::CheckWireInteger<int32_t>(L, 2);
    ModerationOf(L).Send(L, ScriptRequestId(L, 3), ModerationAction::Mute, "", userId, duration, "");
    return 0;
}

int Mute(lua_State* L)
{
    RPC::ServiceHost::Of(L);
    return SendMute(L, CheckTarget(L, 1));
}

int MutePlayer(lua_State* L)
{
    RPC::ServiceHost::Of(L);
    return SendMute(L, RPC::CheckPlayerUserId(L, 1));
}

// (bans or nil, cursor or nil, error); a success without its bans is an empty page, and a
// ban without its user reads user as nil.
void HandleGetBannedUsersResponse(lua_State* L, uint64_t requestId,
                                  std::unique_ptr<RPC::GetBannedUsersResponse> response)
{
    // Makes room for the bans, the cursor and the error before anything is pushed.
    luaL_checkstack(L, 4, kGetBannedUsersLabel);
    uint16_t error = RPC::ErrorOf(response, RPC::kModerationMissingResponse);
    const auto* result = RPC::ResultOf(response, error);
    if (result != nullptr)
    {
        std::shared_ptr<Lua::Environment> environment = GetCurrentEnvironment(L);
        RPC::PushObjectArray(L, result->bans(), [&](const Wire::rpc::moderation::UserBanTable& ban) {
            return std::make_shared<UserBan>(environment, ban);
        });
        // The cursor of the next page, or nil when the answer has none.
        RPC::PushTextOrNil(L, result->cursor());
    }
    else
    {
        lua_pushnil(L);
        lua_pushnil(L);
    }
    // 3 counts the two values above plus the error, on success and on failure alike.
    RPC::ResolveWithError(L, requestId, error, 3);
}

int GetBannedUsers(lua_State* L)
{
    RPC::ServiceHost::Of(L);
    int32_t limit = RPC::CheckSignedLimit(L, 1);
    int cursorType = lua_type(L, 2);
    // Absent, nil, a string or a number are accepted. Any other type, such as a table, raises on
    // argument 2 before OptText reads it.
    if (cursorType != LUA_TNONE && cursorType != LUA_TNIL && cursorType != LUA_TSTRING && cursorType != LUA_TNUMBER)
        luaL_argerror(L, 2, kStringOrNilExpected);
    std::string cursor = RPC::OptText(L, 2);
    // The callback is optional, and the request goes straight to SendRequest. No pending record is
    // kept, so no event follows a page read.
    RPC::ScriptCallback callback = RPC::OptCallback(L, 3);
    RPC::SendRequest(L, callback,
                     std::make_unique<RPC::GetBannedUsersRequest>(HandleGetBannedUsersResponse, limit, cursor));
    return 0;
}

int GetInfiniteDuration(lua_State* L)
{
    // The value scripts read as infiniteDuration is 0, the same number Unban, Kick and Unmute send
    // as their duration.
    lua_pushnumber(L, 0);
    return 1;
}

template <ModerationAction action> int GetEventProperty(lua_State* L)
{
    RPC::ServiceHost::Of(L);
    // GetEvent creates the event on first read, so an event exists only once a script has read
    // this property.
    PushObjectOrNil(L, ModerationOf(L).GetEvent(L, action));
    return 1;
}

template <ModerationAction action, class Resp>
void HandleActionResponse(lua_State* L, uint64_t requestId, std::unique_ptr<Resp> response)
{
    // Room is made before FinishAction resolves the callback and pushes up to four event
    // arguments.
    luaL_checkstack(L, 5, kHandlerLabels[size_t(action)]);
    uint16_t error = RPC::ErrorOf(response, RPC::kModerationMissingResponse);
    // Narrowed to 32 bits, the width under which Send keyed the pending record.
    ModerationOf(L).FinishAction(L, uint32_t(requestId), action, error);
}

const TypeMember moderationStatics[] = {
    {"Ban", Ban},
    {"BanPlayer", BanPlayer},
    {"Unban", Unban},
    {"Kick", Kick},
    {"KickPlayer", KickPlayer},
    {"Mute", Mute},
    {"MutePlayer", MutePlayer},
    {"Unmute", Unmute},
    {"UnmutePlayer", UnmutePlayer},
    {"GetBannedUsers", GetBannedUsers},
    {nullptr, nullptr},
};

// Static properties: infiniteDuration and the five events, each event read through GetEvent.
const TypeMember moderationStaticGetters[] = {
    {"infiniteDuration", GetInfiniteDuration},
    {"OnBan", GetEventProperty<ModerationAction::Ban>},
    {"OnUnban", GetEventProperty<ModerationAction::Unban>},
    {"OnKick", GetEventProperty<ModerationAction::Kick>},
    {"OnMute", GetEventProperty<ModerationAction::Mute>},
    {"OnUnmute", GetEventProperty<ModerationAction::Unmute>},
    {nullptr, nullptr},
};

std::unique_ptr<RPC::BaseRequest> MakeRequest(ModerationAction action, const std::string& moderatorUserId,
                                              const std::string& userId, int32_t duration,
                                              const std::string& reason)
{
    // Each action gets the handler instantiated for that same action, which is how FinishAction
    // picks the matching event.
    switch (action)
    {
    case ModerationAction::Ban:
        return std::make_unique<RPC::BanUserRequest>(
            HandleActionResponse<ModerationAction::Ban, RPC::BanUserResponse>, moderatorUserId, userId, duration,
            reason);
    case ModerationAction::Unban:
        return std::make_unique<RPC::UnbanUserRequest>(
            HandleActionResponse<ModerationAction::Unban, RPC::UnbanUserResponse>, moderatorUserId, userId);
    case ModerationAction::Kick:
        return std::make_unique<RPC::KickUserRequest>(
            HandleActionResponse<ModerationAction::Kick, RPC::KickUserResponse>, moderatorUserId, userId);
    case ModerationAction::Mute:
        return std::make_unique<RPC::MuteUserRequest>(
            HandleActionResponse<ModerationAction::Mute, RPC::MuteUserResponse>, moderatorUserId, userId, duration);
    case ModerationAction::Unmute:
        // Unmute leaves the switch here. Any value outside the five cases also falls out of the
        // switch, so both build an unmute request below.
        break;
    }
    return std::make_unique<RPC::UnmuteUserRequest>(
        HandleActionResponse<ModerationAction::Unmute, RPC::UnmuteUserResponse>, moderatorUserId, userId);
}

void PushModerator(lua_State* L, const std::string& moderatorUserId)
{
    // Script-initiated sends pass an empty id, which reaches the event as nil.
    if (moderatorUserId.empty())
        lua_pushnil(L);
    else
        lua_pushlstring(L, moderatorUserId.data(), moderatorUserId.size());
}

} // namespace

void Moderation::Register(lua_State* L)
{
    RPC::RegisterTwoWayEnum(L, RPC::kModerationErrorEnum, RPC::kModerationErrorNames);
    // Unlike the leaderboard type, this one also needs static getters, so the descriptor is filled
    // in here.
    TypeDescriptor descriptor{};
    descriptor.name = "Moderation";
    descriptor.staticMethods = moderationStatics;
    descriptor.staticGetters = moderationStaticGetters;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

void Moderation::Send(lua_State* L, uint32_t requestId, ModerationAction action, const std::string& moderatorUserId,
                      const std::string& userId, int32_t duration, const std::string& reason)
{
    RPC::ServiceHost& host = RPC::ServiceHost::Of(L);
    // Stored before sending, so the record is in place when the answer arrives. An earlier record
    // under the same id is replaced.
    pending[requestId] = Pending{userId, duration, reason, moderatorUserId};
    host.SendRequestWithId(requestId, MakeRequest(action, moderatorUserId, userId, duration, reason));
}

void Moderation::FinishAction(lua_State* L, uint32_t requestId, ModerationAction action, uint16_t error)
{
    // The script's callback receives (error) first, whether or not a record or an event follows.
    RPC::ResolveWithError(L, requestId, error, 1);
    auto found = pending.find(requestId);
    if (found == pending.end())
        return;
    // Every side entry goes now, whether an event fires or not.
    Pending sent = std::move(found->second);
    pending.erase(found);
    std::shared_ptr<Event> event = events[size_t(action)];
    // An event fires only when some script has read it, the action succeeded and a user id was
    // known.
    if (!event || error != uint16_t(RPC::ModerationError::None) || sent.userId.empty())
        return;
    int count = 0;
    RPC::PushText(L, sent.userId);
    ++count;
    // Ban pushes user, duration, reason and moderator (4 arguments). Mute pushes user, duration
    // and moderator (3). Kick, Unban and Unmute push user and moderator (2).
    if (action == ModerationAction::Ban || action == ModerationAction::Mute)
    {
        lua_pushnumber(L, sent.duration);
        ++count;
    }
    if (action == ModerationAction::Ban)
    {
        RPC::PushText(L, sent.reason);
        ++count;
    }
    PushModerator(L, sent.moderatorUserId);
    ++count;
    event->Invoke(L, count, -1);
}

const std::shared_ptr<Event>& Moderation::GetEvent(lua_State* L, ModerationAction action)
{
    std::shared_ptr<Event>& event = events[size_t(action)];
    // Created in the game's own environment rather than the caller's, and cached per action for
    // later reads and for FinishAction.
    if (!event)
        event = Event::Create(Game::Of(L).GetSelf()->GetEnvironment(), nullptr, kEventNames[size_t(action)], nullptr);
    return event;
}

void Moderation::HandleModerationMessage(lua_State* L, const Wire::ModerationCommand* command,
                                         uint32_t senderPlayerId)
{
    RPC::ServiceHost::Of(L);
    // A message without a command is dropped without any answer.
    if (command == nullptr)
        return;
    Game& game = Game::Of(L);
    std::shared_ptr<Player> actor = game.GetPlayer(senderPlayerId);
    std::shared_ptr<Player> target = game.GetPlayer(command->player_id());
    // Both players must be present and have users, because their user ids become the request's
    // moderator and target.
    if (!actor || !target || !actor->GetUser() || !target->GetUser())
        return;
    ModerationAction action;
    int32_t permission;
    switch (CommandAction(command->action()))
    {
    case CommandAction::Kick:
        action = ModerationAction::Kick;
        permission = kKickPermission;
        break;
    case CommandAction::Ban:
        action = ModerationAction::Ban;
        permission = kBanPermission;
        break;
    case CommandAction::Mute:
        action = ModerationAction::Mute;
        permission = kMutePermission;
        break;
    // Unban is gated by the ban permission; there is no separate unban permission.
    case CommandAction::Unban:
        action = ModerationAction::Unban;
        permission = kBanPermission;
        break;
    default:
        return;
    }
    // The actor needs the action's permission and a higher rank than the target; otherwise the
    // command is dropped silently.
    if (!actor->HasRolePermission(permission) || !actor->HasHigherRankThan(target))
        return;
    // Only Ban and Mute take the command's duration; Kick and Unban send 0.
    bool timed = action == ModerationAction::Ban || action == ModerationAction::Mute;
    // The command answers no script: the game's own object owns its id.
    uint32_t requestId = game.AddPendingCallback(game.GetSelf(), 0);
    // The actor's id is passed as the moderator, so events from this path carry a moderator
    // instead of nil. The reason is left empty.
    ModerationOf(L).Send(L, requestId, action, actor->GetUser()->GetId(), target->GetUser()->GetId(),
                    timed ? command->duration() : 0, "");
}

namespace RPC {

// All five action responses map their byte through one shared table.
template <class Fbs> uint16_t ModerationActionResponse<Fbs>::GetError() const
{
    return MapTableError(this->table, kModerationActionErrors, kModerationOtherError, kModerationMissingResponse);
}

// Explicit instantiations are needed because GetError is defined in this file. There is one for
// each response type that MakeRequest's handlers receive.
template class ModerationActionResponse<moderation::BanUserResponse>;
template class ModerationActionResponse<moderation::UnbanUserResponse>;
template class ModerationActionResponse<moderation::KickUserResponse>;
template class ModerationActionResponse<moderation::MuteUserResponse>;
template class ModerationActionResponse<moderation::UnmuteUserResponse>;

uint16_t GetBannedUsersResponse::GetError() const
{
    // The banned-users page maps its byte through its own table.
    return MapTableError(table, kGetBannedUsersErrors, kModerationOtherError, kModerationMissingResponse);
}

BanUserRequest::BanUserRequest(Callback handler, std::string moderator, std::string user, int32_t banDuration,
                               std::string banReason)
    : Request(std::move(handler))
    , moderatorUserId(std::move(moderator))
    , userId(std::move(user))
    , duration(banDuration)
    , reason(std::move(banReason))
{
}

flatbuffers::Offset<void> BanUserRequest::Build(flatbuffers::FlatBufferBuilder& builder)
{
    // All strings are created before CreateBanUserRequest starts the table, as FlatBuffers
    // requires.
    auto moderatorOffset = builder.CreateString(moderatorUserId);
    auto userOffset = builder.CreateString(userId);
    auto reasonOffset = builder.CreateString(reason);
    return moderation::CreateBanUserRequest(builder, moderatorOffset, userOffset, reasonOffset, duration).Union();
}

MuteUserRequest::MuteUserRequest(Callback handler, std::string moderator, std::string user, int32_t muteDuration)
    : Request(std::move(handler))
    , moderatorUserId(std::move(moderator))
    , userId(std::move(user))
    , duration(muteDuration)
{
}

flatbuffers::Offset<void> MuteUserRequest::Build(flatbuffers::FlatBufferBuilder& builder)
{
    auto moderatorOffset = builder.CreateString(moderatorUserId);
    auto userOffset = builder.CreateString(userId);
    return moderation::CreateMuteUserRequest(builder, moderatorOffset, userOffset, duration).Union();
}

GetBannedUsersRequest::GetBannedUsersRequest(Callback handler, int32_t pageLimit, std::string pageCursor)
    : Request(std::move(handler))
    , limit(pageLimit)
    , cursor(std::move(pageCursor))
{
}

flatbuffers::Offset<void> GetBannedUsersRequest::Build(flatbuffers::FlatBufferBuilder& builder)
{
    auto moderatorOffset = builder.CreateString(moderatorUserId);
    auto cursorOffset = builder.CreateString(cursor);
    return moderation::CreateGetBannedUsersRequest(builder, moderatorOffset, int16_t(limit), cursorOffset).Union();
}

} // namespace RPC
} // namespace Quorvale::Server
