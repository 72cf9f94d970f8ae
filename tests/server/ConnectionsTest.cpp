// What belongs to a connection goes with it: the objects a departed player owned, a
// character given to it after it left, the messages queued for it, and the news of a
// pair's whisper channel, which is the pair's alone. Driven with real envelopes through
// the exports.
#include "schema/EnvelopeReader.h"
#include "server/chat/ServerChat.h"
#include "tests/server/ServerHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

namespace Quorvale::Test {
namespace {

using Type = Wire::GameMessageType;

const Id96 kWorldId = Id96::FromWords(0, 0, 1);
const Id96 kAvatarId = Id96::FromWords(0, 5, 3);

// The world scene holds the agent "world", a networked Crate (hub.crate) and the Avatar
// prefab (hub.avatar), whose root is a Character.
Tools::World OwnersWorld()
{
    Tools::World world;
    world.assets.push_back(AgentScript());
    world.assets.push_back({kWorldId, Tools::AssetKind::World, "Worlds/Main.world",
                            ChunkSource("Main", AgentLine("world") + R"(
                                hub.crate = OP_G('Crate', '', 0, root, OP_NID(), 1, 0)
                                hub.avatar = OP_AS(')" + kAvatarId.ToHex() + "')")});
    world.assets.push_back(
        {kAvatarId, Tools::AssetKind::Prefab, "Prefabs/Avatar.prefab", ChunkSource("Avatar", "OP_C(root, OP_NID())")});
    world.classes.push_back({kAgentScriptName});
    return world;
}

std::vector<Type> TypesOf(const std::vector<Forwarded>& sent)
{
    std::vector<Type> types;
    for (const Forwarded& item : sent)
        types.push_back(item.Type());
    return types;
}

const Forwarded* Find(const std::vector<Forwarded>& sent, Type type)
{
    auto found = std::find_if(sent.begin(), sent.end(), [&](const Forwarded& item) { return item.Type() == type; });
    return found != sent.end() ? &*found : nullptr;
}

JoinOptions AnotherUser()
{
    JoinOptions options;
    options.userId = "someone else";
    return options;
}

// A leave gives what the player owned back to nobody and tells every client, before the
// player's own leave is news; the next user under the id owns none of it. A departed
// Player owns nothing again: an instantiation for it has no owner and handing it an
// object changes nothing.
TEST(Connections, ADepartedPlayerOwnsNothingAndItsIdsNextUserInheritsNothing)
{
    WorldServer server(OwnersWorld());
    server.Join(1);
    server.Join(2);
    server.As("world", R"(
        for _, p in game.players do if p.id == 2 then hub.two = p end end
        hub.crate.owner = hub.two
        hub.made = Object.Instantiate(hub.avatar, nil, nil, hub.two)
        assert(hub.made.owner == hub.two and hub.crate.owner == hub.two)
    )");
    std::vector<uint32_t> owned{server.host.Number("hub.crate.networkId"), server.host.Number("hub.made.networkId")};
    std::sort(owned.begin(), owned.end());

    server.host.Push(PlayerLeft(2));
    std::vector<Forwarded> sent = server.Step();
    EXPECT_EQ(TypesOf(sent), (std::vector<Type>{Type::OwnerChanged, Type::OwnerChanged, Type::PlayerLeft}));
    for (size_t i = 0; i < 2 && i < sent.size(); ++i)
    {
        EXPECT_TRUE(sent[i].playerIds.empty()); // every client
        const auto* changed = sent[i].Reader().As<Wire::OwnerChanged>();
        EXPECT_EQ(changed->network_id(), owned[i]);
        EXPECT_FALSE(HasField(changed, Wire::OwnerChanged::VT_OWNER_ID));
    }
    EXPECT_TRUE(server.host.Run("assert(hub.crate.owner == nil and hub.made.owner == nil)"));

    server.host.Push(PlayerJoined(2, AnotherUser()));
    sent = server.Step();
    const Forwarded* state = Find(sent, Type::SceneState);
    ASSERT_NE(state, nullptr);
    for (const GameMessageReader& nested : NestedMessages(state->Reader()))
        EXPECT_NE(nested.Type(), Type::OwnerChanged);
    // The new user does not hold what the old one did: its clearing changes nothing.
    EXPECT_TRUE(server.Client(2, ClearOwnership(owned[0])).empty());

    sent = server.As("world", R"(
        hub.late = Object.Instantiate(hub.avatar, nil, nil, hub.two)
        hub.crate.owner = hub.two
        hub.made.owner = hub.two
        assert(hub.late.owner == nil and hub.crate.owner == nil and hub.made.owner == nil)
        print("checked")
    )");
    EXPECT_TRUE(LogContains("checked"));
    EXPECT_EQ(Find(sent, Type::OwnerChanged), nullptr);
}

// A storage answer that comes after its player left gives that player nothing: the
// character stays unset, no client hears of it, and the object goes at once, as the
// player's own character went at its leave, so that no newcomer meets it.
TEST(Connections, ACharacterGivenToADepartedPlayerSetsNothingAndStaysNowhere)
{
    WorldServer server(OwnersWorld());
    server.As("world", "hub.here = scene");
    server.Enter(1, "here", kWorldId);
    server.Join(2);
    ASSERT_TRUE(server.host.RunAs("world", R"(
        for _, p in game.players do if p.id == 2 then hub.two = p end end
        Storage.GetValue('avatar', function()
            hub.made = hub.here:Instantiate(hub.avatar)
            hub.two.character = hub.made
            hub.kept = hub.two.character
            hub.answered = true
        end)
    )"));
    server.host.Update();
    uint64_t requestId = 0;
    for (const Bytes& envelope : server.host.Pop())
    {
        EnvelopeReader reader(envelope);
        if (const auto* request = reader.As<Wire::RpcRequestEnvelope>())
            requestId = request->request_id();
    }
    ASSERT_NE(requestId, 0u);
    server.host.Push(PlayerLeft(2));
    server.Step();

    server.host.Push(RpcResponse(requestId));
    std::vector<Forwarded> sent = server.Step();
    EXPECT_TRUE(server.host.Run("assert(hub.answered and hub.kept == nil and hub.two.character == nil)"));
    EXPECT_EQ(Find(sent, Type::CharacterChanged), nullptr);
    // The scene's client saw the object made and destroyed, nothing more.
    EXPECT_EQ(TypesOf(sent), (std::vector<Type>{Type::PrefabInstantiated, Type::ObjectDestroyed}));

    sent = server.Enter(3, "here", kWorldId);
    const Forwarded* state = Find(sent, Type::SceneState);
    ASSERT_NE(state, nullptr);
    for (const GameMessageReader& nested : NestedMessages(state->Reader()))
        EXPECT_NE(nested.Type(), Type::PrefabInstantiated);
    EXPECT_EQ(Find(sent, Type::CharacterChanged), nullptr);
}

// Which channel a player talks in is news to everyone unless it is a whisper channel:
// then its pair alone hears of it, of its proximity settings too, and a later joiner's
// welcome shows the player in no channel.
TEST(Connections, AWhisperChannelsNewsReachesItsPairAlone)
{
    Tools::World world = OwnersWorld();
    WorldServer server(world);
    for (uint32_t id = 1; id <= 3; ++id)
        server.Join(id);
    server.As("world", R"(
        hub.lobby = Chat:CreateChannel("lobby", true, true)
        for _, p in game.players do Chat:AddPlayerToChannel(hub.lobby, p) end
    )");
    uint64_t whisperId = qv_Game_CreatePairedId(1, 2);
    server.Client(1, ChatText("psst", whisperId));

    std::vector<Forwarded> sent = server.As("world", R"(
        for _, c in Chat.allChannels do if c.name:sub(1, 8) == "Whisper:" then hub.whisper = c end end
        for _, p in game.players do if p.id == 1 then hub.one = p end end
        Chat:SetActiveChannel(hub.whisper, hub.one)
        hub.whisper:EnableProximityChat(10, 2)
        hub.whisper:DisableProximityChat()
    )");
    EXPECT_EQ(TypesOf(sent),
              (std::vector<Type>{Type::ChatVoiceState, Type::ProximityChatChanged, Type::ProximityChatChanged}));
    for (const Forwarded& item : sent)
        EXPECT_EQ(item.playerIds, (std::vector<uint32_t>{1, 2}));
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].Reader().As<Wire::ChatVoiceState>()->channel_id(), whisperId);

    sent = server.Join(4);
    const Forwarded* welcome = Find(sent, Type::Welcome);
    ASSERT_NE(welcome, nullptr);
    std::map<uint32_t, uint64_t> active;
    for (const GameMessageReader& nested : NestedMessages(welcome->Reader()))
    {
        if (const auto* voice = nested.As<Wire::ChatVoiceState>())
            active[voice->player_id()] = voice->channel_id();
    }
    uint64_t lobbyId = Server::NamedChannelId("lobby");
    EXPECT_EQ(active, (std::map<uint32_t, uint64_t>{{1, 0}, {2, lobbyId}, {3, lobbyId}}));
}

// Every remaining player's messages, in order, as game-message bytes: an envelope for
// every client reaches each of them.
std::map<uint32_t, std::vector<Bytes>> Streams(const std::vector<Forwarded>& sent, uint32_t remaining)
{
    std::map<uint32_t, std::vector<Bytes>> streams;
    for (const Forwarded& item : sent)
    {
        for (uint32_t id = 1; id <= remaining; ++id)
        {
            bool reaches = item.playerIds.empty() ||
                           std::find(item.playerIds.begin(), item.playerIds.end(), id) != item.playerIds.end();
            if (reaches)
                streams[id].push_back(item.message);
        }
    }
    return streams;
}

// A thousand players leave in the update that handles the chat and the firings queued
// ahead of them: every player who stays gets what the same update with nobody leaving
// gives it, byte for byte and in order, plus the leaves' news; nothing is addressed to a
// leaver.
TEST(Connections, AThousandLeavesInOneUpdateLeaveTheOthersStreamsAsTheyWere)
{
    constexpr uint32_t kStaying = 4;
    constexpr uint32_t kLeaving = 1000;
    constexpr uint32_t kPlayers = kStaying + kLeaving;
    WorldServer server(OwnersWorld());
    // The joins' own traffic is taken a batch at a time, unread.
    for (uint32_t id = 1; id <= kPlayers; ++id)
    {
        server.host.Push(PlayerJoined(id));
        if (id % 100 == 0 || id == kPlayers)
        {
            server.host.Update();
            server.host.Discard();
        }
    }
    ASSERT_TRUE(server.host.Run(R"(hub.shout = Event.new("Shout"))"));
    // The same update twice: once as it is, once with the leaves after the rest.
    auto update = [&](bool leave) {
        // Queued ahead of the update: a firing for everyone by id, one for every client.
        EXPECT_TRUE(server.host.Run(R"(
            local ids = {}
            for _, p in game.players do table.insert(ids, p.id) end
            hub.shout:FireClients(ids, "all by id")
            hub.shout:FireAllClients("all")
        )"));
        // Each leaver whispers to one who stays.
        for (uint32_t id = kStaying + 1; id <= kPlayers; ++id)
            server.host.PushClient(id, ChatText("bye", qv_Game_CreatePairedId(id, id % kStaying + 1)));
        if (leave)
        {
            for (uint32_t id = kStaying + 1; id <= kPlayers; ++id)
                server.host.Push(PlayerLeft(id));
        }
        return server.Step();
    };
    std::map<uint32_t, std::vector<Bytes>> stayed = Streams(update(false), kStaying);
    std::vector<Forwarded> sent = update(true);
    for (const Forwarded& item : sent)
    {
        for (uint32_t id : item.playerIds)
            EXPECT_LE(id, kStaying);
    }
    std::map<uint32_t, std::vector<Bytes>> left = Streams(sent, kStaying);
    for (uint32_t id = 1; id <= kStaying; ++id)
    {
        SCOPED_TRACE(id);
        std::vector<Bytes> withoutNews;
        size_t playersLeft = 0;
        size_t whispersEnded = 0;
        for (const Bytes& message : left[id])
        {
            Type type = GameMessageReader(message).Type();
            if (type == Type::PlayerLeft)
                ++playersLeft;
            else if (type == Type::ChatChannelDestroyed)
                ++whispersEnded;
            else
                withoutNews.push_back(message);
        }
        EXPECT_FALSE(stayed[id].empty());
        EXPECT_EQ(withoutNews, stayed[id]);
        EXPECT_EQ(playersLeft, kLeaving);
        EXPECT_EQ(whispersEnded, kLeaving / kStaying);
    }
}

} // namespace
} // namespace Quorvale::Test
