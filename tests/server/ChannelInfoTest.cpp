// Chat channels as scripts and clients see them: membership, speaker filters (also ones
// that fail), proximity settings and the script type's errors, driven through the
// exports with real client messages.
#include "tests/server/ChatWorld.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace Quorvale::Test {
namespace {

// Counts the server log lines that hold text anywhere in them, so a test can check that a failing
// filter is logged exactly once.
size_t LogLinesWith(const std::string& text)
{
    return size_t(std::count_if(ServerLog().begin(), ServerLog().end(),
                                [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

TEST(ChannelInfo, ProximityChatIsOnOnlyWithAMinimumDistanceAndEveryoneIsTold)
{
    // Every announcement below goes to players 1, 2, 3 and 9, although the script adds none of
    // them to the channel.
    ChatWorld world(3, {9});
    world.Script(R"(c = Chat:CreateChannel("yard", false, true))");
    struct Case
    {
        const char* call;
        float maxDistance;
        float minDistance;
        bool enabled;
    };
    // A maximum with a zero minimum stores both distances but leaves proximity chat off; disabling
    // resets both distances to zero.
    const Case cases[] = {
        {"c:EnableProximityChat(30, 0)", 30, 0, false},
        {"c:EnableProximityChat(30, 5)", 30, 5, true},
        {"c:DisableProximityChat()", 0, 0, false},
    };
    for (const Case& test : cases)
    {
        // Each case reads its own call back: the second runs "c:EnableProximityChat(30, 5)" and
        // then an assert against 30.000000 and 5.000000, which std::to_string writes and Lua reads
        // as 30 and 5.
        std::vector<Forwarded> sent = world.Script(std::string(test.call) + "\nassert(c.maxVolumeDistance == " +
                                                   std::to_string(test.maxDistance) + " and c.minVolumeDistance == " +
                                                   std::to_string(test.minDistance) + " and c.proximityChatEnabled == " +
                                                   (test.enabled ? "true" : "false") + ")");
        // Every call sends one ProximityChatChanged, including the one that leaves chat off.
        ASSERT_EQ(sent.size(), 1u) << test.call;
        EXPECT_EQ(sent[0].playerIds, (std::vector<uint32_t>{1, 2, 3, 9}));
        GameMessageReader reader = sent[0].Reader();
        const auto* changed = reader.As<Wire::ProximityChatChanged>();
        ASSERT_NE(changed, nullptr);
        EXPECT_EQ(changed->channel_id(), ChannelIdOf("yard"));
        EXPECT_EQ(changed->max_volume_distance(), test.maxDistance);
        EXPECT_EQ(changed->min_volume_distance(), test.minDistance);
        // A zero distance is left out of the table, so a field's presence follows its value: the
        // third case carries neither field and the first only the maximum.
        EXPECT_EQ(Has(changed, Wire::ProximityChatChanged::VT_MAX_VOLUME_DISTANCE), test.maxDistance != 0);
        EXPECT_EQ(Has(changed, Wire::ProximityChatChanged::VT_MIN_VOLUME_DISTANCE), test.minDistance != 0);
    }
}

TEST(ChannelInfo, MembersJoinOnceAndOnlyMembersLeave)
{
    ChatWorld world;
    std::vector<Forwarded> sent = world.Script(R"(
        c = Chat:CreateChannel("room", true, false)
        Chat:AddPlayerToChannel(c, P(1))
        Chat:AddPlayerToChannel(c, P(2))
    )");
    // One message per call, in call order: the creation and then one addition for each player.
    ASSERT_EQ(TypesOf(sent), (std::vector<MessageType>{MessageType::ChatChannelCreated, MessageType::ChatChannelPlayerAdded,
                                                         MessageType::ChatChannelPlayerAdded}));
    GameMessageReader reader = sent[2].Reader();
    const auto* added = reader.As<Wire::ChatChannelPlayerAdded>();
    // The addition goes to all three players, not only to the two members.
    EXPECT_EQ(sent[2].playerIds, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(added->player_id(), 2u);
    // The channel travels as its id alone.
    ASSERT_NE(added->channel(), nullptr);
    EXPECT_EQ(added->channel()->id(), ChannelIdOf("room"));
    // Each listed field of the nested channel table is left unwritten.
    for (flatbuffers::voffset_t field :
         {Wire::ChatChannel::VT_NAME, Wire::ChatChannel::VT_ALLOWS_TEXT, Wire::ChatChannel::VT_ALLOWS_VOICE,
          Wire::ChatChannel::VT_PLAYER_IDS, Wire::ChatChannel::VT_PRIORITY, Wire::ChatChannel::VT_MAX_VOLUME_DISTANCE,
          Wire::ChatChannel::VT_MIN_VOLUME_DISTANCE})
        EXPECT_FALSE(Has(added->channel(), field)) << field;

    // Neither a second join nor the removal of a non-member changes or sends anything.
    EXPECT_TRUE(world.Script(R"(
        Chat:AddPlayerToChannel(c, P(1))
        Chat:RemovePlayerFromChannel(c, P(3))
        assert(#c.players == 2 and c:IsPlayerInChannel(P(1)) and not c:IsPlayerInChannel(P(3)))
    )").empty());

    // Removing a real member does send, and the script sees the member list shrink to player 2
    // alone.
    sent = world.Script(R"(
        Chat:RemovePlayerFromChannel(c, P(1))
        assert(#c.players == 1 and c.players[1] == P(2) and not c:IsPlayerInChannel(P(1)))
    )");
    ASSERT_EQ(TypesOf(sent), std::vector<MessageType>{MessageType::ChatChannelPlayerRemoved});
    reader = sent[0].Reader();
    // The removal names the channel by a plain id field, not by a nested channel table.
    const auto* removed = reader.As<Wire::ChatChannelPlayerRemoved>();
    EXPECT_EQ(removed->player_id(), 1u);
    EXPECT_EQ(removed->channel_id(), ChannelIdOf("room"));
}

// The filter's answer for player 1 joining a voice channel, told to everyone in its
// voice state. Failing filters keep the player silent and are logged once each.
TEST(ChannelInfo, SpeakerFiltersDecideAndFailingOnesAdmitNobody)
{
    struct Case
    {
        const char* filter;
        bool canSpeak;
        const char* logged; // "" when nothing is logged
    };
    const Case cases[] = {
        {"nil", true, ""},
        {"function(player) return player.id == 1 end", true, ""},
        {"function(player) return false end", false, ""},
        {"function(player) error('no voice for you') end", false, "no voice for you"},
        {"function(player) return 1 end", false, "speakerFilter of channel 'room': boolean expected, got number"},
        {"function(player) return 'yes' end", false, "boolean expected, got string"},
        {"function(player) end", false, "boolean expected, got nil"},
    };
    // Each case gets a cleared log and a fresh world, so the line count and the single voice state
    // belong to that filter alone.
    for (const Case& test : cases)
    {
        ServerLog().clear();
        ChatWorld world;
        // Run's result is not checked here; reached, set after the addition and asserted next,
        // shows that a failing filter did not abort the script.
        world.host.Run(std::string("c = Chat:CreateChannel('room', false, true)\nc.speakerFilter = ") + test.filter +
                       "\nChat:AddPlayerToChannel(c, P(1))\nreached = true");
        EXPECT_TRUE(world.host.Run("assert(reached)")) << test.filter;
        // One voice state per case is sent when player 1 is added, whether the filter answered or
        // failed.
        std::vector<Forwarded> states = OfType(world.host.PopForwarded(), MessageType::ChatVoiceState);
        ASSERT_EQ(states.size(), 1u) << test.filter;
        EXPECT_EQ(ReadVoiceState(states[0]), (VoiceState{1, ChannelIdOf("room"), test.canSpeak, true, false}))
            << test.filter;
        // For the cases that log nothing, no error line of any kind may appear.
        if (*test.logged != '\0')
            EXPECT_EQ(LogLinesWith(test.logged), 1u) << test.filter;
        else
            EXPECT_EQ(LogLinesWith("error: "), 0u) << test.filter;
    }
}

TEST(ChannelInfo, ANewFilterRunsForEveryMemberAndAnnouncesChangedVoices)
{
    ChatWorld world;
    world.Script(R"(
        c = Chat:CreateChannel("room", false, true)
        Chat:AddPlayerToChannel(c, P(1))
        Chat:AddPlayerToChannel(c, P(2))
        calls = 0
    )");
    // Assigning the filter runs it once for each of the two members, so calls reaches 2.
    std::vector<Forwarded> sent = world.Script(R"(
        c.speakerFilter = function(player) calls += 1; return player.id == 1 end
        assert(calls == 2)
    )");
    // Only player 2's answer changed, from speaking to silent, so one voice state is sent; player
    // 1 stays able to speak and is not announced.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(ReadVoiceState(sent[0]), (VoiceState{2, ChannelIdOf("room"), false, true, false}));

    // A value that is no function changes nothing: the old filter still runs.
    EXPECT_TRUE(world.host.Run(R"(
        local ok, message = pcall(function() c.speakerFilter = 5 end)
        assert(not ok and string.find(message, "function expected, got number", 1, true), message)
        Chat:ReapplyFilters(P(2))
        assert(calls == 3)
    )"));
    // Clearing the filter admits everyone again.
    sent = world.Script("c.speakerFilter = nil");
    // With the filter cleared, player 2 may speak again and is the only one announced.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(ReadVoiceState(sent[0]), (VoiceState{2, ChannelIdOf("room"), true, true, false}));
}

TEST(ChannelInfo, ScriptMistakesRaiseTheirErrors)
{
    ChatWorld world;
    // The setup for the error cases: notes holds player 3 alone, c holds nobody, and gone is
    // destroyed, so reading a field of it fails as if it were nil.
    world.Script(R"(
        c = Chat:CreateChannel("room", true, true)
        notes = Chat:CreateChannel("notes", true, false)
        Chat:AddPlayerToChannel(notes, P(3))
        gone = Chat:CreateChannel("gone", true, true)
        Chat:DestroyChannel(gone)
    )");
    struct Case
    {
        const char* call;
        const char* error;
    };
    // Several expected texts stop mid-word, such as "got 'ChannelInfo", since only a substring has
    // to match.
    const Case cases[] = {
        {"c:IsPlayerInChannel(nil)", "expected 'Player', got nil"},
        {"c:IsPlayerInChannel(c)", "expected 'Player', got 'ChannelInfo"},
        {"c:EnableProximityChat('far', 1)", "number expected, got string"},
        {"Chat.AddPlayerToChannel(c, c, P(1))", "expected 'Chat', got 'ChannelInfo"},
        {"Chat:AddPlayerToChannel(P(1), P(1))", "expected 'ChannelInfo', got 'Player"},
        {"Chat:SetActiveChannel(c, P(3))", "player name3 is not in channel room"},
        {"Chat:CreateChannel('x', 'yes', true)", "boolean expected, got string"},
        {"Chat.slowModeEnabled = 1", "boolean expected, got number"},
        {"Chat.slowModeTimeout = 'long'", "number expected, got string"},
        {"local name = gone.name", "expected 'ChannelInfo', got nil"},
    };
    for (const Case& test : cases)
    {
        // Each call runs under pcall; string.find with true as its fourth argument matches the
        // expected text literally rather than as a pattern. The text is spliced into a
        // double-quoted Lua string, so it must hold no double quote.
        EXPECT_TRUE(world.host.Run(std::string("local ok, message = pcall(function() ") + test.call +
                                   " end)\nassert(not ok and string.find(message, \"" + test.error +
                                   "\", 1, true), message)"))
            << test.call;
    }
    // None of the failing calls sent anything to any player.
    EXPECT_TRUE(world.host.PopForwarded().empty());
}

} // namespace
} // namespace Quorvale::Test
