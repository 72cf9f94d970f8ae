// Creating a world server through the exports from real bundles of both formats, the
// bundle's type declarations, and every way creation fails.
#include "tests/server/ServerHost.h"
#include "tests/server/TreeWorld.h"
#include "server/GameServer.h"
#include "tools/worldpack/BundleWriter.h"
#include "tests/support/ZipWriter.h"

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

TEST(GameServer, DeclaredTypesTakeTheirBases)
{
    ServerHost host(ArchiveWorld(kTypes));
    ASSERT_NE(host.Game(), nullptr);
    EXPECT_TRUE(host.Run(R"(
        assert(Door ~= nil and Loot ~= nil)
    )"));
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
        {"bad magic", Bytes{'Q', 'V', 'A', 'X', 0, 0, 0, 0, 0, 0, 0, 0, 0}, "could not be created"},
        {"cut within the magic", Bytes{'Q', 'V', 'A'}, "could not be created"},
        {"bad manifest", ZipWriter::Bundle(R"({"a": )", {{"a/b.scene", Bytes{1}}}), "could not be created"},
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

// The host may free its bytes once creation returns: the server reads its own copy.
TEST(GameServer, KeepsItsOwnCopyOfTheBundle)
{
    Bytes bundle = ArchiveWorld(kTypes);
    QvGame* game = Create(bundle);
    ASSERT_NE(game, nullptr);
    std::fill(bundle.begin(), bundle.end(), 0);
    qv_Game_Update(game, 0.1f);
    qv_Game_Destroy(game);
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

} // namespace
} // namespace Quorvale::Test
