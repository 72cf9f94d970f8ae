// The world server's chat driven as the host drives it: scripts make channels and
// members, clients send real chat messages inside their envelopes, and every message
// the chat writes is read back with the verifier and checked field by field.
#include "tests/server/ChatWorld.h"

#include <gtest/gtest.h>

namespace Quorvale::Test {
namespace {

// A ChatMessage read back: the text, sender and channel, and never the two offset
// fields the server does not write.
struct Text
{
    std::string text;
    uint32_t senderId = 0;
    uint64_t channelId = 0;
    bool operator==(const Text&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Text& text)
{
    return out << "{\"" << text.text << "\" from " << text.senderId << " in " << text.channelId << "}";
}

Text ReadText(const Forwarded& item)
{
    GameMessageReader reader = item.Reader();
    const auto* message = reader.As<Wire::ChatMessage>();
    EXPECT_NE(message, nullptr);
    if (message == nullptr)
        return {};
    EXPECT_TRUE(Has(message, Wire::ChatMessage::VT_TEXT));
    EXPECT_FALSE(Has(message, flatbuffers::voffset_t(10)));
    EXPECT_FALSE(Has(message, flatbuffers::voffset_t(12)));
    return {message->text()->str(), message->sender_id(), message->channel_id()};
}

// A ChatChannel table read back, with which of its optional fields it holds.
struct Channel
{
    uint64_t id = 0;
    std::string name = {};
    bool allowsText = false;
    bool allowsVoice = false;
    bool hasPlayerIds = false;
    std::vector<uint32_t> playerIds = {};
    int32_t priority = 0;
    float maxVolumeDistance = 0;
    float minVolumeDistance = 0;
    bool operator==(const Channel&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Channel& channel)
{
    out << "{" << channel.id << " \"" << channel.name << "\" text " << channel.allowsText << " voice "
        << channel.allowsVoice << " players";
    if (!channel.hasPlayerIds)
        out << " absent";
    for (uint32_t id : channel.playerIds)
        out << " " << id;
    return out << " priority " << channel.priority << " distances " << channel.maxVolumeDistance << "/"
               << channel.minVolumeDistance << "}";
}

Channel ReadChannel(const GameMessageReader& reader)
{
    const auto* table = reader.As<Wire::ChatChannel>();
    EXPECT_NE(table, nullptr);
    if (table == nullptr)
        return {};
    // The name is always written; every scalar only when it is not its default.
    EXPECT_TRUE(Has(table, Wire::ChatChannel::VT_NAME));
    EXPECT_EQ(Has(table, Wire::ChatChannel::VT_ALLOWS_TEXT), table->allows_text());
    EXPECT_EQ(Has(table, Wire::ChatChannel::VT_ALLOWS_VOICE), table->allows_voice());
    EXPECT_EQ(Has(table, Wire::ChatChannel::VT_PRIORITY), table->priority() != 0);
    EXPECT_EQ(Has(table, Wire::ChatChannel::VT_MAX_VOLUME_DISTANCE), table->max_volume_distance() != 0);
    EXPECT_EQ(Has(table, Wire::ChatChannel::VT_MIN_VOLUME_DISTANCE), table->min_volume_distance() != 0);
    Channel channel{table->id(), table->name()->str(), table->allows_text(), table->allows_voice(),
                    table->player_ids() != nullptr};
    if (table->player_ids() != nullptr)
        channel.playerIds.assign(table->player_ids()->begin(), table->player_ids()->end());
    channel.priority = table->priority();
    channel.maxVolumeDistance = table->max_volume_distance();
    channel.minVolumeDistance = table->min_volume_distance();
    return channel;
}

uint64_t DestroyedId(const Forwarded& item)
{
    GameMessageReader reader = item.Reader();
    const auto* destroyed = reader.As<Wire::ChatChannelDestroyed>();
    EXPECT_NE(destroyed, nullptr);
    return destroyed != nullptr ? destroyed->channel_id() : 0;
}

// A ChatChannelDestroyed sent, and to whom.
struct Destroyed
{
    uint64_t channelId = 0;
    std::vector<uint32_t> recipients;
    bool operator==(const Destroyed&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Destroyed& destroyed)
{
    out << "{" << destroyed.channelId << " to";
    for (uint32_t id : destroyed.recipients)
        out << " " << id;
    return out << "}";
}

std::vector<Destroyed> DestroyedIn(const std::vector<Forwarded>& sent)
{
    std::vector<Destroyed> found;
    for (const Forwarded& item : OfType(sent, MessageType::ChatChannelDestroyed))
        found.push_back({DestroyedId(item), item.playerIds});
    return found;
}

void SetTime(ChatWorld& world, double time)
{
    qv_Game_SetTime(world.host.Game(), time);
}

// One client message handled at a given game time (the update adds no time).
std::vector<Forwarded> ClientAt(ChatWorld& world, double time, uint32_t senderId, const Bytes& message)
{
    SetTime(world, time);
    world.host.PushClient(senderId, message);
    world.host.Update(0);
    return world.host.PopForwarded();
}

TEST(ServerChat, CreatingAChannelTellsEveryoneOnceAndKeepsItsFirstSettings)
{
    ChatWorld world(3, {9});
    std::vector<Forwarded> sent = world.Script(R"(
        local first = Chat:CreateChannel("lobby", true, false, 4)
        local again = Chat:CreateChannel("lobby", false, true, 9)
        assert(again.allowsText and not again.allowsVoice and again.priority == 4 and again.name == "lobby")
        assert(Chat:GetChannel("lobby").priority == 4 and Chat:GetChannel("nowhere") == nil)
        assert(#Chat.allChannels == 1)
        Chat:CreateChannel("", false, false)
    )");
    ASSERT_EQ(TypesOf(sent), (std::vector<MessageType>{MessageType::ChatChannelCreated,
                                                         MessageType::ChatChannelCreated}));
    EXPECT_EQ(sent[0].playerIds, (std::vector<uint32_t>{1, 2, 3, 9}));
    // Made here, a channel has no member list and no distances yet.
    EXPECT_EQ(ReadChannel(sent[0].Reader()), (Channel{ChannelIdOf("lobby"), "lobby", true, false, false, {}, 4}));
    EXPECT_LT(ChannelIdOf("lobby"), 1ull << 32);
    // An empty name is still written.
    EXPECT_EQ(ReadChannel(sent[1].Reader()), (Channel{ChannelIdOf(""), ""}));
}

// A priority inside the int32 range is truncated toward zero; every other number (beyond
// the range on either side, an infinity, NaN) is the lowest int32; what is no number is
// Luau's argument error.
TEST(ServerChat, APriorityOutsideTheInt32RangeIsTheLowest)
{
    const std::pair<const char*, int32_t> cases[] = {
        {"2^31", INT32_MIN},  {"-2^31 - 1", INT32_MIN}, {"1e300", INT32_MIN}, {"math.huge", INT32_MIN},
        {"-math.huge", INT32_MIN}, {"0/0", INT32_MIN}, {"2^31 - 1", INT32_MAX}, {"-7.9", -7},
    };
    ChatWorld world(1);
    std::string source;
    for (size_t i = 0; i < std::size(cases); ++i)
        source += "assert(Chat:CreateChannel('c" + std::to_string(i) + "', true, false, " + cases[i].first +
                  ").priority == " + std::to_string(cases[i].second) + ")\n";
    source += R"(
        local ok, failure = pcall(Chat.CreateChannel, Chat, 'table', true, false, {})
        assert(not ok and string.find(failure, 'number expected') and Chat:GetChannel('table') == nil)
    )";
    std::vector<Forwarded> sent = world.Script(source);
    ASSERT_EQ(sent.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        SCOPED_TRACE(cases[i].first);
        EXPECT_EQ(ReadChannel(sent[i].Reader()).priority, cases[i].second);
    }
}

TEST(ServerChat, ChannelTextGoesToMembersInJoinOrderThenToSpectators)
{
    ChatWorld world(3, {9});
    world.Script(R"(
        lobby = Chat:CreateChannel("lobby", true, false)
        Chat:AddPlayerToChannel(lobby, P(3))
        Chat:AddPlayerToChannel(lobby, P(1))
        heard = {}
        Chat.TextMessageReceivedHandler:Connect(function(channel, player, text)
            table.insert(heard, channel.name .. "/" .. player.id .. "/" .. text)
        end)
    )");
    uint64_t lobby = ChannelIdOf("lobby");
    std::vector<Forwarded> sent = world.Client(1, ChatText("hello", lobby));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].playerIds, (std::vector<uint32_t>{3, 1, 9}));
    EXPECT_EQ(ReadText(sent[0]), (Text{"hello", 1, lobby}));

    // A text ends at its first NUL byte.
    sent = world.Client(3, ChatText(std::string("cut\0off", 7), lobby));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(ReadText(sent[0]), (Text{"cut", 3, lobby}));
    EXPECT_TRUE(world.host.Run(R"(assert(table.concat(heard, " ") == "lobby/1/hello lobby/3/cut"))"));
}

TEST(ServerChat, ChannelTextThatMayNotGoIsDroppedSilently)
{
    ChatWorld world(3, {9});
    world.Script(R"(
        lobby = Chat:CreateChannel("lobby", true, true)
        quiet = Chat:CreateChannel("quiet", false, true)
        Chat:AddPlayerToChannel(lobby, P(1))
        Chat:AddPlayerToChannel(quiet, P(1))
        heard = 0
        Chat.TextMessageReceivedHandler:Connect(function() heard += 1 end)
    )");
    world.host.PopForwarded();
    uint64_t lobby = ChannelIdOf("lobby");
    struct Case
    {
        const char* what;
        uint32_t senderId;
        Bytes message;
    };
    const Case cases[] = {
        {"no text", 1, ChatText(std::nullopt, lobby)},
        {"channel 0", 1, ChatText("hi", 0)},
        {"unknown channel", 1, ChatText("hi", ChannelIdOf("nowhere"))},
        {"not a member", 2, ChatText("hi", lobby)},
        {"a spectator", 9, ChatText("hi", lobby)},
        {"an unknown sender", 77, ChatText("hi", lobby)},
        {"a channel without text", 1, ChatText("hi", ChannelIdOf("quiet"))},
    };
    for (const Case& test : cases)
        EXPECT_TRUE(world.Client(test.senderId, test.message).empty()) << test.what;

    // The join flag keeps a player out of channel text.
    world.host.Push(PlayerDataChanged(1, 1));
    world.Step();
    EXPECT_TRUE(world.Client(1, ChatText("hi", lobby)).empty());
    EXPECT_TRUE(world.host.Run("assert(heard == 0)"));
}

// A mute is a request to the back end; the world keeps no record of it, so the muted
// player's lines still go out: keeping them back is the back end's and the host's.
TEST(ServerChat, AMutedPlayersTextStillGoesOut)
{
    ChatWorld world(2);
    world.Script(R"(
        lobby = Chat:CreateChannel("lobby", true, false)
        Chat:AddPlayerToChannel(lobby, P(1))
        Chat:AddPlayerToChannel(lobby, P(2))
    )");
    std::vector<Bytes> requests;
    EXPECT_TRUE(world.host.Run("Moderation.MutePlayer(P(1), 600)"));
    world.host.Update();
    world.host.PopForwarded(&requests);
    ASSERT_EQ(requests.size(), 1u);
    auto* envelope = flatbuffers::GetRoot<Wire::ServerEnvelope>(requests[0].data());
    ASSERT_NE(envelope->value_as_RpcRequest(), nullptr);
    EXPECT_EQ(envelope->value_as_RpcRequest()->payload_type(), Wire::RpcRequestPayload::MuteUser);

    uint64_t lobby = ChannelIdOf("lobby");
    std::vector<Forwarded> sent = world.Client(1, ChatText("still heard", lobby));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(ReadText(sent[0]), (Text{"still heard", 1, lobby}));
}

TEST(ServerChat, SlowModeLetsOneTextThroughPerTimeout)
{
    ChatWorld world;
    world.Script(R"(
        lobby = Chat:CreateChannel("lobby", true, false)
        Chat:AddPlayerToChannel(lobby, P(1))
    )");
    std::vector<Forwarded> sent = world.Script("Chat.slowModeEnabled = true");
    ASSERT_EQ(TypesOf(sent), std::vector<MessageType>{MessageType::ChatState});
    EXPECT_TRUE(sent[0].playerIds.empty()); // every client
    GameMessageReader reader = sent[0].Reader();
    EXPECT_TRUE(reader.As<Wire::ChatState>()->slow_mode_enabled());
    EXPECT_EQ(reader.As<Wire::ChatState>()->slow_mode_timeout(), 30.0f);
    // The same value again says nothing.
    EXPECT_TRUE(world.Script("Chat.slowModeEnabled = true\nChat.slowModeTimeout = 30").empty());

    uint64_t lobby = ChannelIdOf("lobby");
    struct Case
    {
        double time;
        bool passes;
    };
    const Case timeline[] = {{100, true}, {120, false}, {129.9, false}, {130, true}, {159, false}};
    for (const Case& test : timeline)
        EXPECT_EQ(ClientAt(world, test.time, 1, ChatText("hi", lobby)).size(), test.passes ? 1u : 0u) << test.time;
    // Whispers are not slowed down.
    EXPECT_EQ(ClientAt(world, 159, 1, ChatText("psst", WhisperId(1, 2))).size(), 1u);
    EXPECT_EQ(ClientAt(world, 159, 1, ChatText("psst", WhisperId(1, 2))).size(), 1u);
}

TEST(ServerChat, SlowModeAtTimeZeroRecordsNothingAndItsStateHasNoDefaultFields)
{
    ChatWorld world;
    world.Script(R"(
        lobby = Chat:CreateChannel("lobby", true, false)
        Chat:AddPlayerToChannel(lobby, P(1))
    )");
    // Turned off with no timeout: a ChatState table without fields.
    std::vector<Forwarded> sent = world.Script("Chat.slowModeTimeout = 0");
    ASSERT_EQ(sent.size(), 1u);
    GameMessageReader reader = sent[0].Reader();
    const auto* state = reader.As<Wire::ChatState>();
    ASSERT_NE(state, nullptr);
    EXPECT_FALSE(Has(state, Wire::ChatState::VT_SLOW_MODE_ENABLED));
    EXPECT_FALSE(Has(state, Wire::ChatState::VT_SLOW_MODE_TIMEOUT));

    world.Script("Chat.slowModeTimeout = 30\nChat.slowModeEnabled = true");
    EXPECT_EQ(ClientAt(world, 0, 1, ChatText("a", ChannelIdOf("lobby"))).size(), 1u);
    EXPECT_EQ(ClientAt(world, 0, 1, ChatText("b", ChannelIdOf("lobby"))).size(), 1u);
}

TEST(ServerChat, WhispersReachThePairOnlyAndShareOneChannel)
{
    ChatWorld world(7, {9});
    uint64_t pair = WhisperId(7, 3);
    ASSERT_EQ(pair, (uint64_t(7) << 32) | 3);
    std::vector<Forwarded> sent = world.Client(7, ChatText("psst", pair));
    // No channel announcement: the whisper channel is private to the pair.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].playerIds, (std::vector<uint32_t>{7, 3}));
    EXPECT_EQ(ReadText(sent[0]), (Text{"psst", 7, pair}));
    const char* channelIsThePairs = R"(
        local all = Chat.allChannels
        assert(#all == 1)
        local w = all[1]
        assert(w.name == "Whisper: name7 + name3", w.name)
        assert(w.allowsText and not w.allowsVoice and w.priority == 0)
        assert(w:IsPlayerInChannel(P(7)) and w:IsPlayerInChannel(P(3)) and #w.players == 2)
    )";
    EXPECT_TRUE(world.host.Run(channelIsThePairs));

    sent = world.Client(3, ChatText("hush", pair));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].playerIds, (std::vector<uint32_t>{3, 7}));
    EXPECT_EQ(ReadText(sent[0]), (Text{"hush", 3, pair}));
    EXPECT_TRUE(world.host.Run(channelIsThePairs));

    // Forged or unanswerable whispers go nowhere and open no channel.
    struct Case
    {
        const char* what;
        uint32_t senderId;
        uint64_t channelId;
    };
    const Case dropped[] = {
        {"a third player writing into the pair's channel", 5, pair},
        {"a third player opening another pair's channel", 5, WhisperId(6, 4)},
        {"an unknown partner", 5, WhisperId(5, 77)},
        {"a spectator", 9, WhisperId(9, 1)},
        {"an id with no player in its low word", 2, uint64_t(2) << 32},
        // A pair has one id: the same two players smaller first name no channel.
        {"the smaller player first, from the smaller", 3, (uint64_t(3) << 32) | 7},
        {"the smaller player first, from the larger", 7, (uint64_t(3) << 32) | 7},
    };
    for (const Case& test : dropped)
        EXPECT_TRUE(world.Client(test.senderId, ChatText("x", test.channelId)).empty()) << test.what;
    EXPECT_TRUE(world.host.Run("assert(#Chat.allChannels == 1)"));

    // A whisper to oneself reaches one's own client once.
    sent = world.Client(2, ChatText("note", WhisperId(2, 2)));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].playerIds, std::vector<uint32_t>{2});
}

TEST(ServerChat, TheFirstVoiceChannelBecomesTheActiveOne)
{
    ChatWorld world;
    std::vector<Forwarded> sent = world.Script(R"(
        notes = Chat:CreateChannel("notes", true, false)
        room = Chat:CreateChannel("room", false, true)
        Chat:AddPlayerToChannel(notes, P(1))
        Chat:AddPlayerToChannel(room, P(1))
        Chat:AddPlayerToChannel(room, P(2))
    )");
    uint64_t room = ChannelIdOf("room");
    // A text channel first: the state starts without the voice flag.
    std::vector<Forwarded> states = OfType(sent, MessageType::ChatVoiceState);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].playerIds, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(ReadVoiceState(states[0]), (VoiceState{1, room, true, false, false}));
    EXPECT_EQ(ReadVoiceState(states[1]), (VoiceState{2, room, true, true, false}));
    // The voice state goes before the membership notice.
    EXPECT_EQ(TypesOf(sent).back(), MessageType::ChatChannelPlayerAdded);

    EXPECT_TRUE(world.host.Run(R"(
        assert(P(1).activeChannel == room and P(3).activeChannel == nil)
        assert(#room.activePlayers == 2 and #notes.activePlayers == 0)
        assert(room:IsPlayerActiveChannel(P(1)) and not notes:IsPlayerActiveChannel(P(1)))
    )"));
    // A script may pick a channel without voice.
    sent = world.Script("Chat:SetActiveChannel(notes, P(1))\nassert(P(1).activeChannel == notes)");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(ReadVoiceState(sent[0]), (VoiceState{1, ChannelIdOf("notes"), true, false, false}));
    // A player without a state is left alone.
    EXPECT_TRUE(world.Script("Chat:SetActiveChannel(room, P(3))").empty());
}

// The highest priority wins; among equals the channel made first.
TEST(ServerChat, LosingTheActiveChannelFallsBackToTheHighestPriority)
{
    struct Case
    {
        const char* others;
        const char* expected; // "" for none
    };
    const Case cases[] = {
        {"{{'b', 5}, {'c', 5}}", "b"},
        {"{{'b', 3}, {'c', 7}}", "c"},
        {"{{'b', 3}, {'t', 9, true}}", "b"},
        {"{}", ""},
    };
    for (const Case& test : cases)
    {
        ChatWorld world;
        world.Script(std::string(R"(
            a = Chat:CreateChannel("a", false, true, 10)
            Chat:AddPlayerToChannel(a, P(1))
            for _, other in )") + test.others + R"( do
                local c = Chat:CreateChannel(other[1], true, not other[3], other[2])
                Chat:AddPlayerToChannel(c, P(1))
            end
            assert(P(1).activeChannel == a)
        )");
        std::vector<Forwarded> sent = world.Script(R"(
            Chat:DestroyChannel(a)
            assert(not pcall(function() return a.name end))
        )");
        ASSERT_EQ(TypesOf(sent), (std::vector<MessageType>{MessageType::ChatChannelDestroyed,
                                                             MessageType::ChatVoiceState}))
            << test.others;
        EXPECT_EQ(sent[0].playerIds, (std::vector<uint32_t>{1, 2, 3}));
        EXPECT_EQ(DestroyedId(sent[0]), ChannelIdOf("a"));
        uint64_t expected = *test.expected != '\0' ? ChannelIdOf(test.expected) : 0;
        EXPECT_EQ(ReadVoiceState(sent[1]), (VoiceState{1, expected, expected != 0, true, false})) << test.others;
    }
}

TEST(ServerChat, VoiceReportsChangeTheSendersStateOrAreAnsweredToItAlone)
{
    ChatWorld world(3, {9});
    world.Script(R"(
        room = Chat:CreateChannel("room", false, true)
        stage = Chat:CreateChannel("stage", false, true)
        notes = Chat:CreateChannel("notes", true, false)
        stage.speakerFilter = function() return false end
        for _, c in {room, stage, notes} do Chat:AddPlayerToChannel(c, P(1)) end
    )");
    uint64_t room = ChannelIdOf("room");
    uint64_t stage = ChannelIdOf("stage");
    struct Case
    {
        const char* what;
        Bytes report;
        bool toEveryone;
        VoiceState state;
    };
    const Case cases[] = {
        {"the voice flag drops", SetChatVoiceState(room, false, false), true, {1, room, true, false, false}},
        {"a channel without voice is not taken", SetChatVoiceState(ChannelIdOf("notes"), false, false), false,
         {1, room, true, false, false}},
        {"an unknown channel is not taken", SetChatVoiceState(ChannelIdOf("nowhere"), false, false), false,
         {1, room, true, false, false}},
        {"flags and channel change together", SetChatVoiceState(stage, true, true), true,
         {1, stage, false, true, true}},
        {"the voice flag stays while the player may not speak", SetChatVoiceState(stage, false, true), false,
         {1, stage, false, true, true}},
        {"the second flag changes regardless", SetChatVoiceState(stage, false, false), true,
         {1, stage, false, true, false}},
    };
    for (const Case& test : cases)
    {
        std::vector<Forwarded> sent = world.Client(1, test.report);
        ASSERT_EQ(sent.size(), 1u) << test.what;
        EXPECT_EQ(sent[0].playerIds,
                  test.toEveryone ? (std::vector<uint32_t>{1, 2, 3, 9}) : (std::vector<uint32_t>{1}))
            << test.what;
        EXPECT_EQ(ReadVoiceState(sent[0]), test.state) << test.what;
    }
    // Players without a chat state, spectators and strangers get no answer.
    for (uint32_t sender : {2u, 9u, 77u})
        EXPECT_TRUE(world.Client(sender, SetChatVoiceState(room, true, true)).empty()) << sender;
}

TEST(ServerChat, ModeratorsOverrideTheFilterForGood)
{
    ChatWorld world(3, {}, 1);
    world.Script(R"(
        stage = Chat:CreateChannel("stage", false, true)
        notes = Chat:CreateChannel("notes", true, false)
        stage.speakerFilter = function() return false end
        Chat:AddPlayerToChannel(stage, P(2))
        Chat:AddPlayerToChannel(notes, P(3))
    )");
    uint64_t stage = ChannelIdOf("stage");
    // Only permission 21 counts, and only for a target with a chat state in a channel
    // that exists.
    EXPECT_TRUE(world.Client(3, SetChatSpeaker(2, stage, true)).empty());
    EXPECT_TRUE(world.Client(1, SetChatSpeaker(1, stage, true)).empty());
    EXPECT_TRUE(world.Client(1, SetChatSpeaker(2, ChannelIdOf("nowhere"), true)).empty());

    std::vector<Forwarded> sent = world.Client(1, SetChatSpeaker(2, stage, true));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].playerIds, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(ReadVoiceState(sent[0]), (VoiceState{2, stage, true, true, false}));
    EXPECT_TRUE(world.Client(1, SetChatSpeaker(2, stage, true)).empty());

    // The filter runs again and still says no; the override stands.
    EXPECT_TRUE(world.Script(R"(
        Chat:ReapplyFilters(P(2))
        stage.speakerFilter = function() return false end
    )").empty());

    // An override for a non-member waits for it to join.
    EXPECT_TRUE(world.Client(1, SetChatSpeaker(3, stage, true)).empty());
    sent = OfType(world.Script("Chat:AddPlayerToChannel(stage, P(3))"), MessageType::ChatVoiceState);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(ReadVoiceState(sent[0]), (VoiceState{3, stage, true, false, false}));

    sent = world.Client(1, SetChatSpeaker(2, stage, false));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(ReadVoiceState(sent[0]), (VoiceState{2, stage, false, true, false}));
}

// Whisper channels stay out of the snapshot: they are their pair's own, and a joiner is
// never one of a pair.
TEST(ServerChat, AJoinerGetsEveryChannelButWhispersVoiceAndTheSlowModeInItsWelcome)
{
    ChatWorld world(3, {9});
    world.Script(R"(
        lobby = Chat:CreateChannel("lobby", true, true, 2)
        Chat:AddPlayerToChannel(lobby, P(1))
        Chat:AddPlayerToChannel(lobby, P(2))
        lobby:EnableProximityChat(20, 4)
        Chat:CreateChannel("empty", true, false)
        Chat.slowModeTimeout = 12.5
        Chat.slowModeEnabled = true
    )");
    world.Client(2, ChatText("psst", WhisperId(2, 1)));
    world.host.Push(PlayerJoined(4));
    std::vector<Forwarded> welcomes = OfType(world.Step(), MessageType::Welcome);
    ASSERT_EQ(welcomes.size(), 1u);
    GameMessageReader welcome = welcomes[0].Reader();
    std::vector<GameMessageReader> chat;
    for (const Wire::MessageBytes* nested : *welcome.As<Wire::Welcome>()->messages())
    {
        GameMessageReader reader = welcome.Nested(nested);
        ASSERT_TRUE(reader.IsValid());
        if (reader.Type() != MessageType::PlayerJoined && reader.Type() != MessageType::TimeSync &&
            reader.Type() != MessageType::SpectatorCount && reader.Type() != MessageType::WorldInfo)
            chat.push_back(reader);
    }
    ASSERT_EQ(chat.size(), 5u);
    uint64_t lobby = ChannelIdOf("lobby");
    EXPECT_EQ(ReadChannel(chat[0]), (Channel{lobby, "lobby", true, true, true, {1, 2}, 2, 20, 4}));
    // A channel without members still carries its (empty) member list.
    EXPECT_EQ(ReadChannel(chat[1]), (Channel{ChannelIdOf("empty"), "empty", true, false, true, {}}));
    EXPECT_EQ(ReadVoiceState(chat[2]), (VoiceState{1, lobby, true, true, false}));
    EXPECT_EQ(ReadVoiceState(chat[3]), (VoiceState{2, lobby, true, true, false}));
    const auto* state = chat[4].As<Wire::ChatState>();
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(state->slow_mode_enabled());
    EXPECT_EQ(state->slow_mode_timeout(), 12.5f);
}

TEST(ServerChat, ALeavingPlayerTakesItsWhispersAlongUnannounced)
{
    ChatWorld world;
    world.Script(R"(
        lobby = Chat:CreateChannel("lobby", true, true)
        for id = 1, 3 do Chat:AddPlayerToChannel(lobby, P(id)) end
    )");
    world.Client(1, ChatText("a", WhisperId(1, 2)));
    world.Client(3, ChatText("b", WhisperId(1, 3)));
    world.Client(2, ChatText("c", WhisperId(2, 3)));

    world.host.Push(PlayerLeft(1));
    std::vector<Forwarded> sent = world.Step();
    ASSERT_EQ(TypesOf(sent), (std::vector<MessageType>{MessageType::ChatChannelDestroyed,
                                                         MessageType::ChatChannelDestroyed, MessageType::PlayerLeft}));
    EXPECT_EQ(DestroyedId(sent[0]), WhisperId(1, 2));
    EXPECT_EQ(DestroyedId(sent[1]), WhisperId(1, 3));
    EXPECT_EQ(sent[0].playerIds, (std::vector<uint32_t>{2}));
    EXPECT_EQ(sent[1].playerIds, (std::vector<uint32_t>{3}));
    EXPECT_TRUE(world.host.Run(R"(
        assert(#Chat.allChannels == 2 and #lobby.players == 2)
        assert(#lobby.activePlayers == 2)
    )"));

    // The leaver's voice state is gone with it.
    world.host.Push(PlayerJoined(4));
    std::vector<Forwarded> welcomes = OfType(world.Step(), MessageType::Welcome);
    ASSERT_EQ(welcomes.size(), 1u);
    GameMessageReader welcome = welcomes[0].Reader();
    std::vector<uint32_t> voices;
    for (const Wire::MessageBytes* nested : *welcome.As<Wire::Welcome>()->messages())
    {
        GameMessageReader reader = welcome.Nested(nested);
        if (reader.Type() == MessageType::ChatVoiceState)
            voices.push_back(ReadVoiceState(reader).playerId);
    }
    EXPECT_EQ(voices, (std::vector<uint32_t>{2, 3}));
}

// Who whispered with whom is the pair's own business: a whisper channel's end reaches
// only its players still connected, whoever ends it, while a named channel's end reaches
// everyone, spectators included.
TEST(ServerChat, TheEndOfAWhisperReachesOnlyItsPlayersLeft)
{
    ChatWorld world(5, {9});
    // Players 1 to 4 whisper in a ring; 5 only watches.
    world.Client(1, ChatText("a", WhisperId(1, 2)));
    world.Client(2, ChatText("b", WhisperId(2, 3)));
    world.Client(3, ChatText("c", WhisperId(3, 4)));
    world.Client(4, ChatText("d", WhisperId(4, 1)));
    world.Script(R"(
        lobby = Chat:CreateChannel("lobby", true, false)
        for id = 1, 5 do Chat:AddPlayerToChannel(lobby, P(id)) end
    )");

    world.host.Push(PlayerLeft(1));
    EXPECT_EQ(DestroyedIn(world.Step()),
              (std::vector<Destroyed>{{WhisperId(1, 2), {2}}, {WhisperId(4, 1), {4}}}));
    world.host.Push(PlayerLeft(2));
    EXPECT_EQ(DestroyedIn(world.Step()), (std::vector<Destroyed>{{WhisperId(2, 3), {3}}}));

    // A script that makes a third player a member of the last whisper channel: its
    // leaving ends the channel too.
    world.Script(R"(
        for _, channel in Chat.allChannels do
            if channel.name == "Whisper: name3 + name4" then whisper = channel end
        end
        assert(whisper and #Chat.allChannels == 2)
        Chat:AddPlayerToChannel(whisper, P(5))
    )");
    world.host.Push(PlayerLeft(5));
    EXPECT_EQ(DestroyedIn(world.Step()), (std::vector<Destroyed>{{WhisperId(3, 4), {3, 4}}}));

    // Destroyed by a script: to its pair alone, and a named channel to everyone.
    world.Client(3, ChatText("e", WhisperId(4, 3)));
    EXPECT_EQ(DestroyedIn(world.Script(R"(
        for _, channel in Chat.allChannels do
            if channel.name == "Whisper: name3 + name4" then Chat:DestroyChannel(channel) end
        end
    )")),
              (std::vector<Destroyed>{{WhisperId(3, 4), {3, 4}}}));
    EXPECT_EQ(DestroyedIn(world.Script("Chat:DestroyChannel(lobby)")),
              (std::vector<Destroyed>{{ChannelIdOf("lobby"), {3, 4, 9}}}));
    EXPECT_TRUE(world.host.Run("assert(#Chat.allChannels == 0)"));
}

// Who whispered with whom stays the pair's business when a script changes a whisper
// channel's members: the news goes to the pair and to the member added or removed,
// never to the other players or the spectators; a named channel's goes to everyone.
TEST(ServerChat, AWhisperChannelsMembersChangeBeforeItsPairAndTheMemberOnly)
{
    ChatWorld world(5, {9});
    world.Client(1, ChatText("a", WhisperId(1, 2)));
    world.Script(R"(
        for _, channel in Chat.allChannels do
            if channel.name == "Whisper: name1 + name2" then whisper = channel end
        end
        lobby = Chat:CreateChannel("lobby", true, false)
    )");
    struct Change
    {
        const char* source;
        MessageType type;
        std::vector<uint32_t> recipients;
    };
    const Change changes[] = {
        {"Chat:AddPlayerToChannel(whisper, P(3))", MessageType::ChatChannelPlayerAdded, {1, 2, 3}},
        {"Chat:RemovePlayerFromChannel(whisper, P(3))", MessageType::ChatChannelPlayerRemoved, {1, 2, 3}},
        {"Chat:RemovePlayerFromChannel(whisper, P(2))", MessageType::ChatChannelPlayerRemoved, {1, 2}},
        {"Chat:AddPlayerToChannel(whisper, P(2))", MessageType::ChatChannelPlayerAdded, {1, 2}},
        {"Chat:AddPlayerToChannel(lobby, P(3))", MessageType::ChatChannelPlayerAdded, {1, 2, 3, 4, 5, 9}},
    };
    for (const Change& change : changes)
    {
        std::vector<Forwarded> sent = OfType(world.Script(change.source), change.type);
        ASSERT_EQ(sent.size(), 1u) << change.source;
        EXPECT_EQ(sent[0].playerIds, change.recipients) << change.source;
    }
}

// A script may still hold a player that has left, and its handlers run while the
// player leaves: neither makes the leaver a member again, nor gives it a voice.
TEST(ServerChat, APlayerWhoLeftIsNoMemberAgain)
{
    ChatWorld world;
    world.Script(R"(
        lobby = Chat:CreateChannel("lobby", true, true)
        gone = P(1)
        server.PlayerDisconnected:Connect(function(p) Chat:AddPlayerToChannel(lobby, p) end)
    )");
    world.host.Push(PlayerLeft(1));
    world.Step();
    EXPECT_TRUE(world.host.Run("assert(#lobby.players == 0 and gone.activeChannel == nil)"));
    std::vector<Forwarded> sent = world.Script(R"(
        Chat:AddPlayerToChannel(lobby, gone)
        assert(#lobby.players == 0 and gone.activeChannel == nil)
    )");
    EXPECT_TRUE(sent.empty());

    world.host.Push(PlayerJoined(4));
    std::vector<Forwarded> welcomes = OfType(world.Step(), MessageType::Welcome);
    ASSERT_EQ(welcomes.size(), 1u);
    GameMessageReader welcome = welcomes[0].Reader();
    for (const Wire::MessageBytes* nested : *welcome.As<Wire::Welcome>()->messages())
        EXPECT_NE(welcome.Nested(nested).Type(), MessageType::ChatVoiceState);
}

// Scripts that run inside a chat operation may destroy the channel it works on; the
// operation finishes with the channel as it was.
TEST(ServerChat, ScriptsThatDestroyTheChannelMidOperationDoNotDerailIt)
{
    ChatWorld world;
    world.Script(R"(
        lobby = Chat:CreateChannel("lobby", true, true)
        Chat:AddPlayerToChannel(lobby, P(1))
        Chat:AddPlayerToChannel(lobby, P(2))
        Chat.TextMessageReceivedHandler:Connect(function(channel) Chat:DestroyChannel(channel) end)
    )");
    std::vector<Forwarded> sent = world.Client(1, ChatText("bye", ChannelIdOf("lobby")));
    std::vector<Forwarded> texts = OfType(sent, MessageType::ChatMessage);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].playerIds, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(OfType(sent, MessageType::ChatChannelDestroyed).size(), 1u);

    // A filter that destroys the channel, or takes the player out, while the player is
    // added: nothing is announced for the dead membership, and the player's next voice
    // channel becomes its active one.
    const char* filters[] = {
        "function() Chat:DestroyChannel(stage); return true end",
        "function(p) Chat:RemovePlayerFromChannel(stage, p); return true end",
    };
    for (const char* filter : filters)
    {
        sent = world.Script(std::string(R"(
            stage = Chat:CreateChannel("stage", false, true)
            stage.speakerFilter = )") + filter + R"(
            Chat:AddPlayerToChannel(stage, P(3))
            assert(P(3).activeChannel == nil)
        )");
        EXPECT_TRUE(OfType(sent, MessageType::ChatChannelPlayerAdded).empty()) << filter;
        EXPECT_TRUE(OfType(sent, MessageType::ChatVoiceState).empty()) << filter;
        sent = world.Script(R"(
            hall = Chat:CreateChannel("hall", false, true)
            Chat:AddPlayerToChannel(hall, P(3))
            assert(rawequal(P(3).activeChannel, hall))
            Chat:DestroyChannel(hall)
            if Chat:GetChannel("stage") then Chat:DestroyChannel(Chat:GetChannel("stage")) end
        )");
        std::vector<Forwarded> voices = OfType(sent, MessageType::ChatVoiceState);
        ASSERT_FALSE(voices.empty()) << filter;
        EXPECT_EQ(ReadVoiceState(voices[0]).channelId, ChannelIdOf("hall")) << filter;
    }
}

} // namespace
} // namespace Quorvale::Test
