// Creating a world server through the exports from real bundles of both formats, the
// bundle's type declarations, every way creation fails, and entries that hold no bytes.
#include "script/VM.h"
#include "server/GameServer.h"
#include "server/bundle/ArchiveBundle.h"
#include "tests/server/OpenedBundle.h"
#include "tests/server/ServerHost.h"
#include "tests/server/TreeWorld.h"
#include "tests/support/ZipWriter.h"
#include "tools/worldpack/BundleWriter.h"

#include <gtest/gtest.h>

#include <string>

namespace Quorvale::Test {
namespace {

QvGame* Create(const Bytes& bytes)
{
    QvGameServerBundle record{int32_t(bytes.size()), bytes.data()};
    QvGameServerCallbacks callbacks = LogCallbacks();
    return qv_Game_CreateServer(&record, &callbacks);
}

const char* const kTypes = R"(
    OP_T("Door")
    OP_T("Loot", 1)
    OP_T("Door")
)";

TEST(GameServer, CreatesFromArchiveAndZipBundles)
{
    for (const Bytes& bundle : {ArchiveWorld(kTypes), ZipWorld(kTypes)})
    {
        ServerLog().clear();
        ServerHost host(bundle);
        ASSERT_NE(host.Game(), nullptr);
        EXPECT_TRUE(ServerLog().empty()) << ServerLog().front();
        EXPECT_TRUE(host.Run(R"(
            assert(server == game)
            assert(server.isLoading == true)
            assert(server.spectatorCount == 0 and server.sceneCount == 0)
            assert(OP_T == nil)
            assert(EmitWorldEventError.RequestThrottled == 2 and EmitWorldEventError[4] == "InvalidPayloadError")
        )"));
        host.Update();
        EXPECT_TRUE(host.Run("assert(server.isLoading == false)"));
        EXPECT_TRUE(host.Pop().empty());
    }
}

// A behaviour class is a LuaBehaviour and a scriptable-object class a scriptable object:
// the host's cast of a live instance of each answers by the declared base.
TEST(GameServer, DeclaredTypesTakeTheirBases)
{
    TreeWorld world;
    world.behaviours = {{"Door", "hub.door = self\nhub.loot = __export0"}};
    world.scriptables = {{"Loot", ""}};
    world.assets = {{"Chest", "return OP_LSO('{Loot}', nil, 1)"}};
    world.world = "local root = OP_G('Root', '', 0, OP_P, 0, 1, 0)\n"
                  "return root, {OP_B(root, 0, '{Door}', {OP_AS('{Chest}')}, nil)}\n";
    TreeServer server(world);
    ServerHost& host = server.host;
    ASSERT_TRUE(host.Run("assert(typeof(hub.door) == 'Door' and typeof(hub.loot) == 'Loot')"));

    struct Case
    {
        const char* object;
        const char* type;
        bool isA;
    };
    const Case cases[] = {
        {"door", "LuaBehaviour", true},
        {"door", "Component", true},
        {"door", "ScriptableObject", false},
        {"loot", "ServerScriptableObject", true},
        {"loot", "ScriptableObject", true},
        {"loot", "LuaBehaviour", false},
        {"loot", "Component", false},
    };
    lua_State* L = host.ScriptThread();
    for (const Case& c : cases)
    {
        int top = lua_gettop(L);
        lua_getglobal(L, "hub");
        lua_getfield(L, -1, c.object);
        bool cast = qv_Game_GetObjectRef(L, -1, qv_Lua_GetTypeCode(c.type)) != nullptr;
        lua_settop(L, top);
        EXPECT_EQ(cast, c.isA) << c.object << " as " << c.type;
    }
}

// Bundles as other tools leave them: a zip after leading bytes (found by its directory
// at the end), and an archive whose last record, the types chunk, lost its padding.
TEST(GameServer, CreatesFromZipsAfterLeadingBytesAndArchivesWithCutPadding)
{
    const std::string leading = "#!/bin/sh\nexit 0\n";
    Bytes zip(leading.begin(), leading.end());
    const Bytes world = ZipWorld(kTypes);
    zip.insert(zip.end(), world.begin(), world.end());
    const Bytes types = Compile(kTypes);
    const Bytes archive =
        Tools::BundleWriter()
            .AddEntry(Id96::FromWords(0, 0, 1), Bundle::Scene, "Scenes/Lobby.scene", Bytes{1, 2, 3})
            .AddEntryHead(Id96::FromWords(0, 0, 2), Bundle::Script, "Scripts/__types.script", int32_t(types.size()),
                          int32_t(types.size()) + 16)
            .AddBytes(types)
            .Written();
    for (const Bytes& bundle : {zip, archive})
    {
        ServerLog().clear();
        ServerHost host(bundle);
        ASSERT_NE(host.Game(), nullptr);
        EXPECT_TRUE(ServerLog().empty()) << ServerLog().front();
        EXPECT_TRUE(host.Run("assert(Door ~= nil and Loot ~= nil)"));
    }
}

TEST(GameServer, CreationFailuresAreLoggedAndGiveNull)
{
    Bytes archive = ArchiveWorld();
    Bytes zip = ZipWorld();
    struct Case
    {
        const char* name;
        Bytes bundle;
        const char* logged;
    };
    const Case cases[] = {
        {"bad magic", Bytes{'Q', 'V', 'A', 'X', 0, 0, 0, 0, 0, 0, 0, 0, 0}, Server::kNeitherFormat},
        {"cut within the magic", Bytes{'Q', 'V', 'A'}, Server::kNeitherFormat},
        {"the magic alone", Bytes{'Q', 'V', 'A', 'B'}, kArchiveHeaderCut},
        {"cut inside the first record", Bytes(archive.begin(), archive.begin() + 13 + 30), kArchiveRecordCut},
        {"cut inside the last entry's data", Bytes(archive.begin(), archive.end() - 26), kArchiveRecordCut},
        {"bad manifest", ZipWriter::Bundle(R"({"a": )", {{"a/b.scene", Bytes{1}}}), "could not be created"},
        {"zip cut before its directory", Bytes(zip.begin(), zip.begin() + std::ptrdiff_t(zip.size() / 2)),
         Server::kNeitherFormat},
        {"neither format", Bytes{'n', 'o', ' ', 'b', 'u', 'n', 'd', 'l', 'e'}, Server::kNeitherFormat},
        {"types chunk raises", ArchiveWorld("error('types are broken')"), "types are broken"},
        {"declares over a native type", ArchiveWorld("OP_T('Vector3', 1)"), "cannot declare 'Vector3'"},
        {"declares the behaviour base", ArchiveWorld("OP_T('LuaBehaviour')"), "cannot declare 'LuaBehaviour'"},
        {"declares the server's type", ArchiveWorld("OP_T('GameServer')"), "cannot declare 'GameServer'"},
        {"no server yet", ArchiveWorld("local x = server.isLoading"), "error: "},
    };
    for (const Case& c : cases)
    {
        ServerLog().clear();
        EXPECT_EQ(Create(c.bundle), nullptr) << c.name;
        EXPECT_TRUE(LogContains(c.logged)) << c.name;
        EXPECT_TRUE(LogContains("could not be created")) << c.name;
    }
}

// A bundle without a World entry, one that lists nothing included, makes a server all
// the same (a world of scenes its scripts load); the host can tell before it runs one.
TEST(GameServer, HasWorldTellsWhetherTheBundleHoldsAWorldEntry)
{
    TreeWorld world;
    world.world = "return OP_G('Root', '', 0, OP_P, 0, 1, 0), {}";
    struct Case
    {
        const char* name;
        Bytes bundle;
        bool hasWorld;
    };
    const Case cases[] = {
        {"a world", world.Pack(), true},
        {"no World entry", ArchiveWorld(), false},
        {"an archive of no entries", Tools::BundleWriter().Finish(), false},
        {"a manifest of no entries", ZipWriter::Bundle("{}", {{"Scenes/Lobby.scene", Bytes{1}}}), false},
        {"a zip without a manifest", ZipWriter().Add("Scenes/Lobby.scene", Bytes{1}).Finish(), false},
    };
    for (const Case& c : cases)
    {
        ServerHost host(c.bundle);
        ASSERT_NE(host.Game(), nullptr) << c.name;
        EXPECT_EQ(qv_GameServer_HasWorld(host.Game()), c.hasWorld) << c.name;
    }
    EXPECT_FALSE(qv_GameServer_HasWorld(nullptr));
}

TEST(GameServer, NullRecordsAndNegativeLengthsGiveNullWithoutCalls)
{
    Bytes bundle = ArchiveWorld();
    QvGameServerBundle record{int32_t(bundle.size()), bundle.data()};
    QvGameServerBundle negative{-1, bundle.data()};
    QvGameServerBundle missingData{4, nullptr};
    QvGameServerCallbacks callbacks = LogCallbacks();
    ServerLog().clear();
    EXPECT_EQ(qv_Game_CreateServer(nullptr, &callbacks), nullptr);
    EXPECT_EQ(qv_Game_CreateServer(&record, nullptr), nullptr);
    EXPECT_EQ(qv_Game_CreateServer(&negative, &callbacks), nullptr);
    EXPECT_EQ(qv_Game_CreateServer(&missingData, &callbacks), nullptr);
    EXPECT_TRUE(ServerLog().empty());
}

// A world server has no members of its own to lay over the engine's types: the call does
// nothing and says nothing. A null message is a host mistake, refused with a log line.
TEST(GameServer, OverrideTypesAreNothingAndANullMessageIsRefused)
{
    ServerHost host(ArchiveWorld());
    ServerLog().clear();
    qv_Game_RegisterOverrideTypes(host.Game());
    EXPECT_TRUE(ServerLog().empty());
    qv_Game_PushMessage(host.Game(), nullptr);
    ASSERT_EQ(ServerLog().size(), 1u);
    EXPECT_TRUE(LogContains("null message buffer")) << ServerLog()[0];
    EXPECT_TRUE(host.Pop().empty());
}

// The host may reuse or free its bytes once creation returns: the world scene and its
// behaviour's script, read on the first update, come from the server's own copy.
TEST(GameServer, KeepsItsOwnCopyOfTheBundle)
{
    TreeWorld world;
    world.behaviours = {{"Greeter", "print('greeted ' .. __export0)"}};
    world.world = "local root = OP_G('Root', '', 0, OP_P, 0, 1, 0)\n"
                  "return root, {OP_B(root, 0, '{Greeter}', {'from its own copy'}, nil)}\n";
    Bytes bundle = world.Pack();
    ServerLog().clear();
    QvGame* game = Create(bundle);
    ASSERT_NE(game, nullptr);
    std::fill(bundle.begin(), bundle.end(), 0xEE);
    qv_Game_Update(game, 0.1f);
    qv_Game_Destroy(game);
    EXPECT_EQ(ServerLog(), std::vector<std::string>{"greeted from its own copy"});
}

// The server's estimate less the bundle it keeps and the game core's: its own records,
// and the scenes, prefabs and scriptable objects that no script holds (after a full
// collection, none is held).
int64_t OwnEstimate(ServerHost& host, size_t bundleSize)
{
    qv_Lua_Collect(host.Game()->MainState());
    auto* server = dynamic_cast<Server::GameServer*>(host.Game());
    EXPECT_NE(server, nullptr);
    if (server == nullptr)
        return 0;
    return int64_t(server->GetMemoryUsage()) - int64_t(bundleSize) - int64_t(server->GetBundle()->GetMemoryUsage()) -
           int64_t(server->Game::GetMemoryUsage());
}

TEST(GameServer, TheMemoryEstimateCountsScenesAndPrefabs)
{
    TreeWorld base;
    base.world = "return OP_G('Root', '', 0, OP_P, 0, 1, 0), {}";
    TreeWorld withPrefab = base;
    const std::string constant(20000, 'x');
    withPrefab.prefabs = {{"Big", "local s = '" + constant + "' return OP_G(s, '', 0, OP_P, 0, 1, 0), {}"}};
    auto measure = [](const Bytes& bundle) {
        ServerHost host(bundle);
        host.Update();
        return OwnEstimate(host, bundle.size());
    };
    int64_t none = measure(ArchiveWorld());
    int64_t bare = measure(base.Pack());
    // A scene's own estimate starts at 448 bytes, a prefab's at its bytecode. (A loaded
    // scriptable object is held by its own script, so the heap walk counts it.)
    EXPECT_GE(bare - none, 448);
    EXPECT_GE(measure(withPrefab.Pack()) - bare, int64_t(constant.size()));
}

TEST(GameServer, LogLinesCarryTheirLevelAndReachTheTraceCallback)
{
    static std::vector<std::pair<std::string, bool>> lines;
    QvGameServerCallbacks callbacks{nullptr, nullptr, [](const char* text, const char* trace) {
                                        lines.emplace_back(text, trace != nullptr);
                                    }};
    Bytes bundle = ArchiveWorld("print('declaring')");
    QvGameServerBundle record{int32_t(bundle.size()), bundle.data()};
    QvGame* game = qv_Game_CreateServer(&record, &callbacks);
    ASSERT_NE(game, nullptr);
    qv_Game_Destroy(game);
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, "declaring");
    EXPECT_TRUE(lines[0].second);
}

// The packed world again, with a scene "Scenes/Empty.scene" added, and the entry whose
// path is emptyPath written without its data.
Bytes WithEmptyEntry(const Bytes& packed, const std::string& emptyPath)
{
    OpenedBundle opened = OpenedBundle::Of<ArchiveBundle>(packed);
    Tools::BundleWriter writer;
    for (const auto& entry : opened->Entries())
        writer.AddEntry(entry->id, entry->kind, entry->path,
                        entry->path == emptyPath ? Bytes{} : opened->ReadEntryData(entry));
    const std::string scene = "Scenes/Empty.scene";
    writer.AddEntry(Id96::FromWords(0x51, 2, 0), Bundle::Scene, scene,
                    scene == emptyPath ? Bytes{} : Compile("return OP_G('Extra', '', 0, OP_P, 0, 1, 0), {}"));
    return writer.Finish();
}

// An entry of any kind without bytes fails to load with a logged error, like an entry
// whose bytes do not load; the server goes on with the rest of its world.
TEST(GameServer, EntriesWithoutBytesFailToLoadWithALoggedError)
{
    TreeWorld world;
    world.behaviours = {{"Tracer", "print('tracer ran')"}, {"Spawner", OnFirstUpdate(R"(
print('spawned', tostring((pcall(Object.Instantiate, __export0))))
print('scene', tostring((pcall(server.LoadSceneAdditive, 'Empty'))))
)")}};
    world.scriptables = {{"Thing", "print('thing ran')"}};
    world.prefabs = {{"Crate", "return OP_G('Crate', '', 0, OP_P, OP_NID(), 1, 0), {}"}};
    world.assets = {{"Stuff", "return OP_LSO('{Thing}', nil, 4)"}};
    world.world = "local root = OP_G('Root', '', 0, OP_P, 0, 1, 0)\n"
                  "return root, {OP_B(root, 0, '{Tracer}', nil, nil), OP_B(root, 0, '{Spawner}', {OP_AS('{Crate}')}, nil)}\n";
    const Bytes packed = world.Pack();

    struct Case
    {
        std::string path;
        std::vector<std::string> logged; // besides the path's own error
    };
    const Case cases[] = {
        {"", {"thing ran", "tracer ran", "spawned true", "scene true"}},
        {"Worlds/Main.world", {"thing ran", "failed to instantiate prefab 'Worlds/Main.world'"}},
        {"Scenes/Empty.scene", {"spawned true", "failed to instantiate prefab 'Scenes/Empty.scene'"}},
        {"Scripts/Tracer.lua", {"thing ran", "spawned true", "scene true"}},
        {"Scripts/Thing.lua", {"tracer ran", "spawned true", "scene true"}},
        {"Prefabs/Crate.prefab", {"spawned false", "scene true"}},
        {"Assets/Stuff.asset", {"failed to instantiate ScriptableObject Assets/Stuff.asset", "scene true"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        ServerLog().clear();
        ServerHost host(WithEmptyEntry(packed, c.path));
        ASSERT_NE(host.Game(), nullptr);
        host.Update();
        host.Update();
        for (const std::string& line : c.logged)
            EXPECT_TRUE(LogContains(line)) << line;
        std::string refused = Lua::kNoByteCode;
        refused.replace(refused.find("%s"), 2, c.path);
        EXPECT_EQ(LogContains(refused), !c.path.empty());
        EXPECT_EQ(LogContains("error: "), !c.path.empty());
    }
}

} // namespace
} // namespace Quorvale::Test
