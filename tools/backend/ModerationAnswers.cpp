// The stand-in back end's moderation: bans kept with their users (and the user who
// banned, when a player did), mutes, kicks that only succeed and remove the user from the
// world, and the ban list in pages whose cursor is the index of the page's first ban.
// A ban removes nobody: a world that wants a banned player out kicks it too. A user id a
// line echoes is cut there, as every echoed name is.
#include "tools/backend/ModerationAnswers.h"

#include "tools/backend/AnswerSupport.h"

#include "server/rpc/ModerationErrors.h"
#include "tools/worldpack/PrintableText.h"

#include <map>
#include <set>
#include <span>
#include <string>

namespace Quorvale::Tools::BackEnd {
namespace {

namespace moderation = Wire::rpc::moderation;
namespace RPC = Server::RPC;

// The back end's own error codes.
constexpr uint8_t kInvalidUserId = 3;
// Only the ban list refuses with this code. The other moderation answers refuse with
// kInvalidUserId, and each code is read through the error map of the answer that refuses.
constexpr uint8_t kListCursorInvalid = 4;
// Bans start at a fixed time and a second apart, so that the output stays the same.
constexpr int64_t kFirstBanTime = 1700000000000;
// Ban times are in milliseconds and a ban's duration counts in seconds, so both the spacing
// between bans and the duration are scaled by this.
constexpr int64_t kMillisecondsPerSecond = 1000;

// The refusal of a request with the error byte: what was refused and why, then the
// ModerationError a script reads for the byte through the request's map.
template <class Response>
Reply Refuse(const Wire::RpcRequestEnvelope& request, uint8_t error, const std::string& refused,
             std::span<const uint16_t> map = RPC::kModerationActionErrors)
{
    // The summary line reads "<refused>: <script error>". The map defaults to the
    // moderation-action map, and only the ban list passes its own.
    return ErrorReply<Response>(request, error,
                                refused + ": " +
                                    ScriptError(error, map, RPC::kModerationOtherError, RPC::kModerationErrorNames));
}

// One user's ban as the ban list returns it. Both times are milliseconds on the fixed clock that
// starts at kFirstBanTime.
struct Ban
{
    // Empty when the request named no moderator; the ban list then leaves the banned-by user out.
    std::string moderatorUserId;
    std::string reason;
    int64_t createdAt = 0;
    // 0: without end.
    int64_t expiresAt = 0;
};

// Bans are keyed and ordered by user id, so a user holds at most one ban and the ban list's cursor
// counts positions in user-id order.
struct ModerationStore : Store
{
    std::map<std::string, Ban> bans;
    std::set<std::string> muted;
    // Counts every accepted ban, including re-bans of the same user, and no code here lowers it on
    // unban. Each ban therefore gets a creation time one second after the one before.
    int64_t banCount = 0;
};

// Builds a user table from an id alone. The store keeps no names, so the name is made up as "user
// " followed by the id.
flatbuffers::Offset<Wire::UserTable> UserOf(flatbuffers::FlatBufferBuilder& builder, const std::string& id)
{
    auto idOffset = builder.CreateString(id);
    auto nameOffset = builder.CreateString("user " + id);
    Wire::UserTableBuilder user(builder);
    user.add_id(idOffset);
    user.add_name(nameOffset);
    return user.Finish();
}

Reply AnswerBan(StandInBackEnd& backEnd, const Wire::RpcRequestEnvelope& request)
{
    const auto* ban = RequestPayload<moderation::BanUserRequest>(request);
    if (ban == nullptr)
        return NoRequestTable(request);
    std::string userId = TextOf(ban->user_id());
    if (userId.empty())
        return Refuse<moderation::BanUserResponse>(request, kInvalidUserId, "ban refused: no user id");
    auto& store = backEnd.GetStore<ModerationStore>();
    // Example: the third ban taken (banCount 2 before the increment) is created at 1700000002000.
    int64_t createdAt = kFirstBanTime + store.banCount++ * kMillisecondsPerSecond;
    // A positive duration ends the ban that many seconds after creation; for example, 60 gives
    // createdAt + 60000. A zero or negative duration keeps the ban without end.
    int64_t expiresAt = ban->duration() > 0 ? createdAt + int64_t(ban->duration()) * kMillisecondsPerSecond : 0;
    // Banning a user who is already banned replaces the earlier ban, including its moderator,
    // reason and times.
    store.bans[userId] = Ban{TextOf(ban->moderator_user_id()), TextOf(ban->reason()), createdAt, expiresAt};
    // The moderator appears in the summary only when the request sent a non-empty id.
    std::string by = ban->moderator_user_id() && ban->moderator_user_id()->size() > 0
                         ? " by " + Echoed(ban->moderator_user_id()->str())
                         : "";
    return ErrorReply<moderation::BanUserResponse>(request, 0,
                                               "banned " + Echoed(userId) + by + " for " + std::to_string(ban->duration()));
}

// Shared by unban, unmute and kick, and each needs the request's user id. Unban and unmute also
// need the user to be in the matching container, and they remove it there; kick only needs the id
// to be non-empty.
template <class Request, class Response>
Reply AnswerUserAction(StandInBackEnd& backEnd, const Wire::RpcRequestEnvelope& request, const char* verb)
{
    const auto* action = RequestPayload<Request>(request);
    if (action == nullptr)
        return NoRequestTable(request);
    std::string userId = TextOf(action->user_id());
    auto& store = backEnd.GetStore<ModerationStore>();
    bool known = !userId.empty();
    // if constexpr picks the container at compile time. Kick matches neither branch, so for a kick
    // known stays as the id's non-emptiness.
    if constexpr (std::is_same_v<Request, moderation::UnbanUserRequest>)
        known = store.bans.erase(userId) > 0;
    if constexpr (std::is_same_v<Request, moderation::UnmuteUserRequest>)
        known = store.muted.erase(userId) > 0;
    // An unknown or empty id is refused with kInvalidUserId, and the echoed id goes into the
    // message.
    if (!known)
        return Refuse<Response>(request, kInvalidUserId, std::string(verb) + " refused: unknown user '" + Echoed(userId) + "'");
    return ErrorReply<Response>(request, 0, std::string(verb) + " " + Echoed(userId));
}

// A kicked user leaves the world once the answer has arrived, as a remote back end
// disconnects it.
Reply AnswerKick(StandInBackEnd& backEnd, const Wire::RpcRequestEnvelope& request)
{
    // This test accepts exactly the ids AnswerUserAction accepts for a kick, so each accepted kick
    // queues one removal and a refused one queues none. The removal and the answer get the same
    // due frame.
    const auto* kick = RequestPayload<moderation::KickUserRequest>(request);
    if (kick != nullptr && kick->user_id() != nullptr && kick->user_id()->size() > 0)
        backEnd.RemoveFromWorld(kick->user_id()->str());
    return AnswerUserAction<moderation::KickUserRequest, moderation::KickUserResponse>(backEnd, request, "kicked");
}

Reply AnswerMute(StandInBackEnd& backEnd, const Wire::RpcRequestEnvelope& request)
{
    const auto* mute = RequestPayload<moderation::MuteUserRequest>(request);
    if (mute == nullptr)
        return NoRequestTable(request);
    std::string userId = TextOf(mute->user_id());
    if (userId.empty())
        return Refuse<moderation::MuteUserResponse>(request, kInvalidUserId, "mute refused: no user id");
    // Muting a user twice leaves one entry. The duration only goes into the summary and is not
    // stored, so a mute lasts until an unmute.
    backEnd.GetStore<ModerationStore>().muted.insert(userId);
    return ErrorReply<moderation::MuteUserResponse>(request, 0,
                                                "muted " + Echoed(userId) + " for " + std::to_string(mute->duration()));
}

Reply AnswerBannedUsers(StandInBackEnd& backEnd, const Wire::RpcRequestEnvelope& request)
{
    const auto* list = RequestPayload<moderation::GetBannedUsersRequest>(request);
    if (list == nullptr)
        return NoRequestTable(request);
    auto& store = backEnd.GetStore<ModerationStore>();
    size_t first = 0;
    std::string cursor = TextOf(list->cursor());
    if (!cursor.empty())
    {
        // The cursor must be digits only, at most nine of them, so stoul stays in range, and it
        // may not pass the number of bans. A cursor equal to that number is accepted and gives an
        // empty last page.
        if (cursor.find_first_not_of("0123456789") != std::string::npos || cursor.size() > 9 ||
            std::stoul(cursor) > store.bans.size())
            return Refuse<moderation::GetBannedUsersResponse>(request, kListCursorInvalid,
                                                              "ban list refused: cursor '" + cursor + "'",
                                                              RPC::kGetBannedUsersErrors);
        first = std::stoul(cursor);
    }
    // A zero or negative limit gives a page with no bans. While bans remain past the cursor, that
    // page's next cursor repeats the one that was sent.
    size_t limit = list->limit() > 0 ? size_t(list->limit()) : 0;
    flatbuffers::FlatBufferBuilder builder;
    std::vector<flatbuffers::Offset<moderation::UserBanTable>> bans;
    size_t index = 0;
    // The loop walks the whole map instead of stopping at the limit. index counts every ban, so
    // the bans skipped before first still advance it.
    for (const auto& [userId, ban] : store.bans)
    {
        if (index++ < first || bans.size() >= limit)
            continue;
        auto user = UserOf(builder, userId);
        // Offset 0 leaves the banned-by field unset in the table.
        auto bannedBy = ban.moderatorUserId.empty() ? 0 : UserOf(builder, ban.moderatorUserId);
        auto message = builder.CreateString(ban.reason);
        bans.push_back(moderation::CreateUserBanTable(builder, user, bannedBy, message, ban.createdAt, ban.expiresAt));
    }
    // Example: with 5 bans, cursor "2" and limit 2, bans 2 and 3 go out and next is 4, which is
    // below 5, so the next cursor is "4". From "4" one ban goes out, next reaches 5 and no cursor
    // is sent.
    size_t next = first + bans.size();
    auto nextCursor = next < store.bans.size() ? builder.CreateString(std::to_string(next)) : 0;
    auto result = moderation::CreateBannedUsersResult(builder, builder.CreateVector(bans), nextCursor);
    auto response = moderation::CreateGetBannedUsersResponse(builder, result);
    std::string summary = std::to_string(bans.size()) + " of " + std::to_string(store.bans.size()) + " bans";
    return Answer(builder, request.request_id(), response, summary);
}

} // namespace

void InstallModeration(StandInBackEnd& backEnd)
{
    using Type = Wire::RpcRequestPayload;
    HandleWith(backEnd, Type::BanUser, backEnd, AnswerBan);
    backEnd.Handle(Type::UnbanUser, [&backEnd](const auto& request) {
        return AnswerUserAction<moderation::UnbanUserRequest, moderation::UnbanUserResponse>(backEnd, request,
                                                                                             "unbanned");
    });
    HandleWith(backEnd, Type::KickUser, backEnd, AnswerKick);
    HandleWith(backEnd, Type::MuteUser, backEnd, AnswerMute);
    backEnd.Handle(Type::UnmuteUser, [&backEnd](const auto& request) {
        return AnswerUserAction<moderation::UnmuteUserRequest, moderation::UnmuteUserResponse>(backEnd, request,
                                                                                               "unmuted");
    });
    HandleWith(backEnd, Type::GetBannedUsers, backEnd, AnswerBannedUsers);
}

} // namespace Quorvale::Tools::BackEnd
