// Scenes through the exports: the world scene of the first update, loading and unloading
// scenes from scripts, moving players with the load handshake, spectators and the
// spectator scene, modules and require, value sync by scene, and the dump's scenes.
#include "tests/server/ServerHost.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace Quorvale::Test {
namespace {

using Type = Wire::GameMessageType;
using Tools::AssetKind;
using Strings = std::vector<std::string>;

// Asset ids of the world and of the Lobby and Arena scenes, matched against the ids in LoadScene
// messages and in the SceneLoaded reports clients send back; kGreeterId is the Greeter script's
// asset id.
const Id96 kWorldId = Id96::FromWords(0, 0, 0x10);
const Id96 kLobbyId = Id96::FromWords(0, 0, 0x20);
const Id96 kArenaId = Id96::FromWords(0, 0x21, 0x21);
const Id96 kGreeterId = Id96::FromWords(0, 3, 2);

// Builds a script asset whose path is made from the name, so "Spawner" becomes
// "Scripts/Spawner.lua"; the class of that name must also be pushed onto world.classes by the test
// that uses it.
Tools::WorldAsset Script(const Id96& id, const std::string& name, const std::string& source)
{
    return {id, AssetKind::Script, "Scripts/" + name + ".lua", source};
}

// A behaviour of the script with that id, attached to root; listed in b (so it runs with
// the chunk) unless it is a module left to run on its first lookup.
std::string BehaviourLine(const Id96& script, const std::string& moduleName = "", bool listed = true)
{
    // An empty name becomes a Lua nil, and any other name becomes a quoted literal, so "shared" is
    // written as 'shared'.
    std::string module = moduleName.empty() ? "nil" : "'" + moduleName + "'";
    // Each call takes a fresh id from OP_NID and refers to the script by its hex id, so two lines
    // for one script still make two behaviours.
    std::string call = "OP_B(root, OP_NID(), '" + script.ToHex() + "', nil, " + module + ", 1)";
    // A listed line wraps the call in table.insert(b, ...). An unlisted line is a bare call, so
    // its module runs only when require first asks for it.
    return listed ? "table.insert(b, " + call + ")\n" : call + "\n";
}

// The world "Main" with an agent "world", the scenes Lobby (agent "lobby") and Arena
// (agent "arena"), in that order; extra assets and classes go after them.
Tools::World StandardWorld(const std::string& worldBody = "", const std::string& arenaBody = "")
{
    Tools::World world;
    // The order of these pushes fixes the indices that tests patch: assets[1] is the world,
    // assets[2] is Lobby and assets[3] is Arena. Inserting anything before them would shift every
    // one of those edits.
    world.assets.push_back(AgentScript());
    world.assets.push_back({kWorldId, AssetKind::World, "Worlds/Main.world",
                            ChunkSource("World", AgentLine("world") + worldBody)});
    world.assets.push_back({kLobbyId, AssetKind::Scene, "Scenes/Lobby.scene", ChunkSource("Lobby", AgentLine("lobby"))});
    world.assets.push_back(
        {kArenaId, AssetKind::Scene, "Scenes/Arena.scene", ChunkSource("Arena", AgentLine("arena") + arenaBody)});
    // The agent class is registered alongside the assets; the dump test later expects
    // kAgentScriptName as both the script and the type of the agent component.
    world.classes.push_back({kAgentScriptName});
    return world;
}


// Matches a whole log line exactly, whereas LogContains matches part of a line. The checks of
// exact numeric output, such as "A Lobby 131 1", use this one.
bool Printed(const std::string& line)
{
    return std::find(ServerLog().begin(), ServerLog().end(), line) != ServerLog().end();
}

// Keeps the order in which messages were forwarded, because tests index the result by position,
// for example the first of two LoadScene messages.
std::vector<Forwarded> OfType(const std::vector<Forwarded>& sent, Type type)
{
    std::vector<Forwarded> result;
    std::copy_if(sent.begin(), sent.end(), std::back_inserter(result),
                 [&](const Forwarded& item) { return item.Type() == type; });
    return result;
}

// Call this only on a LoadScene message; the reader is cast to that table and its scene_id is
// returned as an Id96.
Id96 LoadSceneId(const Forwarded& message)
{
    return ReadId96(message.Reader().As<Wire::LoadScene>()->scene_id());
}

TEST(Scenes, TheWorldSceneTakesTheFirstIdAndItsChunkTheNext)
{
    Tools::World world = StandardWorld();
    // The print runs ahead of the chunk's own code, so its OP_NID is the first id taken after the
    // world scene's own. Expecting 129 shows that the scene took 128.
    world.assets[1].source = "print('first ' .. OP_NID())\n" + ChunkSource("World", AgentLine("world"), false);
    ServerHost host(PackedWorld(world));
    host.Update();
    EXPECT_TRUE(Printed("first 129"));
    // Clearing the log keeps the earlier "first" line out of the next check.
    ServerLog().clear();
    // The output is checked only after the following Update. The world scene is not counted in
    // sceneCount or listed in server.scenes, which is why both values read 0.
    EXPECT_TRUE(host.RunAs("world", "print(scene.id, scene.name, server.sceneCount, #server.scenes, server.isLoading)"));
    host.Update();
    // 128 is the world scene's id, one below the 129 that the chunk drew, and the scene takes the
    // world's name, Main.
    EXPECT_TRUE(Printed("128 Main 0 0 false"));
}

TEST(Scenes, ScriptsLoadScenesByIndexNumericStringAndName)
{
    WorldServer server(StandardWorld());
    // World: 128, its root 129 and agent 130; each scene takes the next id, then its own
    // root and agent take two more.
    server.As("world", R"(
        hub.first = server.LoadScene(0)
        print("A", hub.first.name, hub.first.id, server.sceneCount)
        local s = server.LoadSceneAdditive("1")
        print("B", s.name, s.id, server.sceneCount)
        s = server.LoadSceneAdditive("Arena")
        print("C", s.name, s.id, server.sceneCount)
        local names = {}
        for _, x in ipairs(server.scenes) do table.insert(names, x.name) end
        print("D", table.concat(names, ","))
        s = server.LoadScene("Lobby")
        print("E", s.name, s.id, server.sceneCount, server.scenes[1] == s)
        print("F", pcall(function() return hub.first.name end))
    )");
    // Index 0 picks the first scene asset, Lobby. It takes 131, and its root and agent take 132
    // and 133.
    EXPECT_TRUE(Printed("A Lobby 131 1"));
    // The numeric string "1" is read as an index and picks Arena; its id is 131 plus the three ids
    // that Lobby used.
    EXPECT_TRUE(Printed("B Arena 134 2"));
    // Loading Arena a second time adds a second instance with its own id, 137, instead of reusing
    // the first.
    EXPECT_TRUE(Printed("C Arena 137 3"));
    // server.scenes lists the scenes in load order and keeps both Arena instances.
    EXPECT_TRUE(Printed("D Lobby,Arena,Arena"));
    // LoadScene replaces all three loaded scenes, so the count drops back to 1. The new Lobby
    // takes 140, so ids are not reused after an unload.
    EXPECT_TRUE(Printed("E Lobby 140 1 true"));
    // The replaced first Lobby now reads as nil wherever a Scene is expected, so reading its name
    // raises inside the pcall.
    EXPECT_TRUE(LogContains("expected 'Scene', got nil"));
}

TEST(Scenes, AFailedLoadRaisesAndKeepsTheLoadedScenes)
{
    WorldServer server(StandardWorld());
    // One scene is loaded first so each case can show the count is still 1 after its failure.
    server.As("world", "server.LoadSceneAdditive(0)");
    struct Case
    {
        std::string call;
        std::string error;
    };
    // Indices out of range, numeric strings and names that match nothing all fail. Numbers are
    // echoed as they were given, and names are echoed between backticks.
    const Case cases[] = {
        {"server.LoadScene(7)", "failed to load scene 7"},
        {"server.LoadScene('7')", "failed to load scene 7"},
        {"server.LoadSceneAdditive(-1)", "failed to load scene -1"},
        {"server.LoadScene('Nowhere')", "failed to load scene `Nowhere`"},
        // A name matches the end of a path followed by ".scene", no more.
        {"server.LoadScene('Lobby.scene')", "failed to load scene `Lobby.scene`"},
    };
    for (const Case& c : cases)
    {
        // The print writes ok, then the error, then the count, so the error message followed by "
        // 1" shows both the text and the unchanged count.
        server.As("world", "local ok, err = pcall(function() return " + c.call + " end) print(ok, err, server.sceneCount)");
        EXPECT_TRUE(LogContains(c.error + " 1")) << c.call;
        EXPECT_TRUE(LogContains("false")) << c.call;
    }
    // After all five failures the Lobby loaded first is still the only scene, and it has no
    // players.
    server.As("world", "print(server.scenes[1].name, server.scenes[1].playerCount)");
    EXPECT_TRUE(Printed("Lobby 0"));
}

TEST(Scenes, OnlyWorldScriptsReplaceTheScenesAdditiveLoadsWorkFromAnyScene)
{
    WorldServer server(StandardWorld());
    // Lobby is loaded so its agent has a script in a scene other than the world.
    server.As("world", "server.LoadSceneAdditive(0)");
    server.As("lobby", R"(
        print(pcall(server.LoadScene, 1))
        print(server.LoadSceneAdditive(1).name, server.sceneCount)
    )");
    // The lobby's LoadScene is refused with this message, while its additive load goes through and
    // brings the count to 2.
    EXPECT_TRUE(LogContains("LoadScene must be called from a script on the World Prefab."));
    EXPECT_TRUE(Printed("Arena 2"));
}

// Whether LoadScene is a world script's call is decided by the sandbox the running thread
// is in, not by where the calling function was written: a world module's function called
// from a scene's script is the scene's call, a world event's handler is the world's.
// Such a handler may unload the very scene whose script fired it; that script goes on
// running in a sandbox whose scene is gone, where only what a live behaviour made serves.
TEST(Scenes, TheCallerOfLoadSceneIsTheRunningSandboxAndItsSceneMayGoUnderIt)
{
    const Id96 ball = Id96::FromWords(0, 5, 1);
    Tools::World world = StandardWorld();
    // The lobby chunk keeps a handle to the Ball prefab asset so the lobby script can later try to
    // instantiate it.
    world.assets[2].source = ChunkSource("Lobby", AgentLine("lobby") + "hub.ball = OP_AS('" + ball.ToHex() + "')");
    world.assets.push_back({ball, AssetKind::Prefab, "Prefabs/Ball.prefab", ChunkSource("Ball", "")});
    WorldServer server(world);
    // Everything defined here belongs to the world's sandbox: hub.replace, and the Go and Ping
    // events with their handlers.
    server.As("world", R"(
        server.LoadSceneAdditive('Lobby')
        hub.replace = function() return server.LoadScene('Arena') end
        hub.go = Event.new('Go')
        hub.go:Connect(function() hub.replace() end)
        hub.ping = Event.new('Ping')
        hub.ping:Connect(function() print('ping heard') end)
    )");
    // hub.replace is a world function, but here it runs from the lobby's script, so its LoadScene
    // counts as the lobby's call and is refused.
    server.As("lobby", "print('module', pcall(hub.replace))");
    EXPECT_TRUE(LogContains("LoadScene must be called from a script on the World Prefab."));
    // The refused call changed nothing: Lobby is still the only scene.
    EXPECT_TRUE(server.host.Run("assert(server.sceneCount == 1 and server.scenes[1].name == 'Lobby')"));

    // Firing Go runs the world's handler as the world, and that handler replaces Lobby with Arena.
    // The rest of this script then runs in a sandbox whose scene is gone.
    server.As("lobby", R"(
        local own, mine = self.Update, new(Event, 'Mine')
        mine:Connect(function() print('own heard') end)
        hub.go:Fire()
        print('scenes', server.sceneCount, server.scenes[1].name)
        print('own timer', pcall(Timer.After, 0, own))
        print('own connect', pcall(mine.Connect, mine, function() print('late own') end))
        print('own fire', pcall(mine.Fire, mine))
        print('instantiate', pcall(Object.Instantiate, hub.ball))
        print('find', pcall(GameObject.Find, 'Lobby'))
        print('find tag', pcall(GameObject.FindWithTag, 'x'))
        print('find type', pcall(Object.FindFirstObjectByType, GameObject))
        print('load', pcall(server.LoadScene, 'Lobby'))
        print('additive', pcall(server.LoadSceneAdditive, 'Lobby'))
        print('defer', pcall(defer, function() print('deferred ran') end))
        print('timer', pcall(function() return Timer.After(0, function() print('timer ran') end) ~= nil end))
        print('connect', pcall(hub.ping.Connect, hub.ping, function() print('late handler') end))
        print('fire', pcall(hub.ping.Fire, hub.ping))
    )");
    // Objects this script made, namely its own behaviour and the Mine event, now read as nil.
    // Calls that need the scene report "missing environment". defer and Timer.After still accept
    // work, and the world's Ping event can still be fired but gains no handler.
    const char* const lines[] = {
        "scenes 1 Arena",
        // What the lobby's script made went with its scene.
        "own timer false expected 'LuaBehaviour', got nil",
        "own connect false expected 'Event', got nil",
        "own fire false expected 'Event', got nil",
        "instantiate false missing environment",
        "find false missing environment",
        "find tag false missing environment",
        "find type false missing environment",
        "load false missing environment",
        // LoadSceneAdditive logs the scene's failure inside the caller's pcall too.
        "error: missing environment",
        "additive false failed to instantiate prefab 'Scenes/Lobby.scene'",
        "defer true",
        "timer true true",
        "connect false missing environment",
        "ping heard",
        "fire true",
    };
    // The log must equal these lines exactly and in order, which also shows that 'own heard',
    // 'late own' and 'late handler' were never printed.
    EXPECT_EQ(ServerLog(), Strings(std::begin(lines), std::end(lines)));
    // The deferred function never runs, and nothing says so; the timer runs.
    server.Step();
    // On the first step only the timer's callback runs.
    EXPECT_EQ(ServerLog(), Strings{"timer ran"});
    // A second step confirms that the deferred function was dropped and not just delayed.
    server.Step();
    EXPECT_FALSE(LogContains("deferred ran"));
    EXPECT_FALSE(LogContains("late handler"));
}

TEST(Scenes, AFailingChunkIsLoggedAndTheServerGoesOn)
{
    Tools::World world = StandardWorld();
    world.assets.push_back({Id96::FromWords(0, 0, 0x30), AssetKind::Scene, "Scenes/Broken.scene",
                            "hub.broken = OP_G('Broken', '', 0, OP_P, OP_NID(), 1, 0)\nerror('boom')"});
    WorldServer server(world);
    // The failure is the caller's own error, which its pcall catches; the half-made scene
    // is gone and listed nowhere, and the caller goes on.
    server.As("world", R"(
        print("load", pcall(server.LoadSceneAdditive, "Broken"))
        print("after", server.sceneCount, #server.scenes, pcall(function() return hub.broken.name end))
    )");
    // The chunk's own error text is logged, and the caller's pcall gets a failure naming the
    // prefab path.
    EXPECT_TRUE(LogContains("boom"));
    EXPECT_TRUE(LogContains("load false failed to instantiate prefab 'Scenes/Broken.scene'"));
    // Nothing was listed, and hub.broken no longer reads as an object, so indexing it raises.
    EXPECT_TRUE(LogContains("after 0 0 false"));
    // Uncaught, it stops the caller there; replacing the scenes leaves none.
    server.As("world", "server.LoadSceneAdditive('Lobby') server.LoadScene('Broken') print('unreached')");
    // The uncaught failure is logged on a line starting "failed: " that includes the prefab error.
    EXPECT_TRUE(std::any_of(ServerLog().begin(), ServerLog().end(), [](const std::string& line) {
        return line.starts_with("failed: ") &&
               line.find("failed to instantiate prefab 'Scenes/Broken.scene'") != std::string::npos;
    }));
    // The error stopped the script at the failed load, so the last print never runs.
    EXPECT_FALSE(LogContains("unreached"));
    server.As("world", "print('loaded', server.sceneCount)");
    // LoadScene removed Lobby before the broken chunk failed, so no scene is left.
    EXPECT_TRUE(Printed("loaded 0"));

    // A world whose chunk fails still runs: players join and get its (empty) state.
    Tools::World brokenWorld = StandardWorld();
    // The world chunk raises at once, so the world scene has no objects of its own.
    brokenWorld.assets[1].source = "error('no world')";
    // A bare ServerHost is used here because the joining is driven by hand through Push and
    // Update.
    ServerHost host(PackedWorld(brokenWorld));
    host.Update();
    EXPECT_TRUE(LogContains("failed to instantiate prefab 'Worlds/Main.world'"));
    host.Push(PlayerJoined(1));
    host.Update();
    std::vector<Forwarded> sent = host.PopForwarded();
    // The joining player still gets exactly one Welcome and one SceneState, even though the world
    // failed.
    EXPECT_EQ(OfType(sent, Type::Welcome).size(), 1u);
    EXPECT_EQ(OfType(sent, Type::SceneState).size(), 1u);
}

// A chunk may answer its holder as the root, or make more top-level objects than the one
// it answers, and its behaviours may spawn while it loads: all of it stays in the scene.
TEST(Scenes, ASceneKeepsWhatItsChunkAndBehavioursMade)
{
    const Id96 holderId = Id96::FromWords(0, 0, 0x31);
    const Id96 extraId = Id96::FromWords(0, 0, 0x32);
    const Id96 spawner = Id96::FromWords(0, 3, 3);
    const Id96 ball = Id96::FromWords(0, 5, 1);
    Tools::World world = StandardWorld();
    // This chunk returns OP_P itself as its root instead of a new holder object, so the agent's
    // scene must still resolve to Holder.
    world.assets.push_back({holderId, AssetKind::Scene, "Scenes/Holder.scene",
                            "local b = {}\nlocal root = OP_P\n" + AgentLine("holder") + "return OP_P, b\n"});
    // Extra's chunk makes a second top-level object, Side, plus a Spawner behaviour whose export
    // list holds the Ball prefab asset.
    world.assets.push_back(
        {extraId, AssetKind::Scene, "Scenes/Extra.scene",
         ChunkSource("Extra", AgentLine("extra") + "OP_G('Side', '', 0, OP_P, OP_NID(), 1, 0)\n" +
                                  "table.insert(b, OP_B(root, OP_NID(), '" + spawner.ToHex() + "', {OP_AS('" +
                                  ball.ToHex() + "')}, nil, 1))\n")});
    world.assets.push_back(
        Script(spawner, "Spawner", "function self:Start() print('spawned', scene:Instantiate(__export0).name) end"));
    world.assets.push_back({ball, AssetKind::Prefab, "Prefabs/Ball.prefab", ChunkSource("Ball", "")});
    world.classes.push_back({"Spawner"});
    WorldServer server(world);
    // Both scenes are loaded additively, so the count is 2 when the holder's agent checks it.
    server.As("world", "hub.holder = server.LoadSceneAdditive('Holder') hub.extra = server.LoadSceneAdditive('Extra')");
    EXPECT_TRUE(Printed("spawned Ball"));
    server.As("holder", "print('holder', scene.name, scene == hub.holder, server.sceneCount)");
    EXPECT_TRUE(Printed("holder Holder true 2"));
    // The root, the extra top-level object and the spawned ball can all be found from the Extra
    // scene after loading.
    server.As("extra", "print('kept', GameObject.Find('Extra') ~= nil, GameObject.Find('Side') ~= nil, "
                       "GameObject.Find('Ball') ~= nil)");
    EXPECT_TRUE(Printed("kept true true true"));
    // The ball is still a spawned object: a newcomer is told of it.
    server.Join(1);
    // The newcomer's SceneState must carry exactly one PrefabInstantiated message, the one for the
    // ball spawned during the load.
    std::vector<Forwarded> states = OfType(server.MoveInto(1, "extra", extraId), Type::SceneState);
    ASSERT_EQ(states.size(), 1u);
    std::vector<GameMessageReader> nested = NestedMessages(states[0].Reader());
    EXPECT_EQ(std::count_if(nested.begin(), nested.end(),
                            [](const GameMessageReader& item) {
                                return item.Type() == Type::PrefabInstantiated;
                            }),
              1);
}

TEST(Scenes, ANewSceneHearsOfTheConnectedPlayersAndNoOtherSceneDoes)
{
    // The world and Arena each get a listed Greeter behaviour, which subscribes to PlayerConnected
    // when it runs.
    Tools::World world = StandardWorld(BehaviourLine(kGreeterId), BehaviourLine(kGreeterId));
    world.assets.push_back(Script(kGreeterId, "Greeter", R"(
        server.PlayerConnected:Connect(function(p) print("greeted " .. scene.name .. " " .. p.id) end)
    )"));
    world.classes.push_back({"Greeter"});
    WorldServer server(world);
    // All three players join before Arena exists, so the only way Arena's listener can hear of
    // them is at load.
    for (uint32_t id : {1u, 2u, 3u})
        server.Join(id);
    // Loading Arena runs its Greeter, which is then told about each player already connected.
    server.As("world", "server.LoadSceneAdditive('Arena')");
    EXPECT_TRUE(Printed("greeted Arena 1"));
    EXPECT_TRUE(Printed("greeted Arena 2"));
    EXPECT_TRUE(Printed("greeted Arena 3"));
    // The world's listener already heard these joins and is not told again when Arena loads.
    EXPECT_FALSE(LogContains("greeted Main"));
    // Later joins reach every listener.
    server.Join(4);
    EXPECT_TRUE(Printed("greeted Main 4"));
    EXPECT_TRUE(Printed("greeted Arena 4"));
}

TEST(Scenes, APlayerEntersASceneOnlyWhenItReportsItLoaded)
{
    WorldServer server(StandardWorld());
    server.As("world", "hub.lobby = server.LoadSceneAdditive('Lobby')");
    server.As("lobby", R"(
        scene.PlayerJoined:Connect(function(s, p) print("joined", s.name, p.id, s.playerCount) end)
        scene.PlayerLeft:Connect(function(s, p) print("left", s.name, p.id, s.playerCount) end)
    )");
    server.Join(1);
    // The move only sends LoadScene to player 1 carrying Lobby's asset id; the player is not in
    // the scene until it reports back.
    std::vector<Forwarded> sent = server.As("world", "print(server.MovePlayerToScene(game.players[1], hub.lobby))");
    EXPECT_TRUE(Printed("true"));
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].Type(), Type::LoadScene);
    EXPECT_EQ(sent[0].playerIds, std::vector<uint32_t>{1});
    EXPECT_EQ(LoadSceneId(sent[0]), kLobbyId);

    // A report of another scene, from someone not moving, without its id or without
    // its table changes nothing.
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    Bytes withoutId = FinishGameMessageBytes(builder, Wire::CreateSceneLoaded(builder, 0));
    builder.Clear();
    Bytes withoutTable = FinishBytes(builder, CreateUnionTable(builder, uint8_t(Type::SceneLoaded), 0));
    // Player 1 reporting the wrong scene, player 2 reporting while not moving, and the two
    // malformed messages are each ignored.
    const std::pair<uint32_t, Bytes> strays[] = {
        {1, SceneLoaded(kArenaId)}, {2, SceneLoaded(kLobbyId)}, {1, withoutId}, {1, withoutTable}};
    for (const auto& [sender, report] : strays)
        EXPECT_TRUE(server.Client(sender, report).empty());

    // The matching report completes the move: player 1 gets the scene's state.
    sent = server.Client(1, SceneLoaded(kLobbyId));
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].Type(), Type::SceneState);
    EXPECT_EQ(sent[0].playerIds, std::vector<uint32_t>{1});
    std::vector<GameMessageReader> nested = NestedMessages(sent[0].Reader());
    ASSERT_FALSE(nested.empty());
    // The first nested message announces the player itself. Its scene_number is the scene's
    // runtime id, 131, not the asset id.
    const auto* self = nested[0].As<Wire::PlayerEnteredScene>();
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->player_id(), 1u);
    EXPECT_EQ(self->scene_number(), 131);
    // PlayerJoined fires after the player is counted, so playerCount is already 1.
    EXPECT_TRUE(Printed("joined Lobby 1 1"));
    // A second report is stray.
    EXPECT_TRUE(server.Client(1, SceneLoaded(kLobbyId)).empty());

    // A second player entering gets its own SceneState, and a separate PlayerEnteredScene about it
    // goes only to player 1, who was already there.
    server.Join(2);
    server.As("world", "server.MovePlayerToScene(game.players[2], hub.lobby)");
    sent = server.Client(2, SceneLoaded(kLobbyId));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].Type(), Type::SceneState);
    EXPECT_EQ(sent[0].playerIds, std::vector<uint32_t>{2});
    ASSERT_EQ(sent[1].Type(), Type::PlayerEnteredScene);
    EXPECT_EQ(sent[1].playerIds, std::vector<uint32_t>{1});
    EXPECT_EQ(sent[1].Reader().As<Wire::PlayerEnteredScene>()->player_id(), 2u);
    // The scene lists its players in the order they entered.
    server.As("world", "local ids = {} for _, p in ipairs(hub.lobby.players) do table.insert(ids, p.id) end "
                       "print(table.concat(ids, ','))");
    EXPECT_TRUE(Printed("1,2"));

    // Moving to the scene the player is in sends nothing; moving away tells the rest.
    EXPECT_TRUE(server.As("world", "server.MovePlayerToScene(game.players[1], hub.lobby)").empty());
    // Moving player 1 to Arena first tells player 2 that player 1 left scene 131, then sends
    // player 1 the LoadScene for Arena.
    sent = server.As("world", "hub.arena = server.LoadSceneAdditive('Arena') "
                              "server.MovePlayerToScene(game.players[1], hub.arena)");
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(sent[0].Type(), Type::PlayerLeftScene);
    EXPECT_EQ(sent[0].playerIds, std::vector<uint32_t>{2});
    EXPECT_EQ(sent[0].Reader().As<Wire::PlayerLeftScene>()->player_id(), 1u);
    EXPECT_EQ(sent[0].Reader().As<Wire::PlayerLeftScene>()->scene_number(), 131);
    EXPECT_EQ(sent[1].Type(), Type::LoadScene);
    EXPECT_EQ(LoadSceneId(sent[1]), kArenaId);
    // PlayerLeft fires after the player is removed, so the count seen by the handler is 1.
    EXPECT_TRUE(Printed("left Lobby 1 1"));
}

TEST(Scenes, MovePlayerToSceneTakesAPlayerAndAnythingElseForNoScene)
{
    WorldServer server(StandardWorld());
    server.As("world", "hub.lobby = server.LoadSceneAdditive('Lobby')");
    server.Join(1);
    server.Join(2);
    // Both players are moved and have reported, so both are in the Lobby.
    server.MoveInto(1, "lobby", kLobbyId);
    server.MoveInto(2, "lobby", kLobbyId);
    server.As("world", R"(
        print(pcall(server.MovePlayerToScene, nil, hub.lobby))
        print(pcall(server.MovePlayerToScene, hub.lobby, hub.lobby))
    )");
    // The first argument must be a Player; nil and a Scene are both rejected with a type error.
    EXPECT_TRUE(LogContains("expected 'Player', got nil"));
    EXPECT_TRUE(LogContains("expected 'Player', got 'Scene"));
    // A second argument that is no scene takes the player out of its scene.
    std::vector<Forwarded> sent = server.As("world", "print('moved', server.MovePlayerToScene(game.players[1], 5), "
                                                     "hub.lobby.playerCount)");
    EXPECT_TRUE(Printed("moved true 1"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Type(), Type::PlayerLeftScene);
    EXPECT_EQ(sent[0].playerIds, std::vector<uint32_t>{2});
}

TEST(Scenes, APlayerStillOnItsWayIsNeverAnnouncedAsLeaving)
{
    WorldServer server(StandardWorld());
    server.As("world", "hub.lobby = server.LoadSceneAdditive('Lobby') hub.arena = server.LoadSceneAdditive('Arena')");
    server.As("lobby", "scene.PlayerLeft:Connect(function(s, p) print('left', p.id) end)");
    server.Join(1);
    server.Join(2);
    server.MoveInto(1, "lobby", kLobbyId);
    // Player 2 is told to load the lobby but never reports it, then goes elsewhere.
    server.As("world", "server.MovePlayerToScene(game.players[2], hub.lobby)");
    std::vector<Forwarded> sent = server.As("world", "server.MovePlayerToScene(game.players[2], hub.arena)");
    // Because player 2 never entered the Lobby, redirecting it sends no PlayerLeftScene and does
    // not fire the Lobby's PlayerLeft handler.
    EXPECT_TRUE(OfType(sent, Type::PlayerLeftScene).empty());
    EXPECT_FALSE(LogContains("left"));
    // Its late report of the lobby is stray now.
    EXPECT_TRUE(server.Client(2, SceneLoaded(kLobbyId)).empty());
}

TEST(Scenes, DestroyingAScriptSceneTellsItsPlayersAndRetiresIt)
{
    WorldServer server(StandardWorld());
    server.As("world", "hub.lobby = server.LoadSceneAdditive('Lobby')");
    server.As("lobby", "scene.PlayerLeft:Connect(function(s, p) print('left', p.id) end)");
    server.Join(1);
    server.Join(2);
    // Player 9 joins as a spectator and is shown the Lobby so the scene has a spectator when it is
    // destroyed.
    server.Join(9, true);
    server.MoveInto(1, "lobby", kLobbyId);
    server.MoveInto(2, "lobby", kLobbyId);
    server.As("world", "server.spectatorScene = hub.lobby");
    server.Client(9, SceneLoaded(kLobbyId));

    // The world scene, and anything that is no scene, are left alone.
    server.As("world", "Object.Destroy(scene) Object.Destroy(12) Object.Destroy(nil) print('world', scene.name)");
    EXPECT_TRUE(Printed("world Main"));

    std::vector<Forwarded> sent = server.As("world", R"(
        Object.Destroy(hub.lobby)
        print("count", server.sceneCount)
        print(pcall(function() return hub.lobby.name end))
        print(pcall(function() return hub.lobby.playerCount end))
    )");
    // Each of the two players gets its own PlayerLeftScene naming itself and the Lobby's number,
    // 131. The spectator gets none, so exactly two are sent.
    std::vector<Forwarded> left = OfType(sent, Type::PlayerLeftScene);
    ASSERT_EQ(left.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
    {
        uint32_t id = uint32_t(i + 1);
        EXPECT_EQ(left[i].playerIds, std::vector<uint32_t>{id});
        EXPECT_EQ(left[i].Reader().As<Wire::PlayerLeftScene>()->player_id(), id);
        EXPECT_EQ(left[i].Reader().As<Wire::PlayerLeftScene>()->scene_number(), 131);
    }
    // Destroying the scene sends messages to clients but does not fire the scene's PlayerLeft
    // handler.
    EXPECT_FALSE(LogContains("left"));
    EXPECT_TRUE(Printed("count 0"));
    // The destroyed scene's handle reads as nil afterwards, so both reads raise.
    EXPECT_TRUE(LogContains("expected 'Scene', got nil"));
    // The players are in no scene now: a move elsewhere tells nobody they left.
    sent = server.As("world", "server.MovePlayerToScene(game.players[1], server.LoadSceneAdditive('Arena'))");
    EXPECT_TRUE(OfType(sent, Type::PlayerLeftScene).empty());

    // A scene's own script may destroy it; it finishes the running call on a retired scene.
    server.As("arena", R"(
        local here = scene
        Object.Destroy(here)
        print("after", server.sceneCount, pcall(function() return here.name end))
        collectgarbage()
    )");
    // The count is 0 right after the destroy, and the local handle no longer reads as a scene.
    EXPECT_TRUE(LogContains("after 0 false"));
    // A step and a later query show that the retired scene does not come back.
    server.Step();
    server.As("world", "print('still', server.sceneCount)");
    EXPECT_TRUE(Printed("still 0"));
}

TEST(Scenes, SpectatorsAreShownTheSpectatorScene)
{
    WorldServer server(StandardWorld());
    server.As("world", R"(
        server.SpectatorConnected:Connect(function(id) print("connected", id) end)
        hub.lobby = server.LoadSceneAdditive('Lobby')
        hub.arena = server.LoadSceneAdditive('Arena')
    )");
    server.As("lobby", R"(
        scene.SpectatorJoined:Connect(function(s, id) print("joined", s.name, id) end)
        scene.SpectatorLeft:Connect(function(s, id) print("left", s.name, id) end)
    )");
    // Without a spectator scene a spectator gets the welcome and the world, nothing more.
    std::vector<Forwarded> sent = server.Join(9, true);
    EXPECT_TRUE(OfType(sent, Type::LoadScene).empty());
    EXPECT_FALSE(LogContains("connected"));

    // Setting the spectator scene sends the already connected spectator a LoadScene for the Lobby
    // and nothing else.
    sent = server.As("world", "server.spectatorScene = hub.lobby print(server.spectatorScene == hub.lobby)");
    EXPECT_TRUE(Printed("true"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].playerIds, std::vector<uint32_t>{9});
    EXPECT_EQ(LoadSceneId(sent[0]), kLobbyId);

    // As with players, the spectator enters only after its report: it gets the SceneState and
    // SpectatorJoined fires. A repeated report is ignored.
    sent = server.Client(9, SceneLoaded(kLobbyId));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Type(), Type::SceneState);
    EXPECT_EQ(sent[0].playerIds, std::vector<uint32_t>{9});
    EXPECT_TRUE(Printed("joined Lobby 9"));
    EXPECT_TRUE(server.Client(9, SceneLoaded(kLobbyId)).empty());

    // A later spectator is told at once, and its connection fires.
    sent = server.Join(10, true);
    ASSERT_EQ(OfType(sent, Type::LoadScene).size(), 1u);
    EXPECT_EQ(OfType(sent, Type::LoadScene)[0].playerIds, std::vector<uint32_t>{10});
    EXPECT_TRUE(Printed("connected 10"));
    server.Client(10, SceneLoaded(kLobbyId));

    // A player entering the lobby is announced to its spectators.
    server.Join(1);
    server.As("world", "server.MovePlayerToScene(game.players[1], hub.lobby)");
    sent = server.Client(1, SceneLoaded(kLobbyId));
    std::vector<Forwarded> entered = OfType(sent, Type::PlayerEnteredScene);
    ASSERT_EQ(entered.size(), 1u);
    std::vector<uint32_t> watchers = entered[0].playerIds;
    std::sort(watchers.begin(), watchers.end());
    EXPECT_EQ(watchers, (std::vector<uint32_t>{9, 10}));

    // The same scene again changes nothing; another one lets every spectator go.
    EXPECT_TRUE(server.As("world", "server.spectatorScene = hub.lobby").empty());
    // Switching to Arena fires SpectatorLeft on the Lobby for both spectators and sends each of
    // them a LoadScene for Arena.
    sent = server.As("world", "server.spectatorScene = hub.arena");
    EXPECT_TRUE(Printed("left Lobby 9"));
    EXPECT_TRUE(Printed("left Lobby 10"));
    std::vector<Forwarded> loads = OfType(sent, Type::LoadScene);
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(LoadSceneId(loads[0]), kArenaId);

    // Leaving the server leaves the spectator scene.
    server.As("arena", "scene.SpectatorLeft:Connect(function(s, id) print('left', s.name, id) end)");
    // Spectator 9 reports Arena so that it is in that scene when its leave is pushed.
    server.Client(9, SceneLoaded(kArenaId));
    server.host.Push(PlayerLeft(9));
    server.Step();
    // Leaving the server fires SpectatorLeft on the scene the spectator was in.
    EXPECT_TRUE(Printed("left Arena 9"));
}

TEST(Scenes, RequireFindsTheScenesModuleBeforeTheWorldsAndRunsItOnce)
{
    const Id96 sharedInWorld = Id96::FromWords(0, 4, 1);
    const Id96 sharedInLobby = Id96::FromWords(0, 4, 2);
    const Id96 worldOnly = Id96::FromWords(0, 4, 3);
    // The world registers two modules, shared and worldonly, that are not listed. The Lobby
    // registers its own unlisted shared module, and Arena lists WorldOnly twice under the module
    // name twice.
    Tools::World world = StandardWorld(BehaviourLine(sharedInWorld, "shared", false) +
                                       BehaviourLine(worldOnly, "worldonly", false));
    world.assets[2].source = ChunkSource("Lobby", AgentLine("lobby") + BehaviourLine(sharedInLobby, "shared", false));
    world.assets[3].source = ChunkSource("Arena", AgentLine("arena") + BehaviourLine(worldOnly, "twice") +
                                                      BehaviourLine(worldOnly, "twice"));
    world.assets.push_back(Script(sharedInWorld, "WorldShared", "print('ran WorldShared')"));
    world.assets.push_back(Script(sharedInLobby, "LobbyShared", "print('ran LobbyShared')"));
    world.assets.push_back(Script(worldOnly, "WorldOnly", "print('ran WorldOnly')"));
    for (const char* name : {"WorldShared", "LobbyShared", "WorldOnly"})
        world.classes.push_back({name});
    WorldServer server(world);
    // Modules that are not listed do not run when their chunk loads.
    EXPECT_FALSE(LogContains("ran "));
    server.As("world", "server.LoadSceneAdditive('Lobby')");
    EXPECT_FALSE(LogContains("ran "));

    // The Lobby's own shared module wins over the world's. Its result is cached, so a second
    // require returns the same value.
    server.As("lobby", "local m = require('shared') print('got', m == require('shared'))");
    EXPECT_TRUE(Printed("ran LobbyShared"));
    EXPECT_FALSE(LogContains("ran WorldShared"));
    EXPECT_TRUE(Printed("got true"));
    // The module body ran exactly once despite two require calls.
    EXPECT_EQ(std::count(ServerLog().begin(), ServerLog().end(), "ran LobbyShared"), 1);

    // A name that the Lobby lacks is looked up in the world next.
    server.As("lobby", "require('worldonly')");
    EXPECT_TRUE(Printed("ran WorldOnly"));
    // From the world's script, shared resolves to the world's module, which has not run yet.
    server.As("world", "require('shared')");
    EXPECT_TRUE(Printed("ran WorldShared"));

    // A name missing from both the scene and the world is refused with this error.
    server.As("lobby", "require('missing')");
    EXPECT_TRUE(LogContains("module 'missing' is not registered in the scene or world"));

    // Two modules of one name in one scene: the load fails and lists nothing.
    server.As("world", "print('arena', pcall(server.LoadSceneAdditive, 'Arena')) print('count', server.sceneCount)");
    EXPECT_TRUE(LogContains("Module 'twice' is already registered in the scene"));
    EXPECT_TRUE(LogContains("arena false failed to instantiate prefab 'Scenes/Arena.scene'"));
    EXPECT_TRUE(Printed("count 1"));
}

TEST(Scenes, RequireOutsideABehaviourIsRefused)
{
    // A world without a world scene: the fixture's own script has no scene either.
    ServerHost host(ArchiveWorld());
    host.Update();
    // Run reports the failure by returning false.
    EXPECT_FALSE(host.Run("require('anything')"));
    EXPECT_TRUE(LogContains("module 'anything' is not registered in the scene or world"));
}

TEST(Scenes, AChangedValueGoesToTheClientsOfItsScene)
{
    WorldServer server(StandardWorld());
    // Player 1 and spectator 9 end up in the Lobby. Player 2 joins but is never moved, so it is in
    // no scene.
    server.As("world", "hub.lobby = server.LoadSceneAdditive('Lobby') hub.arena = server.LoadSceneAdditive('Arena')");
    server.Join(1);
    server.Join(2);
    server.Join(9, true);
    server.MoveInto(1, "lobby", kLobbyId);
    server.As("world", "server.spectatorScene = hub.lobby");
    server.Client(9, SceneLoaded(kLobbyId));

    struct Case
    {
        std::string agent;
        std::string body;
        // An empty list means every player, because the message is not addressed to particular
        // clients.
        std::vector<uint32_t> recipients; // empty: every player
        bool sent;
    };
    // A Lobby value goes to the Lobby's player and spectator. A world value goes to everyone. An
    // Arena value has no clients and is not sent. A value owned by player 2 goes only to player 2,
    // even though player 2 is not in the Lobby.
    const Case cases[] = {
        {"lobby", "local v = new(IntValue, 'score', 0) v.value = 5", {1, 9}, true},
        {"world", "local v = new(IntValue, 'score', 0) v.value = 5", {}, true},
        {"arena", "local v = new(IntValue, 'score', 0) v.value = 5", {}, false},
        {"lobby", "local v = new(IntValue, 'mine', 0, game.players[2]) v.value = 5", {2}, true},
    };
    for (const Case& c : cases)
    {
        std::vector<Forwarded> sent = OfType(server.As(c.agent, c.body), Type::ValueChanged);
        // The case text is added to the message so a failing case can be identified.
        ASSERT_EQ(sent.size(), c.sent ? 1u : 0u) << c.agent << ": " << c.body;
        if (c.sent)
        {
            EXPECT_EQ(sent[0].playerIds, c.recipients) << c.agent << ": " << c.body;
        }
    }
}

TEST(Scenes, SceneWideFiringsReachTheClientsOfThatScene)
{
    WorldServer server(StandardWorld());
    server.As("world", "hub.lobby = server.LoadSceneAdditive('Lobby') hub.arena = server.LoadSceneAdditive('Arena')");
    server.Join(1);
    server.Join(2);
    server.Join(9, true);
    server.MoveInto(1, "lobby", kLobbyId);
    server.MoveInto(2, "lobby", kLobbyId);
    // Players 1 and 2 and spectator 9 are all in the Lobby, and the event is made from the Lobby's
    // script.
    server.As("world", "server.spectatorScene = hub.lobby");
    server.Client(9, SceneLoaded(kLobbyId));
    server.As("lobby", "hub.ping = new(Event, 'ping')");

    struct Case
    {
        std::string call;
        std::vector<uint32_t> recipients; // empty: every player
        bool sent;
    };
    // Each call runs from the world script. Lobby firings reach its clients, optionally minus one
    // player. Firing at the world's own scene reaches every player. Arena has no clients, so
    // nothing is sent.
    const Case cases[] = {
        {"hub.ping:FireSceneClients(hub.lobby, 1)", {1, 2, 9}, true},
        {"hub.ping:FireAllOtherSceneClients(hub.lobby, game.players[1], 1)", {2, 9}, true},
        {"hub.ping:FireSceneClients(scene, 1)", {}, true},
        {"hub.ping:FireSceneClients(hub.arena, 1)", {}, false},
    };
    for (const Case& c : cases)
    {
        std::vector<Forwarded> sent = OfType(server.As("world", c.call), Type::EventFired);
        ASSERT_EQ(sent.size(), c.sent ? 1u : 0u) << c.call;
        if (c.sent)
        {
            EXPECT_EQ(sent[0].playerIds, c.recipients) << c.call;
        }
    }
}

TEST(Scenes, TheDumpListsTheLoadedScenesWithTheirClientsAndTrees)
{
    WorldServer server(StandardWorld());
    // With no scene loaded the dump's scenes list is empty; the world scene is not listed.
    EXPECT_EQ(nlohmann::json::parse(server.host.Serialize())["scenes"], nlohmann::json::array());
    server.As("world", "hub.lobby = server.LoadSceneAdditive('Lobby')");
    server.Join(1);
    server.Join(9, true);
    server.MoveInto(1, "lobby", kLobbyId);
    server.As("world", "server.spectatorScene = hub.lobby");
    server.Client(9, SceneLoaded(kLobbyId));

    nlohmann::json scenes = nlohmann::json::parse(server.host.Serialize())["scenes"];
    ASSERT_EQ(scenes.size(), 1u);
    const nlohmann::json& lobby = scenes[0];
    // The id traced above: the Lobby is 131, its root 132 and its agent 133. scenePlayers lists
    // the player and the spectator together, in the order they entered.
    EXPECT_EQ(lobby["sceneId"], 131);
    EXPECT_EQ(lobby["networkId"], 0);
    EXPECT_EQ(lobby["scenePlayers"], nlohmann::json::array({1, 9}));
    const nlohmann::json& root = lobby["root"];
    EXPECT_EQ(root["name"], "Lobby");
    EXPECT_EQ(root["networkId"], 132);
    bool agentListed = false;
    // Only the agent's component carries a script entry, and its type is the script's class name.
    for (const nlohmann::json& component : root["components"])
    {
        if (component.contains("script"))
        {
            EXPECT_EQ(component["script"], kAgentScriptName);
            EXPECT_EQ(component["type"], kAgentScriptName);
            EXPECT_EQ(component["networkId"], 133);
            agentListed = true;
        }
    }
    EXPECT_TRUE(agentListed);
}

TEST(Scenes, SceneInstantiateTakesOnlyTheArgumentsOfTheRightKind)
{
    const Id96 ball = Id96::FromWords(0, 5, 1);
    Tools::World world = StandardWorld();
    world.assets[2].source = ChunkSource("Lobby", AgentLine("lobby") + "hub.ball = OP_AS('" + ball.ToHex() + "')");
    world.assets.push_back({ball, AssetKind::Prefab, "Prefabs/Ball.prefab", ChunkSource("Ball", "")});
    WorldServer server(world);
    server.As("world", "hub.lobby = server.LoadSceneAdditive('Lobby')");
    server.Join(1);
    server.MoveInto(1, "lobby", kLobbyId);

    // The extra arguments "up", 5 and 7 are not of the kinds Instantiate takes, so they must not
    // set the owner, position or rotation.
    std::vector<Forwarded> sent = server.As("lobby", R"(
        local spawned = scene:Instantiate(hub.ball, "up", 5, 7)
        print("spawned", spawned.name, spawned.owner == nil)
        print(pcall(function() return scene:Instantiate(nil) end))
        print(pcall(function() return scene:Instantiate(scene) end))
    )");
    // The spawn succeeds with no owner, while nil or a Scene in the prefab slot raises a type
    // error.
    EXPECT_TRUE(Printed("spawned Ball true"));
    EXPECT_TRUE(LogContains("expected 'Prefab', got nil"));
    EXPECT_TRUE(LogContains("expected 'Prefab', got 'Scene"));
    // A single message, sent only to player 1, the Lobby's client.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].playerIds, std::vector<uint32_t>{1});
    const auto* spawned = sent[0].Reader().As<Wire::PrefabInstantiated>();
    ASSERT_NE(spawned, nullptr);
    EXPECT_EQ(ReadId96(spawned->prefab_id()), ball);
    ASSERT_NE(spawned->position(), nullptr);
    ASSERT_NE(spawned->rotation(), nullptr);
    // Position and rotation tables are present but have no fields set, and VT_RESERVED2 is left
    // unset too, so none of the extra arguments reached the message.
    EXPECT_FALSE(HasField(spawned->position(), Wire::Vector3Table::VT_X));
    EXPECT_FALSE(HasField(spawned->rotation(), Wire::Vector3Table::VT_Y));
    EXPECT_FALSE(HasField(spawned, Wire::PrefabInstantiated::VT_RESERVED2));
}

} // namespace
} // namespace Quorvale::Test
