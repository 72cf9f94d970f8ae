// The moderation service driven as the host drives a world: scripts ban, kick, mute and
// list bans against the stand-in back end, players moderate from inside the world with
// their roles, and hostile or missing answers reach the callbacks as errors.
#include "schema/WireBuilder.h"
#include "server/rpc/Moderation.h"
#include "server/rpc/ServiceSupport.h"
#include "tests/server/rpc/ServiceWorld.h"

#include <gtest/gtest.h>

#include <functional>

namespace Quorvale::Test {
namespace {

namespace moderation = Wire::rpc::moderation;
using Server::RPC::ModerationError;

// Builds the game message a client sends to moderate from inside the world. Tests push it with
// PushClient as if the player with the given id sent it.
Bytes Command(uint32_t targetId, int32_t action, int32_t duration)
{
    flatbuffers::FlatBufferBuilder builder;
    return FinishGameMessageBytes(builder, Wire::CreateModerationCommand(builder, targetId, action, duration));
}

// A moderator (player 1, rank 2, the permissions given), a peer of the same rank (2), a
// player without roles (3) and a senior (4, rank 1).
struct ModeratedWorld : LinkedWorld
{
    // Permissions default to 18, 19 and 20, which the permission cases below pair with kick (18),
    // ban and unban (19) and mute (20). The joins are pushed before one link step, so all four
    // players exist when the script runs. Each connected event appends its name and then its
    // arguments to hub.events, and hub.player finds a player by id. OnKick is not connected, so
    // kicks leave hub.events empty.
    explicit ModeratedWorld(const std::vector<int32_t>& permissions = {18, 19, 20})
    {
        host.Push(JoinWithRole(1, "mod", permissions, 2));
        host.Push(JoinWithRole(2, "peer", {1}, 2));
        host.Push(JoinWithRole(3, "guest", {}, 0));
        host.Push(JoinWithRole(4, "senior", {1}, 1));
        link.Step();
        EXPECT_TRUE(Run(R"(
            hub.events = {}
            local function record(name) return function(...) table.insert(hub.events, {name, ...}) end end
            Moderation.OnBan:Connect(record("ban"))
            Moderation.OnUnban:Connect(record("unban"))
            Moderation.OnMute:Connect(record("mute"))
            Moderation.OnUnmute:Connect(record("unmute"))
            function hub.player(id) for _, p in game.players do if p.id == id then return p end end end
        )"));
    }
};

TEST(Moderation, AScriptsBanOfAPlayerFiresOnBanWithoutModerator)
{
    ModeratedWorld world;
    // A script's ban has no moderator: the moderator id is sent empty, a nil reason is sent as '',
    // and duration 0 is left unwritten.
    ASSERT_TRUE(world.Run("Moderation.Ban(hub.player(3), 0, nil, function(e) hub.error = e end)"));
    const auto* ban = world.LastSent<moderation::BanUserRequest>();
    ASSERT_NE(ban, nullptr);
    EXPECT_EQ(SentText(ban->moderator_user_id()), "");
    EXPECT_EQ(SentText(ban->user_id()), "guest");
    EXPECT_EQ(SentText(ban->reason()), "");
    EXPECT_FALSE(HasField(ban, moderation::BanUserRequest::VT_DURATION));
    world.Settle();
    EXPECT_TRUE(world.Holds("hub.error == ModerationError.None"));
    // The event carries user id, duration, reason and moderator in that order, with the moderator
    // nil for a script's ban.
    EXPECT_TRUE(world.Holds("#hub.events == 1 and hub.events[1][1] == 'ban' and hub.events[1][2] == 'guest'"));
    EXPECT_TRUE(world.Holds("hub.events[1][3] == 0 and hub.events[1][4] == '' and hub.events[1][5] == nil"));
}

// Each function's request table, and its event's arguments on success.
TEST(Moderation, EveryFunctionSendsItsRequestAndFiresItsEvent)
{
    struct Case
    {
        const char* source;
        Wire::RpcRequestPayload type;
        const char* userId;
        int32_t duration;
        const char* event; // the Luau test of hub.events[1]; none when empty
    };
    // Two-call sources check the second request, from Unban or Unmute, and its event at index 2,
    // after the ban or mute event at index 1. Kicks expect no events only because this world
    // connects no OnKick handler.
    const Case cases[] = {
        {"Moderation.Ban('u7', 60, 'spam', 5)", Wire::RpcRequestPayload::BanUser, "u7", 60,
         "e[1] == 'ban' and e[2] == 'u7' and e[3] == 60 and e[4] == 'spam' and e[5] == nil"},
        {"Moderation.BanPlayer(hub.player(2), 30)", Wire::RpcRequestPayload::BanUser, "peer", 30,
         "e[1] == 'ban' and e[2] == 'peer' and e[3] == 30 and e[4] == ''"},
        {"Moderation.Ban('u7', 1) Moderation.Unban('u7', function() end)", Wire::RpcRequestPayload::UnbanUser, "u7",
         0, "e[1] == 'ban' and hub.events[2][1] == 'unban' and hub.events[2][2] == 'u7' and #hub.events[2] == 2"},
        {"Moderation.Kick(hub.player(3))", Wire::RpcRequestPayload::KickUser, "guest", 0, ""},
        {"Moderation.KickPlayer(hub.player(4))", Wire::RpcRequestPayload::KickUser, "senior", 0, ""},
        {"Moderation.Mute('u9', 15)", Wire::RpcRequestPayload::MuteUser, "u9", 15,
         "e[1] == 'mute' and e[2] == 'u9' and e[3] == 15 and #e == 3"},
        {"Moderation.MutePlayer(hub.player(3), 5)", Wire::RpcRequestPayload::MuteUser, "guest", 5, "e[1] == 'mute'"},
        {"Moderation.Mute('u9', 1) Moderation.Unmute('u9')", Wire::RpcRequestPayload::UnmuteUser, "u9", 0,
         "hub.events[2][1] == 'unmute' and hub.events[2][2] == 'u9'"},
        {"Moderation.Mute('guest', 1) Moderation.UnmutePlayer(hub.player(3))", Wire::RpcRequestPayload::UnmuteUser,
         "guest", 0, "hub.events[2][1] == 'unmute'"},
    };
    for (const Case& c : cases)
    {
        ModeratedWorld world;
        ASSERT_TRUE(world.Run(c.source)) << c.source;
        // The last request the link saw, so with two calls it is the second one.
        const Wire::RpcRequestEnvelope* request = world.link.Request(world.RequestCount() - 1);
        ASSERT_NE(request, nullptr) << c.source;
        EXPECT_EQ(request->payload_type(), c.type) << c.source;
        // Viewing the payload as a plain table reads the same fields across every request kind.
        // Field i has vtable offset 4 + 2i, so 4 is field 0 and 6 is field 1.
        const auto* table = reinterpret_cast<const flatbuffers::Table*>(request->payload());
        // Every request has the moderator (empty) at field 0 and the user at field 1.
        EXPECT_EQ(SentText(table->GetPointer<const flatbuffers::String*>(4)), "") << c.source;
        EXPECT_EQ(SentText(table->GetPointer<const flatbuffers::String*>(6)), c.userId) << c.source;
        // Only ban and mute requests carry a duration; the 0 given for the unban and unmute cases
        // is not checked.
        if (c.type == Wire::RpcRequestPayload::BanUser)
        {
            EXPECT_EQ(static_cast<const moderation::BanUserRequest*>(request->payload())->duration(), c.duration);
        }
        if (c.type == Wire::RpcRequestPayload::MuteUser)
        {
            EXPECT_EQ(static_cast<const moderation::MuteUserRequest*>(request->payload())->duration(), c.duration);
        }
        world.Settle();
        // The expression hub.events[1] or {} lets a missing event fail the condition instead of
        // raising a Luau error. An empty event string expects no event at all.
        std::string expected = *c.event != 0 ? std::string("(function(e) return ") + c.event + " end)(hub.events[1] or {})"
                                             : std::string("#hub.events == 0");
        EXPECT_TRUE(world.Holds(expected)) << c.source;
    }
}

TEST(Moderation, ArgumentErrorsSendNothing)
{
    // The ban list's limit range, 1 to 32767, is narrower than the leaderboard's. 0/0 is NaN,
    // which must also fail the range check, and a cursor must be a string or nil.
    const RefusedCall calls[] = {
        {"Moderation.Unban(hub.player(3))", "string expected"},
        {"Moderation.BanPlayer('guest', 5)", "expected 'Player'"},
        {"Moderation.Ban('u', 'x')", "number expected"},
        {"Moderation.GetBannedUsers(10, {}, function() end)", Server::kStringOrNilExpected},
        {"Moderation.GetBannedUsers(40000, nil, function() end)", "1 to 32767"},
        {"Moderation.GetBannedUsers(0, nil, function() end)", "1 to 32767"},
        {"Moderation.GetBannedUsers(0/0, nil, function() end)", "1 to 32767"},
    };
    ExpectRefused<ModeratedWorld>(calls);
}

TEST(Moderation, BanListsComeInPagesWithTheirUsers)
{
    ModeratedWorld world;
    // Three bans are made in order: 'a' for 60 by script, 'b' with duration 0 by script, then
    // player 3 for 90 by the moderator's command with action 1.
    ASSERT_TRUE(world.Run("Moderation.Ban('a', 60, 'first') Moderation.Ban('b', 0, 'second')"));
    world.host.PushClient(1, Command(3, 1, 90));
    world.Settle();
    ASSERT_TRUE(world.Run(R"(
        Moderation.GetBannedUsers(2, nil, function(bans, cursor, e) hub.page1 = {bans, cursor, e} end)
    )"));
    const auto* list = world.LastSent<moderation::GetBannedUsersRequest>();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->limit(), 2);
    EXPECT_EQ(SentText(list->cursor()), "");
    world.Settle();
    // A page of 2 out of three bans returns a cursor, '2' here, that a script passes back
    // unchanged to read on.
    EXPECT_TRUE(world.Holds("hub.page1[3] == 0 and #hub.page1[1] == 2 and hub.page1[2] == '2'"));
    // expiresAt is createdAt plus the duration 60, and bannedBy is nil for a script's ban.
    EXPECT_TRUE(world.Holds(R"((function(b)
        return b.user.id == 'a' and b.bannedBy == nil and b.message == 'first'
            and b.createdAt == 1700000000 and b.expiresAt == 1700000060 end)(hub.page1[1][1]))"));
    ASSERT_TRUE(world.Run(R"(
        Moderation.GetBannedUsers(100, hub.page1[2], function(bans, cursor, e) hub.page2 = {bans, cursor, e} end)
    )"));
    // Limit 100 is left unwritten on the wire, unlike the 2 above.
    list = world.LastSent<moderation::GetBannedUsersRequest>();
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(HasField(list, moderation::GetBannedUsersRequest::VT_LIMIT));
    world.Settle();
    // The last page holds the one remaining ban and a nil cursor.
    EXPECT_TRUE(world.Holds("hub.page2[3] == 0 and #hub.page2[1] == 1 and hub.page2[2] == nil"));
    EXPECT_TRUE(world.Holds(R"((function(b)
        return b.user.id == 'guest' and b.bannedBy.id == 'mod' and b.message == '' and b.expiresAt == b.createdAt + 90
        end)(hub.page2[1][1]))"));
    // This user.name comes from the back end's listing, not from the join's 'name of' form.
    EXPECT_TRUE(world.Holds("hub.page2[1][1].user.name == 'user guest'"));
}

// The in-world command: the action's permission and a better rank than the target's.
TEST(Moderation, PlayersModerateWithTheirPermissionAndRank)
{
    struct Case
    {
        const char* name;
        std::vector<int32_t> permissions;
        uint32_t target;
        int32_t action;
        Wire::RpcRequestPayload sent; // NONE: nothing
    };
    // The moderator has rank 2, and both the peer's equal rank and the senior's rank 1 are
    // refused, so a target whose rank number is equal or smaller cannot be moderated. Actions 0 to
    // 3 are kick, ban, mute and unban, each needing its own permission, with unban taking the ban
    // permission. Actions 4 and -1, an unjoined target and the moderator itself send nothing.
    const Case cases[] = {
        {"ban a guest", {19}, 3, 1, Wire::RpcRequestPayload::BanUser},
        {"ban a peer of the same rank", {19}, 2, 1, Wire::RpcRequestPayload::NONE},
        {"ban a senior", {19}, 4, 1, Wire::RpcRequestPayload::NONE},
        {"ban without the permission", {18, 20}, 3, 1, Wire::RpcRequestPayload::NONE},
        {"kick", {18}, 3, 0, Wire::RpcRequestPayload::KickUser},
        {"kick with the ban permission only", {19}, 3, 0, Wire::RpcRequestPayload::NONE},
        {"mute", {20}, 3, 2, Wire::RpcRequestPayload::MuteUser},
        {"unban", {19}, 3, 3, Wire::RpcRequestPayload::UnbanUser},
        {"an unknown action", {18, 19, 20}, 3, 4, Wire::RpcRequestPayload::NONE},
        {"a negative action", {18, 19, 20}, 3, -1, Wire::RpcRequestPayload::NONE},
        {"an unknown target", {18, 19, 20}, 77, 1, Wire::RpcRequestPayload::NONE},
        {"oneself", {18, 19, 20}, 1, 0, Wire::RpcRequestPayload::NONE},
    };
    for (const Case& c : cases)
    {
        // A fresh world per case, joined with that case's permissions.
        ModeratedWorld world(c.permissions);
        size_t before = world.RequestCount();
        world.host.PushClient(1, Command(c.target, c.action, 45));
        // One link step is enough for the command to be handled and its request to reach the back
        // end.
        world.link.Step();
        if (c.sent == Wire::RpcRequestPayload::NONE)
        {
            EXPECT_EQ(world.RequestCount(), before) << c.name;
            continue;
        }
        ASSERT_EQ(world.RequestCount(), before + 1) << c.name;
        const Wire::RpcRequestEnvelope* request = world.link.Request(before);
        EXPECT_EQ(request->payload_type(), c.sent) << c.name;
        const auto* table = reinterpret_cast<const flatbuffers::Table*>(request->payload());
        // Unlike a script's request, a request from the command names the moderator's user id.
        EXPECT_EQ(SentText(table->GetPointer<const flatbuffers::String*>(4)), "mod") << c.name;
        EXPECT_EQ(SentText(table->GetPointer<const flatbuffers::String*>(6)), "guest") << c.name;
    }
    // A spectator's or an unknown sender's command does nothing.
    ModeratedWorld world;
    // Player 99 never joined.
    size_t before = world.RequestCount();
    world.host.PushClient(99, Command(3, 1, 0));
    world.link.Step();
    EXPECT_EQ(world.RequestCount(), before);
}

TEST(Moderation, APlayersBanReachesScriptsWithTheModerator)
{
    ModeratedWorld world;
    world.host.PushClient(1, Command(3, 1, 45));
    world.Settle();
    // Request 0 is the command's ban: its duration 45 comes from the command and its reason is
    // empty.
    const auto* ban = static_cast<const moderation::BanUserRequest*>(world.link.Request(0)->payload());
    EXPECT_EQ(ban->duration(), 45);
    EXPECT_EQ(SentText(ban->reason()), "");
    EXPECT_TRUE(world.Holds(R"((function(e) return e[1] == 'ban' and e[2] == 'guest' and e[3] == 45 and e[4] == ''
        and e[5] == 'mod' end)(hub.events[1]))"));
    world.host.PushClient(1, Command(3, 2, 10));
    world.Settle();
    // A mute event has no reason, so the moderator sits at index 4, right after the duration 10; a
    // script's mute gives only three values.
    EXPECT_TRUE(world.Holds("hub.events[2][1] == 'mute' and hub.events[2][3] == 10 and hub.events[2][4] == 'mod'"));
}

// What a back end answers, or fails to, and what the callbacks and events get.
TEST(Moderation, ErrorsAndHostileAnswersReachTheCallbackAndFireNothing)
{
    // OnKick is connected so each case also shows whether the kick event fired.
    const char* kick = "Moderation.OnKick:Connect(function() hub.fired = true end) "
                       "Moderation.Kick('u', function(e) hub.result = {e} end)";
    const char* list = "Moderation.GetBannedUsers(5, nil, function(b, c, e) hub.result = {b, c, e} end)";
    // One ban whose first two arguments are 0 and whose message is 'no user', so it carries no
    // user table.
    auto banWithoutUser = [](uint64_t id) {
        flatbuffers::FlatBufferBuilder builder;
        std::vector<flatbuffers::Offset<moderation::UserBanTable>> bans{
            moderation::CreateUserBanTableDirect(builder, 0, 0, "no user")};
        auto result = moderation::CreateBannedUsersResult(builder, builder.CreateVector(bans));
        return Tools::BackEnd::ResponseEnvelope(builder, id, moderation::CreateGetBannedUsersResponse(builder, result));
    };
    // For a kick, error 4 is InsufficientPermissions and 5 is UnknownError; for the list, 3 is
    // CursorInvalidLimit and 6 is InsufficientPermissions. A time-out, an answer of another kind
    // and an answer without payload all report Timeout, and only a successful kick fires OnKick. A
    // list answer with error 0 but no result gives nil bans and cursor. One without its bans
    // vector gives an empty list with its cursor, and a ban without its user keeps its message
    // with user nil.
    const AnswerCase cases[] = {
        {"kick refused", kick, [](uint64_t id) { return ErrorAnswer<moderation::KickUserResponse>(id, 4); },
         "hub.result[1] == ModerationError.InsufficientPermissions and not hub.fired"},
        {"kick unknown code", kick, [](uint64_t id) { return ErrorAnswer<moderation::KickUserResponse>(id, 5); },
         "hub.result[1] == ModerationError.UnknownError and not hub.fired"},
        {"kick answered", kick, [](uint64_t id) { return ErrorAnswer<moderation::KickUserResponse>(id, 0); },
         "hub.result[1] == 0 and hub.fired"},
        {"kick timed out", kick, nullptr, "hub.result[1] == ModerationError.Timeout and not hub.fired"},
        {"kick answered as another kind", kick,
         [](uint64_t id) { return AnswerOfType(id, Wire::RpcResponsePayload::BanUser); },
         "hub.result[1] == ModerationError.Timeout and not hub.fired"},
        {"kick answered without payload", kick,
         [](uint64_t id) { return AnswerOfType(id, Wire::RpcResponsePayload::NONE); },
         "hub.result[1] == ModerationError.Timeout and not hub.fired"},
        {"list cursor limit", list,
         [](uint64_t id) { return ErrorAnswer<moderation::GetBannedUsersResponse>(id, 3); },
         "hub.result[1] == nil and hub.result[2] == nil and hub.result[3] == ModerationError.CursorInvalidLimit"},
        {"list permission", list,
         [](uint64_t id) { return ErrorAnswer<moderation::GetBannedUsersResponse>(id, 6); },
         "hub.result[3] == ModerationError.InsufficientPermissions"},
        {"list without result", list,
         [](uint64_t id) { return ErrorAnswer<moderation::GetBannedUsersResponse>(id, 0); },
         "hub.result[1] == nil and hub.result[2] == nil and hub.result[3] == ModerationError.None"},
        {"list result without its bans", list,
         [](uint64_t id) {
             flatbuffers::FlatBufferBuilder builder;
             // A result with the cursor 'more' but no bans vector.
             auto result = moderation::CreateBannedUsersResultDirect(builder, nullptr, "more");
             return Tools::BackEnd::ResponseEnvelope(builder, id,
                                                     moderation::CreateGetBannedUsersResponse(builder, result));
         },
         "#hub.result[1] == 0 and hub.result[2] == 'more' and hub.result[3] == ModerationError.None"},
        {"list with a ban without its user", list, banWithoutUser,
         "#hub.result[1] == 1 and hub.result[1][1].user == nil and hub.result[1][1].message == 'no user' "
         "and hub.result[3] == ModerationError.None"},
        {"list timed out", list, nullptr, "hub.result[1] == nil and hub.result[3] == ModerationError.Timeout"},
    };
    // Each case runs in a fresh UnansweredWorld with its own stopped clock; no setup is given, so
    // no player has joined.
    ExpectAnswers(cases);
}

TEST(Moderation, EnumAndPropertiesReadAsScriptsExpect)
{
    LinkedWorld world;
    // ModerationError maps names to numbers and numbers back to names, with Timeout as 8.
    EXPECT_TRUE(world.Holds("ModerationError.Timeout == 8 and ModerationError[8] == 'Timeout'"));
    // infiniteDuration is 0, the duration a ban sends as an unwritten field.
    EXPECT_TRUE(world.Holds("Moderation.infiniteDuration == 0"));
    // Reading an event twice yields the same object, and different events yield different ones.
    EXPECT_TRUE(world.Holds("Moderation.OnBan == Moderation.OnBan and Moderation.OnBan ~= Moderation.OnKick"));
}

} // namespace
} // namespace Quorvale::Test
