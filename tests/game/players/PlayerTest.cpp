// Players and users as scripts and the game see them: roles and ranks, the character and
// its change event, member release, removal from the game, user equality and the
// memory estimate.
#include "tests/game/players/PlayerHost.h"

#include "game/core/Object.h"
#include "game/network/Event.h"
#include "schema/GameMessageReader.h"
#include "schema/PlayerPackers.h"
#include "script/Type.h"
#include "script/VM.h"

#include <gtest/gtest.h>

#include <climits>
#include <string_view>

namespace Quorvale::Test {
namespace {

using Strings = std::vector<std::string>;
using Ranks = std::vector<int32_t>;

// Each rank becomes a role with no permissions, in the given order; an empty list gives a player
// with an empty role vector, not an absent one.
std::vector<PlayerRole> RolesOfRanks(const Ranks& ranks)
{
    std::vector<PlayerRole> roles;
    for (int32_t rank : ranks)
        roles.push_back(MakeRole(rank));
    return roles;
}

TEST(PlayerTest, ScriptSeesThePlayerAndItsUser)
{
    PlayerHost host;
    // Id 7, a subscriber who is not age verified, one role of rank 2 and data flag 1.
    auto player = host.NewPlayer(7, MakeUser("user-7", "Ann", true, false), {MakeRole(2)}, 1);
    ASSERT_NE(player, nullptr);
    host.SetGlobal("player", player);
    // The network id 1073741831 is 0x40000000 + 7. Character and owner read nil and both state
    // flags read false for a player never added to a game.
    EXPECT_EQ(host.RunPrints(R"(
        show(player.name, player.id, player.networkId, player.isSubscriber, player.isAgeVerifiedAbove18)
        show(player.user.id, player.user.name, player.user.isSubscriber, player.user.isAgeVerifiedAbove18)
        show(player.character, player.isDisconnected, player.isDestroyed, player.owner)
    )"),
              (Strings{"Ann 7 1073741831 true false", "user-7 Ann true false", "nil false false nil"}));
    EXPECT_EQ(player->GetDataFlag(), 1);
    EXPECT_STREQ(player->GetUserName(), "Ann");
    ASSERT_EQ(player->GetRoles().size(), 1u);
    EXPECT_EQ(player->GetRoles()[0].roleRank, 2);
}

TEST(PlayerTest, LegacyIdsMakeThePlayerIdItsNetworkId)
{
    PlayerHost host;
    // The flag is process-wide and is read when the player is made: the first player keeps its raw
    // id 7, while the one made after the flag is cleared gets 0x40000008.
    SetLegacyNetworkIds(true);
    auto player = host.NewPlayer(7, MakeUser("u", "A"));
    SetLegacyNetworkIds(false);
    EXPECT_EQ(player->GetNetworkId(), 7u);
    EXPECT_EQ(host.NewPlayer(8, MakeUser("v", "B"))->GetNetworkId(), 0x40000008u);
}

TEST(PlayerTest, ModeratorNeedsOnePermissionInSomeRole)
{
    struct Case
    {
        std::vector<PlayerRole> roles;
        bool moderator;
    };
    // Any one permission in any role is enough, whatever its value: 40 in the second role counts,
    // and roles that carry none never do.
    const Case cases[] = {
        {{}, false},
        {{MakeRole(1), MakeRole(2)}, false},
        {{MakeRole(1), MakeRole(2, {40})}, true},
        {{MakeRole(1, {3, 4})}, true},
    };
    PlayerHost host;
    uint32_t id = 1;
    // Ids rise so each case gets a distinct player; the global player is rebound every round.
    for (const Case& c : cases)
    {
        auto player = host.NewPlayer(id++, MakeUser("u", "A"), c.roles);
        host.SetGlobal("player", player);
        EXPECT_EQ(host.RunPrints("show(player.isModerator)"), (Strings{c.moderator ? "true" : "false"}))
            << "player " << player->GetId();
    }
    auto player = host.NewPlayer(id, MakeUser("u", "A"), {MakeRole(1, {3, 4}), MakeRole(2, {9})});
    // Permissions are searched across all roles: 9 comes from the second role, 3 from the first,
    // and 5 is in neither.
    EXPECT_TRUE(player->HasRolePermission(9));
    EXPECT_TRUE(player->HasRolePermission(3));
    EXPECT_FALSE(player->HasRolePermission(5));
    // A player whose role vector was absent has no permission at all, not even 0.
    EXPECT_FALSE(host.NewPlayerWithoutRoles(id + 1, MakeUser("u", "A"))->HasRolePermission(0));
}

TEST(PlayerTest, HigherRankIsTheSmallerBestRank)
{
    struct Case
    {
        Ranks first;
        Ranks second;
        bool firstHigher;
        bool secondHigher;
    };
    // An absent rank reads as 0, which stands above every positive rank.
    const Case cases[] = {
        {{}, {}, false, false},
        {{3}, {5}, true, false},
        {{9, 3}, {5, 4}, true, false},
        {{5}, {5}, false, false},
        {{}, {INT_MAX - 1}, false, true},
        {{}, {INT_MAX}, false, false},
        {{0}, {1}, true, false},
        {{-2}, {0}, true, false},
    };
    PlayerHost host;
    // The lowest rank in each list decides, and the lower one wins: {9, 3} against {5, 4} compares
    // 3 with 4. Going by the cases, an empty list behaves as INT_MAX: it loses to INT_MAX - 1 and
    // ties with INT_MAX. A tie gives false both ways.
    for (const Case& c : cases)
    {
        auto first = host.NewPlayer(1, MakeUser("a", "A"), RolesOfRanks(c.first));
        auto second = host.NewPlayer(2, MakeUser("b", "B"), RolesOfRanks(c.second));
        // The sizes of both rank lists are streamed so a failing case can be told apart.
        EXPECT_EQ(first->HasHigherRankThan(second), c.firstHigher) << c.first.size() << " " << c.second.size();
        EXPECT_EQ(second->HasHigherRankThan(first), c.secondHigher) << c.first.size() << " " << c.second.size();
    }
    auto withoutRoles = host.NewPlayerWithoutRoles(3, MakeUser("c", "C"));
    EXPECT_TRUE(withoutRoles->GetRoles().empty());
    EXPECT_FALSE(withoutRoles->HasHigherRankThan(host.NewPlayerWithoutRoles(4, MakeUser("d", "D"))));
    // Comparing with no player gives false rather than failing.
    EXPECT_FALSE(withoutRoles->HasHigherRankThan(nullptr));
}

TEST(PlayerTest, RoleTableWithoutRankGivesRankZero)
{
    PlayerHost host;
    // Rank 0 is never written, so the table's vtable ends before the rank field.
    auto player = host.NewPlayer(1, MakeUser("a", "A"), {MakeRole(0, {1})});
    ASSERT_EQ(player->GetRoles().size(), 1u);
    EXPECT_EQ(player->GetRoles()[0].roleRank, 0);
    EXPECT_EQ(player->GetRoles()[0].permissions, (std::vector<int32_t>{1}));
    // The rank that was never written reads as 0, which beats rank 1 because the lower rank wins.
    EXPECT_TRUE(player->HasHigherRankThan(host.NewPlayer(2, MakeUser("b", "B"), {MakeRole(1)})));
}

TEST(PlayerTest, SetRolesReplacesRolesAndFlag)
{
    PlayerHost host;
    auto player = host.NewPlayer(1, MakeUser("a", "A"), {MakeRole(4, {1})}, 1);
    // New player data arrives as a fresh message.
    std::vector<uint8_t> bytes = BuildPlayerJoinedMessage(1, nullptr, {MakeRole(6), MakeRole(2, {7})}, 0, false, false);
    GameMessageReader reader(bytes);
    ASSERT_NE(reader.As<Wire::PlayerJoined>(), nullptr);
    // The message has no user, since only its role vector is handed over. The old rank-4 role and
    // its permission 1 are replaced, not merged.
    player->SetRoles(reader.As<Wire::PlayerJoined>()->roles(), 0);
    ASSERT_EQ(player->GetRoles().size(), 2u);
    EXPECT_EQ(player->GetRoles()[0].roleRank, 6);
    EXPECT_EQ(player->GetRoles()[1].roleRank, 2);
    EXPECT_EQ(player->GetDataFlag(), 0);
    EXPECT_FALSE(player->HasRolePermission(1));
    EXPECT_TRUE(player->HasRolePermission(7));

    // A null role vector empties the roles but still sets the flag.
    player->SetRoles(nullptr, 1);
    EXPECT_TRUE(player->GetRoles().empty());
    EXPECT_EQ(player->GetDataFlag(), 1);
}

TEST(PlayerTest, CharacterChangedIsOneUnnetworkedEvent)
{
    PlayerHost host;
    auto player = host.NewPlayer(5, MakeUser("a", "A"));
    host.SetGlobal("player", player);
    // The event is made only on the first script read; the IfAny getter never creates it.
    EXPECT_EQ(player->GetCharacterChangedIfAny(), nullptr);
    // rawequal shows that both reads give the same object, and networkId 0 marks it as not
    // networked.
    EXPECT_EQ(host.RunPrints(R"(
        local first = player.CharacterChanged
        show(rawequal(first, player.CharacterChanged), first.networkId)
    )"),
              (Strings{"true 0"}));
    ASSERT_NE(player->GetCharacterChangedIfAny(), nullptr);
    EXPECT_EQ(player->GetCharacterChanged(), player->GetCharacterChangedIfAny());
}

TEST(PlayerTest, SetCharacterMovesOwnershipAndFiresOnlyWhenAsked)
{
    PlayerHost host;
    auto player = host.NewPlayer(5, MakeUser("a", "A"));
    auto first = host.NewObject(nullptr, 11);
    auto second = host.NewObject(nullptr, 12);
    lua_State* L = host.State();
    // The stack top is saved so the end of the test can check that SetCharacter leaves the Lua
    // stack balanced.
    int top = lua_gettop(L);

    // Fire set, but no script has read the event yet: nothing to fire.
    player->SetCharacter(L, first, true);
    EXPECT_EQ(player->GetCharacter(), first);
    // Ownership moves to the player's id whether or not the event fires.
    EXPECT_EQ(first->GetOwnerId(), 5u);
    EXPECT_EQ(player->GetCharacterChangedIfAny(), nullptr);

    host.SetGlobal("player", player);
    host.AddBehaviour(R"(
        player.CharacterChanged:Connect(function(p, new, old)
            show(p.id, new and new.networkId, old and old.networkId)
        end)
    )");
    // Errors()[0] is evaluated only when the assertion fails, so an empty error list is never
    // indexed.
    ASSERT_TRUE(host.Errors().empty()) << host.Errors()[0];
    host.host.ClearLog();

    // Setting the current character again is no change, so nothing fires even with fire on.
    player->SetCharacter(L, first, true);
    EXPECT_TRUE(host.Prints().empty());

    player->SetCharacter(L, second, true);
    // The handler gets the player, the new character and the old one: 5, 12 and 11. The old
    // character's owner drops to 0.
    EXPECT_EQ(host.Prints(), (Strings{"5 12 11"}));
    EXPECT_EQ(first->GetOwnerId(), 0u);
    EXPECT_EQ(second->GetOwnerId(), 5u);

    host.host.ClearLog();
    // With fire off, ownership still moves back to the first object, only without a print.
    player->SetCharacter(L, first, false);
    EXPECT_TRUE(host.Prints().empty());
    EXPECT_EQ(first->GetOwnerId(), 5u);
    EXPECT_EQ(second->GetOwnerId(), 0u);

    player->SetCharacter(L, nullptr, true);
    // The old character is the first object, which was set without firing, so the handler sees 11;
    // clearing the character also clears its owner.
    EXPECT_EQ(host.Prints(), (Strings{"5 nil 11"}));
    EXPECT_EQ(first->GetOwnerId(), 0u);
    EXPECT_EQ(lua_gettop(L), top);
}

TEST(PlayerTest, CharacterGetterIsNilOnceTheCharacterIsDisposed)
{
    PlayerHost host;
    auto player = host.NewPlayer(5, MakeUser("a", "A"));
    auto character = host.NewObject(nullptr, 11);
    player->SetCharacter(host.State(), character, false);
    host.SetGlobal("player", player);
    EXPECT_EQ(host.RunPrints("show(player.character.networkId)"), (Strings{"11"}));
    // Only the object is disposed here, yet the getter reads nil afterwards without any
    // SetCharacter call.
    character->Dispose();
    EXPECT_EQ(host.RunPrints("show(player.character)"), (Strings{"nil"}));
}

TEST(PlayerTest, ReleasedMembersLeaveOnlyTheIdAndTheCharacter)
{
    PlayerHost host;
    auto player = host.NewPlayer(5, MakeUser("a", "Ann", true, true), {MakeRole(1, {2})});
    auto character = host.NewObject(nullptr, 11);
    player->SetCharacter(host.State(), character, false);
    host.SetGlobal("player", player);
    // The event is taken before the release so its detachment can be checked afterwards.
    std::shared_ptr<Event> event = player->GetCharacterChanged();

    player->ReleaseMembers();
    // Name and user read nil and the user flags read false, while the id, the character and the
    // role permission behind isModerator remain.
    EXPECT_EQ(host.RunPrints(R"(
        show(player.name, player.user, player.isSubscriber, player.isAgeVerifiedAbove18, player.id)
        show(player.character.networkId, player.isModerator)
    )"),
              (Strings{"nil nil false false 5", "11 true"}));
    // The C string getter gives an empty text rather than null once the user is gone.
    EXPECT_STREQ(player->GetUserName(), "");
    EXPECT_FALSE(event->IsAttached());
    EXPECT_EQ(player->GetCharacterChangedIfAny(), nullptr);
}

TEST(PlayerTest, DisposeReleasesMembersAndDetaches)
{
    PlayerHost host;
    auto player = host.NewPlayer(5, MakeUser("a", "A"));
    host.SetGlobal("player", player);
    // Reading the event from a script creates it, so Dispose has one to detach.
    host.Run("event = player.CharacterChanged");
    auto event = player->GetCharacterChangedIfAny();
    player->Dispose();
    EXPECT_EQ(player->GetUser(), nullptr);
    EXPECT_FALSE(event->IsAttached());
    // The script's player reference no longer resolves to a Player, so the getter raises its type
    // error inside pcall.
    EXPECT_EQ(host.RunPrints("show(pcall(function() return player.id end))"),
              (Strings{"false expected 'Player', got nil"}));
    // Without an environment there is nothing left to release, and no event is made.
    player->ReleaseMembers();
    EXPECT_EQ(player->GetCharacterChanged(), nullptr);
}

TEST(PlayerTest, RemovedPlayerReadsAsDisconnected)
{
    PlayerHost host;
    auto first = host.NewPlayer(3, MakeUser("a", "A"));
    auto second = host.NewPlayer(4, MakeUser("b", "B"));
    auto third = host.NewPlayer(6, MakeUser("c", "C"));
    lua_State* L = host.State();
    for (const auto& player : {first, second, third})
        host.game->AddPlayer(L, player);
    host.SetGlobal("player", second);

    // The removed player stays readable: it reads as disconnected and destroyed, but its id and
    // name remain.
    host.game->RemovePlayer(L, second);
    EXPECT_EQ(host.RunPrints("show(player.isDisconnected, player.isDestroyed, player.id, player.name)"),
              (Strings{"true true 4 B"}));
    // Removal keeps the order of the remaining players.
    EXPECT_EQ(host.game->GetPlayers(), (std::vector<std::shared_ptr<Player>>{first, third}));
    EXPECT_EQ(host.game->GetPlayer(4), nullptr);
    EXPECT_FALSE(first->IsDisconnected());

    // A player the game does not hold is left alone.
    auto stranger = host.NewPlayer(9, MakeUser("s", "S"));
    // Neither an unknown player nor null changes the list or marks anyone as disconnected.
    host.game->RemovePlayer(L, stranger);
    host.game->RemovePlayer(L, nullptr);
    EXPECT_FALSE(stranger->IsDisconnected());
    EXPECT_EQ(host.game->GetPlayers().size(), 2u);
}

TEST(PlayerTest, GameKeepsOnePlayerPerIdAndFindsThemByUserId)
{
    PlayerHost host;
    lua_State* L = host.State();
    auto first = host.NewPlayer(3, MakeUser("acct", "A"));
    auto sameId = host.NewPlayer(3, MakeUser("other", "B"));
    auto sameUser = host.NewPlayer(4, MakeUser("acct", "C"));
    auto prefixed = host.NewPlayer(5, MakeUser("acct-2", "D"));
    // The second player with id 3 is dropped and the first is kept, while a player with a new id
    // and an already used user id is accepted.
    for (const auto& player : {first, sameId, sameUser, prefixed})
        host.game->AddPlayer(L, player);

    EXPECT_EQ(host.game->GetPlayers(), (std::vector<std::shared_ptr<Player>>{first, sameUser, prefixed}));
    EXPECT_EQ(host.game->GetPlayer(3), first);
    EXPECT_EQ(host.game->GetPlayer(0), nullptr);
    EXPECT_EQ(host.game->GetPlayer(77), nullptr);

    struct Case
    {
        const char* userId;
        std::shared_ptr<Player> expected;
    };
    const Case cases[] = {
        {"acct", first}, {"acct-2", prefixed}, {"acc", nullptr}, {"ACCT", nullptr}, {"", nullptr}, {nullptr, nullptr},
    };
    // User ids match whole and by case: a prefix, a different case, the empty text and null all
    // find no one.
    for (const Case& c : cases)
        EXPECT_EQ(host.game->FindPlayerByUserId(c.userId), c.expected) << (c.userId ? c.userId : "(null)");
    // An id from the wire with an embedded NUL names nobody, not the user of its prefix.
    EXPECT_EQ(host.game->FindPlayerByUserId(std::string_view("acct\0-2", 7)), nullptr);
    EXPECT_EQ(host.game->FindPlayerByUserId(std::string_view("acct-2", 6)), prefixed);
    host.game->RemovePlayer(L, first);
    // With the first holder removed, the search finds the remaining player with that user id.
    EXPECT_EQ(host.game->FindPlayerByUserId("acct"), sameUser);

    // A self object is set before the game is pushed and stored as the script global game.
    host.game->SetSelf(std::make_shared<Object>(host.VM().RootEnvironment(), TypeName("Game"), nullptr, 0));
    host.game->Push(L);
    Lua::NativeSetGlobal(L, "game");
    // After the removal the list holds C then D, so the count is 2, the first name is C and the
    // second id is 5.
    EXPECT_EQ(host.RunPrints("show(game.playerCount, game.players[1].name, game.players[2].id)"),
              (Strings{"2 C 5"}));
}

TEST(PlayerTest, UsersAreEqualByIdAcrossObjects)
{
    PlayerHost host;
    host.SetGlobal("a", host.NewPlayer(1, MakeUser("same", "First")));
    host.SetGlobal("b", host.NewPlayer(2, MakeUser("same", "Second")));
    host.SetGlobal("c", host.NewPlayer(3, MakeUser("samf", "First")));
    // The 6-byte id has an embedded NUL and stays distinct from same, so equality compares the
    // full text.
    host.SetGlobal("d", host.NewPlayer(4, MakeUser(std::string("same\0x", 6), "Fourth")));
    // == on users goes by id even though rawequal shows two objects; a user compared with a player
    // gives false rather than an error.
    EXPECT_EQ(host.RunPrints(R"(
        show(a.user == b.user, rawequal(a.user, b.user), a.user == c.user, a.user ~= c.user)
        show(a.user == d.user, a.user == a.user, a.user == a)
    )"),
              (Strings{"true false false true", "false true false"}));
}

TEST(PlayerTest, UserEqualityChecksBothArguments)
{
    PlayerHost host;
    auto kept = host.NewPlayer(1, MakeUser("same", "A"));
    auto gone = host.NewPlayer(2, MakeUser("same", "B"));
    host.SetGlobal("kept", kept);
    host.SetGlobal("gone", gone);
    host.Run("keptUser, goneUser = kept.user, gone.user");
    // Only gone's user is disposed. The error arises with goneUser on either side of ==, so both
    // arguments are checked, while the plain getter error carries no position.
    gone->GetUser()->Dispose();
    // The comparison runs as a metamethod, so its errors carry the script's position.
    EXPECT_EQ(host.RunPrints(R"(
        show(pcall(function() return keptUser == goneUser end))
        show(pcall(function() return goneUser == keptUser end))
        show(pcall(function() return goneUser.name end))
    )"),
              (Strings{"false test:2: expected 'User', got nil", "false test:3: expected 'User', got nil",
                       "false expected 'User', got nil"}));
}

TEST(PlayerTest, MemoryUsageCountsRolesAndMembersNoScriptHolds)
{
    PlayerHost host;
    PlayerRole role = MakeRole(1, {1, 2});
    role.firstString = "a";
    role.secondString = "bc";
    role.stringList = {"xyz", ""};
    auto player = host.NewPlayer(5, MakeUser("u1", "Ann"), {role, MakeRole(2)});
    // The role terms follow the first role's contents: 1 and 2 for its two texts, 4 per
    // permission, and 32 plus the length for each list entry, with 120 added for the second role.
    // The roles come to 318; the user, with 2 and 3 for the lengths of u1 and Ann, comes to 277.
    const uint32_t roles = (120 + 1 + 2 + 4 * 2 + (32 + 3) + 32) + 120;
    const uint32_t user = 272 + 2 + 3;
    EXPECT_EQ(player->GetUser()->GetMemoryUsage(), user);
    // With nothing held by a script the total is 168 + 318 + 277 = 763.
    EXPECT_EQ(player->GetMemoryUsage(), 168 + roles + user);

    host.SetGlobal("player", player);
    host.Run("held = player.user");
    // Once a script holds the user, its 277 drop out of the player's total.
    EXPECT_EQ(player->GetMemoryUsage(), 168 + roles);

    auto character = host.NewObject(nullptr, 11);
    player->SetCharacter(host.State(), character, false);
    // The local event goes out of scope when the chunk ends and Collect runs, so neither the user
    // nor the event is held: both count again, plus 80.
    host.Run("held = nil; local event = player.CharacterChanged");
    host.Collect();
    const uint32_t event = player->GetCharacterChangedIfAny()->GetMemoryUsage();
    EXPECT_EQ(player->GetMemoryUsage(), 168 + roles + user + event + 80);
}

} // namespace
} // namespace Quorvale::Test
