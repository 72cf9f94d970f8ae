// The state a newcomer receives of a scene (SceneState): its fields, and its nested
// messages replayed one by one against what the scene's clients were told as it
// happened.
#include "tests/server/ServerHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace Quorvale::Test {
namespace {

using Type = Wire::GameMessageType;
using Tools::AssetKind;

const Id96 kWorldId = Id96::FromWords(0, 0, 0x10);
const Id96 kLobbyId = Id96::FromWords(7, 0, 0x20);
const Id96 kArenaId = Id96::FromWords(0, 0x21, 0x21);
const Id96 kBallId = Id96::FromWords(0, 5, 1);

// World 128 (root 129, agent 130); Lobby 131 (root 132, agent 133, Crate 134, Flag 135);
// Arena 136 (root 137, agent 138, ArenaFlag 139); the first Ball spawned takes 140.
Tools::World StateWorld()
{
    Tools::World world;
    world.assets.push_back(AgentScript());
    world.assets.push_back(
        {kWorldId, AssetKind::World, "Worlds/Main.world", ChunkSource("World", AgentLine("world"))});
    world.assets.push_back({kLobbyId, AssetKind::Scene, "Scenes/Lobby.scene",
                            ChunkSource("Lobby", AgentLine("lobby") + R"(
                                hub.crate = OP_G('Crate', '', 0, root, OP_NID(), 1, 0)
                                hub.flag = OP_G('Flag', '', 0, root, OP_NID(), 1, 0)
                                hub.plain = OP_G('Plain', '', 0, root, 0, 1, 0)
                                hub.ball = OP_AS(')" + kBallId.ToHex() + "')")});
    world.assets.push_back({kArenaId, AssetKind::Scene, "Scenes/Arena.scene",
                            ChunkSource("Arena", AgentLine("arena") +
                                                     "hub.arenaFlag = OP_G('ArenaFlag', '', 0, root, OP_NID(), 1, 0)")});
    world.assets.push_back({kBallId, AssetKind::Prefab, "Prefabs/Ball.prefab", ChunkSource("Ball", "")});
    world.classes.push_back({kAgentScriptName});
    return world;
}


JoinOptions Spectator()
{
    JoinOptions options;
    options.spectator = true;
    return options;
}

const Forwarded* Find(const std::vector<Forwarded>& sent, Type type)
{
    auto found = std::find_if(sent.begin(), sent.end(), [&](const Forwarded& item) { return item.Type() == type; });
    return found != sent.end() ? &*found : nullptr;
}

Bytes BytesOf(const GameMessageReader& reader)
{
    const VerifiedBuffer& buffer = reader.Buffer();
    return Bytes(buffer.Data(), buffer.Data() + buffer.Size());
}

TEST(SceneState, AJoinGetsTheWorldSceneWithItsFieldsEvenWhenEmpty)
{
    WorldServer server(StateWorld());
    server.host.Push(PlayerJoined(1));
    std::vector<Forwarded> sent = server.Step();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].Type(), Type::Welcome);
    ASSERT_EQ(sent[1].Type(), Type::SceneState);
    EXPECT_EQ(sent[1].playerIds, std::vector<uint32_t>{1});
    GameMessageReader reader = sent[1].Reader();
    const auto* state = reader.As<Wire::SceneState>();
    ASSERT_NE(state, nullptr);
    // The entry id is always written, its zero words are not.
    ASSERT_NE(state->scene_id(), nullptr);
    EXPECT_FALSE(HasField(state->scene_id(), Wire::Id96Table::VT_WORD0));
    EXPECT_FALSE(HasField(state->scene_id(), Wire::Id96Table::VT_WORD1));
    EXPECT_EQ(ReadId96(state->scene_id()), kWorldId);
    EXPECT_EQ(state->scene_number(), 128);
    EXPECT_EQ(state->network_id(), 129u);
    // The list is there, empty: no players, nothing spawned, destroyed, owned or changed.
    ASSERT_NE(state->messages(), nullptr);
    EXPECT_EQ(state->messages()->size(), 0u);

    // A spectator gets the world too.
    server.host.Push(PlayerJoined(9, Spectator()));
    sent = server.Step();
    const Forwarded* spectatorState = Find(sent, Type::SceneState);
    ASSERT_NE(spectatorState, nullptr);
    EXPECT_EQ(spectatorState->playerIds, std::vector<uint32_t>{9});
}

TEST(SceneState, AWorldWithoutAWorldSceneSendsNoState)
{
    ServerHost host(ArchiveWorld());
    host.Update();
    host.Push(PlayerJoined(1));
    host.Push(PlayerJoined(9, Spectator()));
    host.Update();
    std::vector<Forwarded> sent = host.PopForwarded();
    EXPECT_EQ(Find(sent, Type::SceneState), nullptr);
    EXPECT_NE(Find(sent, Type::Welcome), nullptr);
}

TEST(SceneState, ANewcomerReplaysWhatTheScenesClientsWereToldAsItHappened)
{
    WorldServer server(StateWorld());
    server.As("world", "hub.lobby = server.LoadSceneAdditive('Lobby') hub.arena = server.LoadSceneAdditive('Arena')");
    server.Enter(1, "lobby", kLobbyId);

    std::vector<Forwarded> told = server.As("lobby", R"(
        hub.spawned = scene:Instantiate(hub.ball, Vector3.new(1, 2, 3), nil, game.players[1])
        hub.spawned.transform.position = Vector3.new(4, 5, 6)
        Object.Destroy(hub.crate)
        Object.Destroy(hub.plain)
        hub.flag.owner = game.players[1]
        hub.score = new(IntValue, 'score', 0)
        hub.score.value = 9
        hub.zero = new(IntValue, 'zero', 0)
    )");
    // An object of another scene, owned by a player of this one, stays out of it.
    server.As("arena", "hub.arenaFlag.owner = game.players[1]");

    const Forwarded* spawnedNow = Find(told, Type::PrefabInstantiated);
    const Forwarded* destroyedNow = Find(told, Type::ObjectDestroyed);
    const Forwarded* changedNow = Find(told, Type::ValueChanged);
    ASSERT_NE(spawnedNow, nullptr);
    ASSERT_NE(destroyedNow, nullptr);
    ASSERT_NE(changedNow, nullptr);
    EXPECT_EQ(spawnedNow->playerIds, std::vector<uint32_t>{1});
    EXPECT_EQ(destroyedNow->playerIds, std::vector<uint32_t>{1});
    EXPECT_EQ(destroyedNow->Reader().As<Wire::ObjectDestroyed>()->network_id(), 134u);
    EXPECT_EQ(changedNow->playerIds, std::vector<uint32_t>{1});
    // The unnetworked object was destroyed without a word.
    EXPECT_EQ(std::count_if(told.begin(), told.end(),
                            [](const Forwarded& item) { return item.Type() == Type::ObjectDestroyed; }),
              1);
    uint32_t ball = spawnedNow->Reader().As<Wire::PrefabInstantiated>()->network_id();
    EXPECT_EQ(ball, 140u);

    std::vector<Forwarded> sent = server.Enter(2, "lobby", kLobbyId);
    const Forwarded* forwarded = Find(sent, Type::SceneState);
    ASSERT_NE(forwarded, nullptr);
    EXPECT_EQ(forwarded->playerIds, std::vector<uint32_t>{2});
    GameMessageReader reader = forwarded->Reader();
    const auto* state = reader.As<Wire::SceneState>();
    EXPECT_EQ(ReadId96(state->scene_id()), kLobbyId);
    EXPECT_EQ(state->scene_number(), 131);
    EXPECT_EQ(state->network_id(), 132u);

    std::vector<GameMessageReader> nested = NestedMessages(reader);
    ASSERT_EQ(nested.size(), 7u);
    // The players in order of arrival, the newcomer last.
    for (uint32_t i = 0; i < 2; ++i)
    {
        const auto* entered = nested[i].As<Wire::PlayerEnteredScene>();
        ASSERT_NE(entered, nullptr);
        EXPECT_EQ(entered->player_id(), i + 1);
        EXPECT_EQ(entered->scene_number(), 131);
    }
    // The spawned object where it is now, not where it was spawned.
    const auto* spawned = nested[2].As<Wire::PrefabInstantiated>();
    ASSERT_NE(spawned, nullptr);
    EXPECT_EQ(ReadId96(spawned->prefab_id()), kBallId);
    EXPECT_EQ(spawned->network_id(), ball);
    EXPECT_FALSE(HasField(spawned, Wire::PrefabInstantiated::VT_RESERVED2));
    ASSERT_NE(spawned->position(), nullptr);
    EXPECT_EQ(std::make_tuple(spawned->position()->x(), spawned->position()->y(), spawned->position()->z()),
              std::make_tuple(4.0f, 5.0f, 6.0f));
    ASSERT_NE(spawned->rotation(), nullptr);
    EXPECT_EQ(spawned->rotation()->y(), 0.0f);
    EXPECT_EQ(BytesOf(nested[3]), destroyedNow->message);
    // The owners, in the registry's order.
    std::vector<std::pair<uint32_t, uint32_t>> owners;
    for (size_t i = 4; i < 6; ++i)
    {
        const auto* owner = nested[i].As<Wire::OwnerChanged>();
        ASSERT_NE(owner, nullptr);
        owners.emplace_back(owner->network_id(), owner->owner_id());
    }
    std::sort(owners.begin(), owners.end());
    EXPECT_EQ(owners, (std::vector<std::pair<uint32_t, uint32_t>>{{135, 1}, {ball, 1}}));
    // The changed value as it was sent when it changed; the one at its default is left out.
    EXPECT_EQ(BytesOf(nested[6]), changedNow->message);

    // The others hear of the newcomer.
    const Forwarded* entered = Find(sent, Type::PlayerEnteredScene);
    ASSERT_NE(entered, nullptr);
    EXPECT_EQ(entered->playerIds, std::vector<uint32_t>{1});
}

// A value made for one player is sent to that player alone, in a newcomer's state as in
// its changes: another player entering the scene does not get it.
TEST(SceneState, APlayersOwnValueIsInNoOtherNewcomersState)
{
    WorldServer server(StateWorld());
    server.As("world", "hub.lobby = server.LoadSceneAdditive('Lobby')");
    server.Enter(1, "lobby", kLobbyId);
    server.Join(2);
    std::vector<Forwarded> told = server.As("lobby", R"(
        for _, p in ipairs(game.players) do
            local own = new(IntValue, 'own', 0, p)
            own.value = 10 + p.id
            hub['own' .. p.id] = own
        end
        hub.shared = new(IntValue, 'shared', 0)
        hub.shared.value = 3
    )");
    // The changes as they were sent, in the order made: player 1's, player 2's, the shared.
    std::vector<const Forwarded*> changes;
    for (const Forwarded& item : told)
        if (item.Type() == Type::ValueChanged)
            changes.push_back(&item);
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0]->playerIds, std::vector<uint32_t>{1});
    EXPECT_EQ(changes[1]->playerIds, std::vector<uint32_t>{2});
    EXPECT_EQ(changes[2]->playerIds, std::vector<uint32_t>{1});

    std::vector<Forwarded> sent = server.MoveInto(2, "lobby", kLobbyId);
    const Forwarded* forwarded = Find(sent, Type::SceneState);
    ASSERT_NE(forwarded, nullptr);
    std::vector<Bytes> values;
    for (const GameMessageReader& nested : NestedMessages(forwarded->Reader()))
        if (nested.Type() == Type::ValueChanged)
            values.push_back(BytesOf(nested));
    std::sort(values.begin(), values.end());
    std::vector<Bytes> expected{changes[1]->message, changes[2]->message};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(values, expected);
}

// A prefab chunk is content from outside: one that answers an object of another scene
// has that object listed as spawned here, and when the other scene unloads it destroys
// the object all the same. A newcomer is not told to spawn what is gone.
TEST(SceneState, AnObjectSpawnedFromAnotherSceneLeavesTheListWhenItsSceneUnloads)
{
    const Id96 kDenId = Id96::FromWords(0, 0x22, 0x22);
    const Id96 kThiefId = Id96::FromWords(0, 5, 2);
    Tools::World world = StateWorld();
    world.assets.push_back({kThiefId, AssetKind::Prefab, "Prefabs/Thief.prefab", "return hub.arenaFlag, {}"});
    world.assets.push_back({kDenId, AssetKind::Scene, "Scenes/Den.scene",
                            ChunkSource("Den", "hub.thief = OP_AS('" + kThiefId.ToHex() + "')")});
    WorldServer server(world);
    server.As("world", "hub.lobby = server.LoadSceneAdditive('Lobby') hub.arena = server.LoadSceneAdditive('Arena') "
                       "server.LoadSceneAdditive('Den')");
    server.Enter(1, "lobby", kLobbyId);
    std::vector<Forwarded> told = server.As("lobby", "scene:Instantiate(hub.thief)");
    ASSERT_NE(Find(told, Type::PrefabInstantiated), nullptr);
    server.As("world", "Object.Destroy(hub.arena)");

    std::vector<Forwarded> sent = server.Enter(2, "lobby", kLobbyId);
    const Forwarded* forwarded = Find(sent, Type::SceneState);
    ASSERT_NE(forwarded, nullptr);
    for (const GameMessageReader& nested : NestedMessages(forwarded->Reader()))
        EXPECT_NE(nested.Type(), Type::PrefabInstantiated);
}

// What a scene replays to a newcomer are the objects it loaded with and the spawned
// objects that live: a spawned object destroyed with what lies below it leaves no trace,
// however many come and go (a character that leaves with its player, a projectile a
// script destroys). A networked object destroyed alone below a spawned object that
// lives is replayed after that object's spawn, until the object goes too.
TEST(SceneState, SpawnedObjectsDestroyedWithWhatLiesBelowLeaveNoTrace)
{
    const Id96 kPitId = Id96::FromWords(0, 0x23, 0x23);
    const Id96 kAvatarId = Id96::FromWords(0, 5, 3);
    const Id96 kRocketId = Id96::FromWords(0, 5, 4);
    Tools::World world = StateWorld();
    world.assets.push_back({kPitId, AssetKind::Scene, "Scenes/Pit.scene",
                            ChunkSource("Pit", AgentLine("pit") + "hub.loaded = OP_G('Loaded', '', 0, root, OP_NID(), 1, 0)"
                                                                  "hub.avatar = OP_AS('" + kAvatarId.ToHex() + "')"
                                                                  "hub.rocket = OP_AS('" + kRocketId.ToHex() + "')")});
    world.assets.push_back({kAvatarId, AssetKind::Prefab, "Prefabs/Avatar.prefab",
                            ChunkSource("Avatar", "OP_C(root, OP_NID()) OP_G('Hat', '', 0, root, OP_NID(), 1, 0)")});
    world.assets.push_back({kRocketId, AssetKind::Prefab, "Prefabs/Rocket.prefab", ChunkSource("Rocket", R"(
        local fin = OP_G('Fin', '', 0, root, OP_NID(), 1, 0)
        hub.tip = OP_G('Tip', '', 0, fin, OP_NID(), 1, 0)
    )")});
    WorldServer server(world);
    server.As("world", "hub.pit = server.LoadSceneAdditive('Pit')");
    server.Enter(1, "pit", kPitId);
    auto newcomer = [&](uint32_t id) {
        std::vector<Forwarded> sent = server.Enter(id, "pit", kPitId);
        const Forwarded* state = Find(sent, Type::SceneState);
        std::vector<std::pair<Type, uint32_t>> kept;
        EXPECT_NE(state, nullptr);
        if (state == nullptr)
            return kept;
        for (const GameMessageReader& nested : NestedMessages(state->Reader()))
        {
            if (const auto* spawned = nested.As<Wire::PrefabInstantiated>())
                kept.emplace_back(Type::PrefabInstantiated, spawned->network_id());
            if (const auto* destroyed = nested.As<Wire::ObjectDestroyed>())
                kept.emplace_back(Type::ObjectDestroyed, destroyed->network_id());
        }
        return kept;
    };

    // Players come with a character that has a networked child, and leave; a script
    // fires rockets and destroys them.
    for (uint32_t id = 10; id < 40; ++id)
    {
        server.Enter(id, "pit", kPitId);
        server.As("pit", "for _, p in game.players do if p.id == " + std::to_string(id) +
                             " then p.character = scene:Instantiate(hub.avatar, nil, nil, p) end end");
        server.host.Push(PlayerLeft(id));
        server.Step();
    }
    server.As("pit", "for i = 1, 30 do Object.Destroy(scene:Instantiate(hub.rocket)) end");
    EXPECT_TRUE(newcomer(2).empty());

    // What came with the scene is still replayed; so is the tip of a rocket that flies on.
    server.As("pit", R"(
        Object.Destroy(hub.loaded)
        hub.flying = scene:Instantiate(hub.rocket)
        Object.Destroy(hub.tip)
    )");
    uint32_t flying = server.host.Number("hub.flying.networkId");
    std::vector<std::pair<Type, uint32_t>> state = newcomer(3);
    ASSERT_EQ(state.size(), 3u);
    EXPECT_EQ(state[0], std::make_pair(Type::PrefabInstantiated, flying));
    EXPECT_EQ(state[1].first, Type::ObjectDestroyed);
    uint32_t loaded = state[1].second;
    // The rocket's tip, the last of its three ids.
    EXPECT_EQ(state[2], std::make_pair(Type::ObjectDestroyed, flying + 2));

    // The rocket goes, and its tip with it.
    server.As("pit", "Object.Destroy(hub.flying)");
    state = newcomer(4);
    EXPECT_EQ(state, (std::vector<std::pair<Type, uint32_t>>{{Type::ObjectDestroyed, loaded}}));
}

// A character given to a player who has not entered any scene yet leaves with the player
// as one in a scene does: a newcomer is not told to spawn it.
TEST(SceneState, ACharacterGivenBeforeItsPlayerEnteredLeavesWithThePlayer)
{
    const Id96 kPitId = Id96::FromWords(0, 0x23, 0x23);
    const Id96 kAvatarId = Id96::FromWords(0, 5, 3);
    Tools::World world = StateWorld();
    world.assets.push_back({kPitId, AssetKind::Scene, "Scenes/Pit.scene",
                            ChunkSource("Pit", AgentLine("pit") + "hub.avatar = OP_AS('" + kAvatarId.ToHex() + "')")});
    world.assets.push_back({kAvatarId, AssetKind::Prefab, "Prefabs/Avatar.prefab",
                            ChunkSource("Avatar", "OP_C(root, OP_NID()) OP_G('Hat', '', 0, root, OP_NID(), 1, 0)")});
    WorldServer server(world);
    server.As("world", "hub.pit = server.LoadSceneAdditive('Pit')");
    for (uint32_t id = 10; id < 13; ++id)
    {
        server.Join(id);
        server.As("pit", "for _, p in game.players do if p.id == " + std::to_string(id) +
                             " then p.character = scene:Instantiate(hub.avatar, nil, nil, p) end end");
        server.host.Push(PlayerLeft(id));
        server.Step();
    }
    std::vector<Forwarded> sent = server.Enter(2, "pit", kPitId);
    const Forwarded* state = Find(sent, Type::SceneState);
    ASSERT_NE(state, nullptr);
    for (const GameMessageReader& nested : NestedMessages(state->Reader()))
    {
        EXPECT_NE(nested.Type(), Type::PrefabInstantiated);
        EXPECT_NE(nested.Type(), Type::ObjectDestroyed);
    }
}

} // namespace
} // namespace Quorvale::Test
