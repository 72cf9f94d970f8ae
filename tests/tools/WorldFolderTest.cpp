// Reading world folders: the sample world packs into a bundle whose every id reference
// resolves and whose classes a world server declares; manifests that are wrong, files
// outside the folder and sources that do not compile are refused with their reason.
#include "tests/server/OpenedBundle.h"
#include "tests/server/ServerHost.h"
#include "tools/worldpack/WorldFolder.h"

#include <quorvale/quorvale.h>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace Quorvale::Test {
namespace {

namespace fs = std::filesystem;

// A fresh folder under the temporary directory, removed with the fixture.
class WorldFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() / ("qv-world-folder-" + std::to_string(::getpid()));
        fs::remove_all(root);
        folder = root / "world";
        fs::create_directories(folder / "scripts");
    }

    void TearDown() override { fs::remove_all(root); }

    void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

    // A manifest with one Script asset whose other fields are given.
    void WriteManifestWithAsset(const std::string& asset, const std::string& rest = "")
    {
        Write(folder / Tools::kWorldManifest, R"({"assets": [)" + asset + "]" + rest + "}");
    }

    std::string Error() { return Tools::LoadWorldFolder(folder).error; }

    fs::path root;
    fs::path folder;
};

// An asset entry naming file, with a valid kind, id and path.
std::string Asset(const std::string& file, const std::string& id = "0000000000000000000000b1")
{
    return R"({"file": ")" + file + R"(", "kind": "Script", "id": ")" + id + R"(", "path": "Scripts/Door.script"})";
}

// The World asset of Hall.world.luau, which a world needs besides its scripts, and the
// class of the Door script.
const std::string kHall =
    R"({"file": "Hall.world.luau", "kind": "World", "id": "0000000000000000000000a1", "path": "Worlds/Hall.world"})";
const std::string kDoorClass = R"(, "classes": [{"name": "Door"}])";

TEST(SampleWorld, PacksWithEveryReferenceResolved)
{
    Tools::WorldFolder sample = Tools::LoadWorldFolder(QV_SAMPLE_WORLD);
    ASSERT_EQ(sample.error, "");
    ASSERT_FALSE(sample.world.assets.empty());
    EXPECT_EQ(sample.world.assets.front().kind, Tools::AssetKind::World);
    Tools::PackResult packed = Tools::Pack(sample.world);
    ASSERT_EQ(packed.error, "");

    OpenedBundle bundle = OpenedBundle::Of(packed.bytes);
    std::set<std::string> classes;
    for (const Tools::ScriptClass& type : sample.world.classes)
        classes.insert(type.name);
    // Chunks name scripts and assets by their id text, read as the server reads it; each
    // one must name an entry, and a script entry must be a declared class.
    const std::regex idText("\"([0-9a-fA-F]{24})\"");
    for (const Tools::WorldAsset& asset : sample.world.assets)
    {
        for (std::sregex_iterator it(asset.source.begin(), asset.source.end(), idText), end; it != end; ++it)
        {
            std::string hex = (*it)[1];
            std::shared_ptr<Bundle::Entry> entry = bundle->FindEntryById(Id96::FromHex(hex.c_str()));
            ASSERT_NE(entry, nullptr) << asset.path << " names " << hex;
            if (entry->kind == Bundle::Script)
            {
                EXPECT_TRUE(classes.count(entry->name)) << entry->path;
            }
        }
    }

    ServerLog().clear();
    ServerHost host(packed.bytes);
    ASSERT_NE(host.Game(), nullptr);
    EXPECT_TRUE(host.Run("assert(Mover ~= nil and Relay ~= nil and Director ~= nil and MoverSettings ~= nil)"));
}

TEST_F(WorldFolderTest, ManifestErrorsNameTheirPlace)
{
    Write(folder / "scripts/Door.luau", "print('door')");
    const std::string good = Asset("scripts/Door.luau");
    struct Case
    {
        const char* name;
        std::string manifest; // empty: no manifest at all
        std::string expected;
    };
    const Case cases[] = {
        {"no manifest", "", std::string("world.json: ") + Tools::kCannotRead},
        {"not JSON", R"({"assets": [)", std::string("world.json: ") + Tools::kNotJson},
        {"no asset list", R"({"classes": []})", Tools::kNoAssetList},
        {"assets not an array", R"({"assets": {}})", Tools::kNoAssetList},
        {"asset not an object", R"({"assets": [3]})", std::string("assets[0]: ") + Tools::kNotAnObject},
        // Parsed and freed without recursion, and never copied or written.
        {"asset nested 100000 deep", "{\"assets\": [" + std::string(100000, '[') + std::string(100000, ']') + "]}",
         std::string("assets[0]: ") + Tools::kNotAnObject},
        {"missing file",
         R"({"assets": [{"kind": "Script", "id": "0000000000000000000000b1", "path": "a"}]})",
         std::string(Tools::kMissingText) + "\"file\""},
        {"path not a string",
         R"({"assets": [{"file": "scripts/Door.luau", "kind": "Script", "id": "0000000000000000000000b1", "path": 7}]})",
         std::string(Tools::kMissingText) + "\"path\""},
        {"unknown kind",
         R"({"assets": [{"file": "scripts/Door.luau", "kind": "Sound", "id": "0000000000000000000000b1", "path": "a"}]})",
         std::string(Tools::kUnknownKind) + "Sound"},
        {"short id", "{\"assets\": [" + Asset("scripts/Door.luau", "00000000000000000000b1") + "]}", Tools::kBadId},
        {"long id", "{\"assets\": [" + Asset("scripts/Door.luau", "00000000000000000000000b11") + "]}", Tools::kBadId},
        {"not hex", "{\"assets\": [" + Asset("scripts/Door.luau", "0000000000000000000000g1") + "]}", Tools::kBadId},
        {"zero id", "{\"assets\": [" + Asset("scripts/Door.luau", "000000000000000000000000") + "]}", Tools::kBadId},
        {"repeated id", "{\"assets\": [" + good + ", " + good + "]}", std::string("assets[1]: ") + Tools::kRepeatedId},
        {"empty archive path",
         R"({"assets": [{"file": "scripts/Door.luau", "kind": "Script", "id": "0000000000000000000000b1", "path": ""}]})",
         Tools::kBadArchivePath},
        {"missing source",
         "{\"assets\": [" + Asset("scripts/Gone.luau") + "]}",
         std::string("scripts/Gone.luau: ") + Tools::kCannotRead},
        {"a folder as source", "{\"assets\": [" + Asset("scripts") + "]}", std::string("scripts: ") + Tools::kIsAFolder},
        {"classes not an array", "{\"assets\": [" + good + "], \"classes\": {}}", Tools::kBadClassList},
        {"class without a name",
         "{\"assets\": [], \"classes\": [{\"scriptable\": true}]}",
         std::string("classes[0]: ") + Tools::kMissingText + "\"name\""},
        {"empty class name", "{\"assets\": [], \"classes\": [{\"name\": \"\"}]}", Tools::kBadClassName},
        {"scriptable not a flag",
         "{\"assets\": [], \"classes\": [{\"name\": \"A\", \"scriptable\": 1}]}",
         Tools::kBadScriptableFlag},
    };
    for (const Case& c : cases)
    {
        fs::remove(folder / Tools::kWorldManifest);
        if (!c.manifest.empty())
            Write(folder / Tools::kWorldManifest, c.manifest);
        std::string error = Error();
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.name << ": " << error;
    }
}

// An unknown key anywhere is a mistake: a misspelt key would otherwise drop what it
// declares without a word. The nearest known key is named only when it is close.
TEST_F(WorldFolderTest, UnknownKeysAreRefusedWithTheNearestKnownKey)
{
    Write(folder / "Hall.world.luau", "return nil");
    Write(folder / "scripts/Door.luau", "print('door')");
    Write(folder / "Bell.luau", "print('bell')");
    struct Case
    {
        const char* name;
        std::string manifest; // after the world's own assets and classes
        std::string expected;
    };
    const std::string door = R"({"file": "scripts/Door.luau", "kind": "Script", "id": "0000000000000000000000b1", )";
    const Case cases[] = {
        {"top level", R"(, "scenaro": {})", R"(world.json: unknown key "scenaro" (did you mean "scenario"?))"},
        {"asset, swapped letters", ", \"assets\": [" + kHall + ", " + door + R"("ptah": "Scripts/Door.script", "path": "Scripts/Door.script"}])",
         R"(world.json: assets[1]: unknown key "ptah" (did you mean "path"?))"},
        {"class, in another case", R"(, "classes": [{"name": "Door", "Scriptable": true}])",
         R"(world.json: classes[0]: unknown key "Scriptable" (did you mean "scriptable"?))"},
        {"client script", R"(, "clientScripts": [{"file": "Bell.luau", "scene": "Hall.world.luau", "networkId": 2}])",
         R"(world.json: clientScripts[0]: unknown key "networkId")"},
        {"scenario", R"(, "scenario": {"purchase": []})",
         R"(world.json: scenario: unknown key "purchase" (did you mean "purchases"?))"},
        {"player", R"(, "scenario": {"players": [{}, {"join": 3}]})",
         R"(world.json: scenario.players[1]: unknown key "join" (did you mean "joins"?))"},
        {"pet", R"(, "scenario": {"players": [{"pet": {"skeleton": "cat", "id": "tom", "name": "Tom", "colour": "red"}}]})",
         R"(world.json: scenario.players[0].pet: unknown key "colour")"},
        {"chat line", R"(, "scenario": {"chat": [{"frame": 1, "player": 1, "channel": "A", "text": "hi", "to": 2}]})",
         R"(world.json: scenario.chat[0]: unknown key "to")"},
        {"whisper", R"(, "scenario": {"whispers": [{"frame": 1, "player": 1, "to": 2, "txt": "psst"}]})",
         "world.json: scenario.whispers[0]: unknown key \"txt\" (did you mean \"text\"?)\n"
         "world.json: scenario.whispers[0]: needs the text field \"text\""},
        {"purchase", R"(, "scenario": {"purchases": [{"frame": 1, "player": 1, "product": "p", "price": 3}]})",
         R"(world.json: scenario.purchases[0]: unknown key "price")"},
    };
    for (const Case& c : cases)
    {
        std::string manifest = c.manifest.rfind(", \"assets\"", 0) == 0
                                   ? "{" + c.manifest.substr(2) + kDoorClass + "}"
                                   : "{\"assets\": [" + kHall + "]" + c.manifest + "}";
        Write(folder / Tools::kWorldManifest, manifest);
        EXPECT_EQ(Error(), c.expected) << c.name;
    }
}

// One run names every mistake of the manifest and the scenario, each once: a failed entry
// is left out without making the checks that rest on it fail too.
TEST_F(WorldFolderTest, EveryMistakeIsReportedInOneRun)
{
    Write(folder / "Hall.world.luau", "return nil");
    Write(folder / "scripts/Door.luau", "print('door')");
    Write(folder / Tools::kWorldManifest, "{\"assets\": [" + kHall + ", " + Asset("scripts/Door.luau", "xyz") + R"(],
        "classes": [{"name": "Do\nor"}],
        "colour": 1,
        "scenario": {"frames": 2.5, "players": [{"joins": 3, "leaves": 2}, {}],
                     "chat": [{"frame": 0, "player": 2, "channel": "A", "text": "hi"},
                              {"frame": 5, "player": 1, "channel": "A", "text": "hi"}]}})");
    EXPECT_EQ(Error(), std::string("world.json: unknown key \"colour\"\n"
                                   "world.json: assets[1]: ") +
                           Tools::kBadId + "\nworld.json: classes[0]: " + Tools::kBadClassCharacter +
                           "\nworld.json: scenario: " + Tools::kBadFrameCount +
                           "\nworld.json: scenario.players[0]: " + Tools::kBadLeaveFrame +
                           "\nworld.json: scenario.chat[0]: " + Tools::kBadFrame);

    // What was read stays, for the packer to report the sources' errors in the same run.
    Write(folder / "Hall.world.luau", "if then");
    Tools::WorldFolder read = Tools::LoadWorldFolder(folder);
    EXPECT_NE(read.error, "");
    ASSERT_EQ(read.world.assets.size(), 1u);
    EXPECT_EQ(Tools::Pack(read.world).error.rfind("Hall.world.luau:1: ", 0), 0u);
}

// Whole numbers may be written with a fraction of zero or an exponent; only a number
// with a fraction is refused.
TEST_F(WorldFolderTest, WholeNumbersMayBeWrittenAsReals)
{
    Write(folder / "Hall.world.luau", "return nil");
    Write(folder / "Bell.luau", "print('bell')");
    Write(folder / Tools::kWorldManifest, "{\"assets\": [" + kHall + R"(],
        "clientScripts": [{"file": "Bell.luau", "scene": "Hall.world.luau", "networkIdInScene": 2.0}],
        "scenario": {"frames": 9e2, "players": [{"joins": 5.0, "leaves": 600.000}],
                     "purchases": [{"frame": 1.0e1, "player": 1.0, "product": "p"}]}})");
    Tools::WorldFolder read = Tools::LoadWorldFolder(folder);
    ASSERT_EQ(read.error, "");
    EXPECT_EQ(read.world.clientScripts[0].networkIdInScene, std::optional<uint32_t>(2));
    EXPECT_EQ(read.scenario.frames, 900);
    EXPECT_EQ(read.scenario.players[0].joins, 5);
    EXPECT_EQ(read.scenario.players[0].leaves, std::optional<int>(600));
    EXPECT_EQ(read.scenario.purchases[0].frame, 10);
    EXPECT_EQ(read.scenario.purchases[0].player, 1u);

    Write(folder / Tools::kWorldManifest, "{\"assets\": [" + kHall + R"(], "scenario": {"players": [{"joins": 5.5}]}})");
    EXPECT_EQ(Error(), std::string("world.json: scenario.players[0]: ") + Tools::kBadJoinFrame);
}

// A class name lands in the types chunk as a string literal and must also be a Script's
// stem: one that no stem can hold is refused at its place, and any other, quotes and
// backslashes included, is declared as written.
TEST_F(WorldFolderTest, ClassNamesAreRefusedAtTheirPlaceOrDeclaredAsWritten)
{
    Write(folder / "Hall.world.luau", "return nil");
    for (const char* name : {R"(A\nB)", R"(A\tB)", R"(A\u007fB)", "A/B", R"(A\\B)", "C:B"})
    {
        Write(folder / Tools::kWorldManifest, "{\"assets\": [" + kHall + R"(], "classes": [{"name": "Ok"}, {"name": ")" +
                                                  name + "\"}]}");
        EXPECT_EQ(Error(), std::string("world.json: classes[1]: ") + Tools::kBadClassCharacter) << name;
    }

    Tools::World world;
    world.assets.push_back({Id96::FromHex("0000000000000000000000a1"), Tools::AssetKind::World, "Worlds/Hall.world",
                            "return nil"});
    // A world built in code is not read from a folder: even a newline is held.
    const std::string names[] = {"Don't \"quote\"", "back\\slash", "new\nline", "tab\tand\\0x"};
    for (const std::string& name : names)
        world.classes.push_back({name, false});
    Tools::PackResult packed = Tools::Pack(world);
    ASSERT_EQ(packed.error, "");
    ServerHost host(packed.bytes);
    ASSERT_NE(host.Game(), nullptr);
    EXPECT_TRUE(host.Run(R"(assert(_G["Don't \"quote\""] ~= nil and _G["back\\slash"] ~= nil)
                            assert(_G["new\nline"] ~= nil and _G["tab\tand\\0x"] ~= nil))"));
}

TEST_F(WorldFolderTest, ReadsAssetsAndClassesInManifestOrder)
{
    Write(folder / "scripts/Door.luau", "print('door')");
    Write(folder / "Hall.world.luau", "return nil");
    WriteManifestWithAsset(R"({"file": "Hall.world.luau", "kind": "World", "id": "00000001000000020000000A",
                               "path": "Worlds/Hall.world"}, )" +
                               Asset("./scripts/Door.luau"),
                           R"(, "classes": [{"name": "Door"}, {"name": "Key", "scriptable": true}])");
    Tools::WorldFolder read = Tools::LoadWorldFolder(folder);
    ASSERT_EQ(read.error, "");
    ASSERT_EQ(read.world.assets.size(), 2u);
    EXPECT_EQ(read.world.assets[0].kind, Tools::AssetKind::World);
    // The words as the server reads the same text.
    EXPECT_EQ(read.world.assets[0].id, Id96::FromHex("00000001000000020000000A"));
    EXPECT_EQ(read.world.assets[0].source, "return nil");
    EXPECT_EQ(read.world.assets[1].path, "Scripts/Door.script");
    EXPECT_EQ(read.world.assets[1].file, "./scripts/Door.luau");
    ASSERT_EQ(read.world.classes.size(), 2u);
    EXPECT_FALSE(read.world.classes[0].scriptable);
    EXPECT_EQ(read.world.classes[1].name, "Key");
    EXPECT_TRUE(read.world.classes[1].scriptable);
}

// Every file named here exists, so a refusal is the folder rule's, not a missing file.
TEST_F(WorldFolderTest, FilesOutsideTheFolderAreRefused)
{
    Write(root / "outside.luau", "print('outside')");
    Write(folder / "scripts/Door.luau", "print('door')");
    fs::create_symlink(root / "outside.luau", folder / "scripts/Link.luau");
    fs::create_directory_symlink(root, folder / "up");
    const std::string files[] = {
        "../outside.luau",
        "scripts/../../outside.luau",
        (root / "outside.luau").string(),
        "scripts/Link.luau",
        "up/outside.luau",
    };
    for (const std::string& file : files)
    {
        WriteManifestWithAsset(Asset(file));
        std::string error = Error();
        EXPECT_NE(error.find(Tools::kFileOutside), std::string::npos) << file << ": " << error;
    }
    Write(folder / "Hall.world.luau", "return nil");
    WriteManifestWithAsset(kHall + ", " + Asset("scripts/Door.luau"), kDoorClass);
    EXPECT_EQ(Error(), "");
}

// Every source that does not compile is named by its file and the line of its error.
TEST_F(WorldFolderTest, SourcesThatCannotBePackedAreReported)
{
    Write(folder / "Hall.world.luau", "local hall = OP_G(\n");
    Write(folder / "scripts/Door.luau", "-- the door\n\nif open print('open') end\n");
    WriteManifestWithAsset(kHall + ", " + Asset("scripts/Door.luau"), kDoorClass);
    Tools::WorldFolder read = Tools::LoadWorldFolder(folder);
    ASSERT_EQ(read.error, "");
    Tools::PackResult packed = Tools::Pack(read.world);
    EXPECT_TRUE(packed.bytes.empty());
    EXPECT_EQ(packed.error, "Hall.world.luau:2: Expected identifier when parsing expression, got <eof>\n"
                            "scripts/Door.luau:3: Expected 'then' when parsing if statement, got 'print'");

    // A world built in code, with no files, is named by its archive paths.
    for (Tools::WorldAsset& asset : read.world.assets)
        asset.file.clear();
    EXPECT_EQ(Tools::Pack(read.world).error.rfind("Worlds/Hall.world:2: ", 0), 0u);

    // The compiler takes text up to its first zero byte; the rest would be lost unseen.
    Write(folder / "scripts/Door.luau", std::string("print('a')\0print('b')", 21));
    std::string error = Error();
    EXPECT_NE(error.find(std::string("scripts/Door.luau: ") + Tools::kZeroByteInSource), std::string::npos) << error;
}

std::string Repeated(const std::string& text, int times)
{
    std::string repeated;
    for (int i = 0; i < times; ++i)
        repeated += text;
    return repeated;
}

// A world scene and a script, and the client scripts given after them.
std::string WorldWithClientScripts(const std::string& clientScripts)
{
    return R"({"assets": [)" + kHall + ", " + Asset("scripts/Door.luau") + "]" + kDoorClass +
           R"(, "clientScripts": )" + clientScripts + "}";
}

// A hall whose chunk takes four network ids: its game object and transform, a Door
// behaviour, and a lamp's game object.
const std::string kHallChunk = R"(local hall = OP_G("Hall", "Untagged", 0, OP_P, OP_NID(), 1, OP_NID())
local door = OP_B(hall, OP_NID(), "0000000000000000000000b1", { Vector3.new(0, 1, 0), OP_AS("0000000000000000000000b1") }, nil, 1)
OP_G("Lamp", "Untagged", 0, hall, OP_NID(), 1, 0)
return hall, { door })";

TEST_F(WorldFolderTest, ClientScriptsAreCompiledBesideTheBundle)
{
    Write(folder / "Hall.world.luau", kHallChunk);
    Write(folder / "scripts/Door.luau", "print('door')");
    fs::create_directories(folder / "client");
    Write(folder / "client/Bell.luau", "print('bell')");
    Write(folder / "client/Lamp.luau", "print('lamp')");
    Write(folder / Tools::kWorldManifest, WorldWithClientScripts(R"([
        {"file": "client/Bell.luau", "scene": "Hall.world.luau", "networkIdInScene": 3},
        {"file": "client/Lamp.luau", "scene": "Hall.world.luau"}])"));
    Tools::WorldFolder read = Tools::LoadWorldFolder(folder);
    ASSERT_EQ(read.error, "");
    Tools::PackResult packed = Tools::Pack(read.world);
    ASSERT_EQ(packed.error, "");
    ASSERT_EQ(packed.clientScripts.size(), 2u);
    const Tools::CompiledClientScript& bell = packed.clientScripts[0];
    EXPECT_EQ(bell.file, "client/Bell.luau");
    EXPECT_EQ(bell.scene, Id96::FromHex("0000000000000000000000a1"));
    EXPECT_EQ(bell.networkIdInScene, std::optional<uint32_t>(3));
    EXPECT_EQ(bell.code, Compile("print('bell')"));
    EXPECT_EQ(packed.clientScripts[1].networkIdInScene, std::nullopt);

    // The bundle the server gets is the one the world makes without them.
    read.world.clientScripts.clear();
    EXPECT_EQ(Tools::Pack(read.world).bytes, packed.bytes);
}

TEST_F(WorldFolderTest, ClientScriptErrorsNameTheScriptOrItsScene)
{
    Write(folder / "Hall.world.luau", "return nil");
    Write(folder / "scripts/Door.luau", "print('door')");
    Write(folder / "Bell.luau", "print('bell')");
    Write(root / "outside.luau", "print('outside')");
    struct Case
    {
        const char* name;
        std::string clientScripts;
        std::string expected;
    };
    const Case cases[] = {
        {"not an array", "{}", std::string("world.json: clientScripts: ") + Tools::kBadClientScriptList},
        {"entry not an object", "[3]", std::string("clientScripts[0]: ") + Tools::kNotAnObject},
        {"no scene", R"([{"file": "Bell.luau"}])", std::string(Tools::kMissingText) + "\"scene\""},
        {"unknown scene",
         R"([{"file": "Bell.luau", "scene": "Yard.scene.luau"}])",
         std::string("clientScripts[0]: ") + Tools::kUnknownScene + "Yard.scene.luau"},
        {"a script is no scene",
         R"([{"file": "Bell.luau", "scene": "scripts/Door.luau"}])",
         std::string(Tools::kUnknownScene) + "scripts/Door.luau"},
        {"negative offset",
         R"([{"file": "Bell.luau", "scene": "Hall.world.luau", "networkIdInScene": -1}])",
         Tools::kBadNetworkIdInScene},
        {"fractional offset",
         R"([{"file": "Bell.luau", "scene": "Hall.world.luau", "networkIdInScene": 1.5}])",
         Tools::kBadNetworkIdInScene},
        {"offset as text",
         R"([{"file": "Bell.luau", "scene": "Hall.world.luau", "networkIdInScene": "3"}])",
         Tools::kBadNetworkIdInScene},
        // The world scene's first id is 129: 129 + 1073741695 is player 1's.
        {"offset reaching the players' ids",
         R"([{"file": "Bell.luau", "scene": "Hall.world.luau", "networkIdInScene": 1073741695}])",
         Tools::kBadNetworkIdInScene},
        {"file outside",
         R"([{"file": "../outside.luau", "scene": "Hall.world.luau"}])",
         std::string("clientScripts[0]: ") + Tools::kFileOutside},
        {"missing source",
         R"([{"file": "Gone.luau", "scene": "Hall.world.luau"}])",
         std::string("Gone.luau: ") + Tools::kCannotRead},
    };
    for (const Case& c : cases)
    {
        Write(folder / Tools::kWorldManifest, WorldWithClientScripts(c.clientScripts));
        std::string error = Error();
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.name << ": " << error;
    }

    Write(folder / "Bell.luau", "function self:Start(");
    Write(folder / Tools::kWorldManifest,
          WorldWithClientScripts(R"([{"file": "Bell.luau", "scene": "Hall.world.luau", "networkIdInScene": 1073741694}])"));
    Tools::WorldFolder read = Tools::LoadWorldFolder(folder);
    ASSERT_EQ(read.error, "");
    Tools::PackResult packed = Tools::Pack(read.world);
    EXPECT_TRUE(packed.bytes.empty());
    EXPECT_TRUE(packed.clientScripts.empty());
    EXPECT_EQ(packed.error.rfind("Bell.luau:1: ", 0), 0u) << packed.error;
}

// The packer runs a scene's chunk with recording stand-ins: a client script learns what
// the server makes under its id, and an offset past the ids the chunk takes is refused.
TEST(ClientScriptCounterparts, AreWhatTheSceneMakesUnderTheirId)
{
    Tools::World world;
    world.assets.push_back({Id96::FromHex("0000000000000000000000a1"), Tools::AssetKind::World, "Worlds/Yard.world",
                            R"(local yard = OP_G("Yard", "Untagged", 0, OP_P, OP_NID(), 1, OP_NID())
                               OP_NID()
                               local keeper = OP_B(yard, OP_NID(), "0000000000000000000000b1", { Vector3.new(1, 2, 3) * 2 }, nil, 1)
                               OP_C(yard, OP_NID())
                               for i = 1, 2 do OP_A(OP_G("Post" .. i, "Untagged", 0, yard, 0, 1, 0), OP_NID()) end
                               return yard, { keeper })"});
    // A chunk that needs what only a server gives: nothing is known of it.
    world.assets.push_back({Id96::FromHex("0000000000000000000000a2"), Tools::AssetKind::Scene, "Scenes/Odd.scene",
                            "local layer = math.floor(OP_P.layer)\nreturn OP_G('Odd', 'Untagged', layer, OP_P, OP_NID(), 1, 0), {}"});
    world.assets.push_back({Id96::FromHex("0000000000000000000000b1"), Tools::AssetKind::Script, "Scripts/Door.script", ""});
    world.classes.push_back({"Door", false});
    const struct
    {
        uint32_t offset;
        const char* holder;
    } cases[] = {
        {0, "the game object \"Yard\""},
        {1, "the transform of \"Yard\""},
        {2, "nothing (an id the chunk takes and gives to no object)"},
        {3, "a behaviour of \"Yard\""},
        {4, "the character of \"Yard\""},
        {6, "the anchor of \"Post2\""},
    };
    for (const auto& c : cases)
        world.clientScripts.push_back({"client/" + std::to_string(c.offset) + ".luau", world.assets[0].id, c.offset, ""});
    world.clientScripts.push_back({"client/odd.luau", world.assets[1].id, 100, ""});
    world.clientScripts.push_back({"client/plain.luau", world.assets[0].id, std::nullopt, ""});

    Tools::PackResult packed = Tools::Pack(world);
    ASSERT_EQ(packed.error, "");
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        ASSERT_TRUE(packed.clientScripts[i].counterpart) << cases[i].offset;
        EXPECT_EQ(packed.clientScripts[i].counterpart->Describe(), cases[i].holder);
    }
    EXPECT_FALSE(packed.clientScripts[std::size(cases)].counterpart);
    EXPECT_FALSE(packed.clientScripts[std::size(cases) + 1].counterpart);

    world.clientScripts.push_back({"client/past.luau", world.assets[0].id, 7, ""});
    EXPECT_EQ(Tools::Pack(world).error, std::string("client/past.luau: its \"networkIdInScene\" 7") +
                                            Tools::kPastTheScene + "7 network ids Worlds/Yard.world takes");
}

// Two client scripts of one scene under one network id: either would stand for the other.
TEST_F(WorldFolderTest, ClientScriptsOfOneSceneNeverShareANetworkId)
{
    Write(folder / "Hall.world.luau", "return nil");
    Write(folder / "Yard.scene.luau", "return nil");
    Write(folder / "scripts/Door.luau", "print('door')");
    Write(folder / "Bell.luau", "print('bell')");
    Write(folder / "Lamp.luau", "print('lamp')");
    auto manifest = [&](const std::string& more) {
        return R"({"assets": [)" + kHall +
               R"(, {"file": "Yard.scene.luau", "kind": "Scene", "id": "0000000000000000000000a2",
                     "path": "Scenes/Yard.scene"}, )" +
               Asset("scripts/Door.luau") + "]" + kDoorClass + R"(, "clientScripts": [
                   {"file": "Bell.luau", "scene": "Hall.world.luau", "networkIdInScene": 2},
                   {"file": "Lamp.luau", "scene": "Yard.scene.luau", "networkIdInScene": 2},
                   {"file": "Lamp.luau", "scene": "Hall.world.luau"},
                   {"file": "Bell.luau", "scene": "Hall.world.luau"})" +
               more + "]}";
    };
    // Other scenes, and scripts that are not networked, share nothing.
    Write(folder / Tools::kWorldManifest, manifest(""));
    EXPECT_EQ(Error(), "");

    // Each script at a place taken is named with the first there, by its place in the
    // manifest, whatever failed before it; a script refused holds no place.
    const std::string shares = std::string(": ") + Tools::kSharedNetworkIdInScene;
    const struct
    {
        const char* name;
        std::string more;
        std::string error;
    } cases[] = {
        {"two", R"(, {"file": "Lamp.luau", "scene": "Hall.world.luau", "networkIdInScene": 2})",
         "world.json: clientScripts[4]" + shares + "clientScripts[0]"},
        {"three",
         R"(, {"file": "Lamp.luau", "scene": "Hall.world.luau", "networkIdInScene": 2},
              {"file": "Bell.luau", "scene": "Hall.world.luau", "networkIdInScene": 2})",
         "world.json: clientScripts[4]" + shares + "clientScripts[0]\nworld.json: clientScripts[5]" + shares +
             "clientScripts[0]"},
        {"two pairs, interleaved",
         R"(, {"file": "Lamp.luau", "scene": "Yard.scene.luau", "networkIdInScene": 2},
              {"file": "Lamp.luau", "scene": "Hall.world.luau", "networkIdInScene": 3},
              {"file": "Bell.luau", "scene": "Hall.world.luau", "networkIdInScene": 2},
              {"file": "Bell.luau", "scene": "Hall.world.luau", "networkIdInScene": 3})",
         "world.json: clientScripts[4]" + shares + "clientScripts[1]\nworld.json: clientScripts[6]" + shares +
             "clientScripts[0]\nworld.json: clientScripts[7]" + shares + "clientScripts[5]"},
        {"after an entry that failed",
         R"(, {"file": "Lamp.luau", "scene": "Nowhere.luau", "networkIdInScene": 5},
              {"file": "Lamp.luau", "scene": "Hall.world.luau", "networkIdInScene": 5},
              {"file": "Bell.luau", "scene": "Hall.world.luau", "networkIdInScene": 5})",
         std::string("world.json: clientScripts[4]: ") + Tools::kUnknownScene +
             "Nowhere.luau\nworld.json: clientScripts[6]" + shares + "clientScripts[5]"},
        {"after a script refused at its place",
         R"(, {"file": "Gone.luau", "scene": "Hall.world.luau", "networkIdInScene": 6},
              {"file": "Bell.luau", "scene": "Hall.world.luau", "networkIdInScene": 6})",
         std::string("Gone.luau: ") + Tools::kCannotRead},
    };
    for (const auto& c : cases)
    {
        Write(folder / Tools::kWorldManifest, manifest(c.more));
        EXPECT_EQ(Error(), c.error) << c.name;
    }
}

// Checking the places of a world's client scripts costs in proportion to their number:
// eight times the scripts take about eight times as long, measured side by side. Every
// script has a place of its own, in a scene that takes an id for each.
TEST_F(WorldFolderTest, ClientScriptPlacesAreCheckedInTimeInProportionToTheirNumber)
{
    Write(folder / "Bell.luau", "");
    auto packTime = [&](size_t scripts) {
        Write(folder / "Hall.world.luau", "local hall = OP_G('Hall', 'Untagged', 0, OP_P, OP_NID(), 1, OP_NID())\n"
                                          "for i = 1, " + std::to_string(scripts) + " do OP_NID() end\n"
                                          "return hall, {}");
        std::string manifest = R"({"assets": [)" + kHall + R"(], "clientScripts": [)";
        for (size_t i = 0; i < scripts; ++i)
            manifest += std::string(i == 0 ? "" : ",") + R"({"file": "Bell.luau", "scene": "Hall.world.luau", )" +
                        R"("networkIdInScene": )" + std::to_string(i) + "}";
        Write(folder / Tools::kWorldManifest, manifest + "]}");
        auto start = std::chrono::steady_clock::now();
        Tools::WorldFolder read = Tools::LoadWorldFolder(folder);
        Tools::PackResult packed = Tools::Pack(read.world);
        std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(read.error + packed.error, "") << scripts;
        EXPECT_EQ(packed.clientScripts.size(), scripts);
        return spent.count();
    };
    // The smaller run's best of three, so that a busy machine does not make it look cheap.
    double few = std::min({packTime(10000), packTime(10000), packTime(10000)});
    double many = packTime(80000);
    // Pairwise, the larger run took over a hundred times the smaller's; a loaded machine
    // may slow either run by a few times, and a fixed allowance covers a short smaller run.
    EXPECT_LT(many, 8 * 3 * few + 0.5) << "10,000 scripts: " << few << " s, 80,000: " << many << " s";
}

// What only the whole manifest shows: whether there is a world to load, and whether each
// script's class is declared (its stem, as the server names the entry).
TEST_F(WorldFolderTest, AWorldAndTheClassOfEveryScriptAreRequired)
{
    Write(folder / "Hall.world.luau", "return nil");
    Write(folder / "scripts/Door.luau", "print('door')");
    struct Case
    {
        const char* name;
        std::string manifest;
        std::string expected; // empty: accepted
    };
    const std::string spin =
        R"({"file": "scripts/Door.luau", "kind": "Script", "id": "0000000000000000000000b2", "path": "Scripts/Spin.script"})";
    const Case cases[] = {
        {"no assets", R"({"assets": []})", std::string("world.json: assets: ") + Tools::kNoWorldAsset},
        {"scripts alone", "{\"assets\": [" + Asset("scripts/Door.luau") + "]" + kDoorClass + "}",
         std::string("world.json: assets: ") + Tools::kNoWorldAsset},
        {"no classes", "{\"assets\": [" + kHall + ", " + Asset("scripts/Door.luau") + "]}",
         std::string("world.json: assets[1]: ") + Tools::kUndeclaredClass + "Door"},
        {"another class", "{\"assets\": [" + kHall + ", " + Asset("scripts/Door.luau") + ", " + spin + "]" + kDoorClass + "}",
         std::string("world.json: assets[2]: ") + Tools::kUndeclaredClass + "Spin"},
        {"a scriptable class",
         "{\"assets\": [" + kHall + ", " + spin + R"(], "classes": [{"name": "Spin", "scriptable": true}]})", ""},
        {"a class by its stem",
         "{\"assets\": [" + kHall +
             R"(, {"file": "scripts/Door.luau", "kind": "Script", "id": "0000000000000000000000b2",
                   "path": "Scripts\\Old/Spin.v2.script"}], "classes": [{"name": "Spin.v2"}]})",
         ""},
        {"a world alone", "{\"assets\": [" + kHall + "]}", ""},
    };
    for (const Case& c : cases)
    {
        Write(folder / Tools::kWorldManifest, c.manifest);
        EXPECT_EQ(Error(), c.expected) << c.name;
    }
}

// A scenario with every key, and the defaults of those left out.
TEST_F(WorldFolderTest, ScenarioIsReadWithItsDefaults)
{
    Write(folder / "Hall.world.luau", "return nil");
    auto withScenario = [&](const std::string& scenario) {
        Write(folder / Tools::kWorldManifest, "{\"assets\": [" + kHall + "]" + scenario + "}");
        Tools::WorldFolder read = Tools::LoadWorldFolder(folder);
        EXPECT_EQ(read.error, "");
        return read.scenario;
    };

    for (const std::string& scenario : {std::string(), std::string(R"(, "scenario": {})")})
    {
        Tools::Scenario none = withScenario(scenario);
        EXPECT_EQ(none.frames, 300);
        ASSERT_EQ(none.players.size(), 2u);
        EXPECT_EQ(none.players[1].name, "Player 2");
        EXPECT_EQ(none.players[1].joins, 0);
        EXPECT_FALSE(none.players[1].leaves || none.players[1].rejoins || none.players[1].pet);
        EXPECT_TRUE(none.chat.empty() && none.whispers.empty() && none.purchases.empty());
    }

    Tools::Scenario full = withScenario(R"(, "scenario": {
        "frames": 120,
        "players": [{"name": "Ada", "outfit": ["cap", "cape"], "pet": {"skeleton": "cat", "id": "tom", "name": "Tom"}},
                    {"joins": 5, "leaves": 40, "rejoins": 100}, {}],
        "chat": [{"frame": 40, "player": 3, "channel": "Lobby", "text": "hi"}],
        "whispers": [{"frame": 100, "player": 2, "to": 1, "text": "back"}],
        "purchases": [{"frame": 100, "player": 2, "product": "coins"}]})");
    EXPECT_EQ(full.frames, 120);
    ASSERT_EQ(full.players.size(), 3u);
    EXPECT_EQ(full.players[0].name, "Ada");
    EXPECT_EQ(full.players[0].outfit, (std::vector<std::string>{"cap", "cape"}));
    ASSERT_TRUE(full.players[0].pet);
    EXPECT_EQ(full.players[0].pet->name, "Tom");
    EXPECT_EQ(full.players[1].name, "Player 2");
    EXPECT_EQ(full.players[1].joins, 5);
    EXPECT_EQ(full.players[1].leaves, std::optional<int>(40));
    EXPECT_EQ(full.players[1].rejoins, std::optional<int>(100));
    // Away from its leaving frame until its rejoining one.
    EXPECT_FALSE(full.players[1].PresentAt(4));
    EXPECT_TRUE(full.players[1].PresentAt(39));
    EXPECT_FALSE(full.players[1].PresentAt(40));
    EXPECT_TRUE(full.players[1].PresentAt(100));
    EXPECT_EQ(full.players[2].name, "Player 3");
    ASSERT_EQ(full.chat.size(), 1u);
    EXPECT_EQ(full.chat[0].player, 3u);
    EXPECT_EQ(full.chat[0].channel, "Lobby");
    ASSERT_EQ(full.whispers.size(), 1u);
    EXPECT_EQ(full.whispers[0].to, 1u);
    ASSERT_EQ(full.purchases.size(), 1u);
    EXPECT_EQ(full.purchases[0].product, "coins");

    // No players: a world that runs alone.
    EXPECT_TRUE(withScenario(R"(, "scenario": {"players": []})").players.empty());

    // As many players as a run plays; frames at the top of the range; a purchase whose
    // report would arrive after the run needs its player only until the run ends.
    EXPECT_EQ(withScenario(R"(, "scenario": {"players": [{})" + Repeated(", {}", 255) + "]}").players.size(), 256u);
    Tools::Scenario last = withScenario(R"(, "scenario": {"frames": 2147483647,
        "players": [{"joins": 2147483646, "leaves": 2147483647}, {"leaves": 2147483646, "rejoins": 2147483647}, {}],
        "purchases": [{"frame": 2147483646, "player": 3, "product": "p"}]})");
    EXPECT_EQ(last.players[0].leaves, std::optional<int>(INT32_MAX));
    EXPECT_EQ(last.players[1].rejoins, std::optional<int>(INT32_MAX));
    EXPECT_EQ(withScenario(R"(, "scenario": {"frames": 10, "purchases": [{"frame": 9, "player": 1, "product": "p"}]})")
                  .purchases.size(),
              1u);
}

TEST_F(WorldFolderTest, ScenarioErrorsNameTheirPlace)
{
    Write(folder / "Hall.world.luau", "return nil");
    struct Case
    {
        const char* name;
        std::string scenario;
        std::string expected;
    };
    // Two players: the second is away from frame 20 to 29.
    const std::string players = R"("frames": 50, "players": [{}, {"leaves": 20, "rejoins": 30}])";
    const std::string at = "world.json: scenario";
    const Case cases[] = {
        {"not an object", "[]", at + ": " + Tools::kNotAnObject},
        {"no frames", R"({"frames": 0})", at + ": " + Tools::kBadFrameCount},
        {"fractional frames", R"({"frames": 2.5})", at + ": " + Tools::kBadFrameCount},
        {"too many frames", R"({"frames": 2147483648})", at + ": " + Tools::kBadFrameCount},
        {"players not an array", R"({"players": {}})", at + ".players: " + Tools::kBadPlayerList},
        {"player not an object", R"({"players": [1]})", at + ".players[0]: " + Tools::kNotAnObject},
        {"name not a text", R"({"players": [{"name": 1}]})", at + ".players[0]: " + Tools::kMissingText + "\"name\""},
        {"outfit not an array", R"({"players": [{"outfit": "cap"}]})", at + ".players[0]: " + Tools::kBadOutfit},
        {"outfit of numbers", R"({"players": [{"outfit": ["cap", 2]}]})", at + ".players[0]: " + Tools::kBadOutfit},
        {"pet without a name", R"({"players": [{"pet": {"skeleton": "cat", "id": "tom"}}]})",
         at + ".players[0]: " + Tools::kBadPet},
        {"joins after the run", R"({"frames": 10, "players": [{"joins": 11}]})", at + ".players[0]: " + Tools::kBadJoinFrame},
        {"joins before the run", R"({"players": [{}, {"joins": -1}]})", at + ".players[1]: " + Tools::kBadJoinFrame},
        {"leaves as it joins", R"({"players": [{"joins": 5, "leaves": 5}]})", at + ".players[0]: " + Tools::kBadLeaveFrame},
        {"leaves after the run", R"({"frames": 10, "players": [{"leaves": 11}]})",
         at + ".players[0]: " + Tools::kBadLeaveFrame},
        {"rejoins alone", R"({"players": [{"rejoins": 5}]})", at + ".players[0]: " + Tools::kRejoinWithoutLeave},
        {"rejoins as it leaves", R"({"players": [{"leaves": 5, "rejoins": 5}]})",
         at + ".players[0]: " + Tools::kBadRejoinFrame},
        {"chat not an array", "{" + players + R"(, "chat": 1})", at + ".chat: " + Tools::kBadChatList},
        {"chat without a channel", "{" + players + R"(, "chat": [{"frame": 1, "player": 1, "text": "hi"}]})",
         at + ".chat[0]: " + Tools::kMissingText + "\"channel\""},
        {"chat without a frame", "{" + players + R"(, "chat": [{"player": 1, "channel": "A", "text": "hi"}]})",
         at + ".chat[0]: " + Tools::kBadFrame},
        {"chat after the run", "{" + players + R"(, "chat": [{"frame": 51, "player": 1, "channel": "A", "text": "hi"}]})",
         at + ".chat[0]: " + Tools::kBadFrame},
        {"chat by nobody", "{" + players + R"(, "chat": [{"frame": 1, "player": 3, "channel": "A", "text": "hi"}]})",
         at + ".chat[0]: has a \"player\" " + Tools::kUnknownPlayer},
        {"chat by player 0", "{" + players + R"(, "chat": [{"frame": 1, "player": 0, "channel": "A", "text": "hi"}]})",
         at + ".chat[0]: has a \"player\" " + Tools::kUnknownPlayer},
        {"chat while away", "{" + players + R"(, "chat": [{"frame": 25, "player": 2, "channel": "A", "text": "hi"}]})",
         at + ".chat[0]: " + Tools::kPlayerAway},
        {"whispers not an array", "{" + players + R"(, "whispers": {}})", at + ".whispers: " + Tools::kBadWhisperList},
        {"whisper to nobody", "{" + players + R"(, "whispers": [{"frame": 1, "player": 1, "to": 9, "text": "psst"}]})",
         at + ".whispers[0]: has a \"to\" " + Tools::kUnknownPlayer},
        {"whisper to itself", "{" + players + R"(, "whispers": [{"frame": 1, "player": 1, "to": 1, "text": "psst"}]})",
         at + ".whispers[0]: " + Tools::kWhisperToItself},
        {"whisper while away", "{" + players + R"(, "whispers": [{"frame": 20, "player": 2, "to": 1, "text": "psst"}]})",
         at + ".whispers[0]: " + Tools::kPlayerAway},
        {"purchases not an array", "{" + players + R"(, "purchases": 1})", at + ".purchases: " + Tools::kBadPurchaseList},
        {"purchase without a product", "{" + players + R"(, "purchases": [{"frame": 1, "player": 1}]})",
         at + ".purchases[0]: " + Tools::kMissingText + "\"product\""},
        {"purchase by nobody", "{" + players + R"(, "purchases": [{"frame": 1, "player": 3, "product": "p"}]})",
         at + ".purchases[0]: has a \"player\" " + Tools::kUnknownPlayer},
        // The report reaches the world three frames later: the player must be in until then.
        {"purchase while away", "{" + players + R"(, "purchases": [{"frame": 25, "player": 2, "product": "p"}]})",
         at + ".purchases[0]: " + Tools::kPurchaseWithoutPlayer},
        {"purchase as the player leaves", "{" + players + R"(, "purchases": [{"frame": 17, "player": 2, "product": "p"}]})",
         at + ".purchases[0]: " + Tools::kPurchaseWithoutPlayer},
        {"purchase before the player joins", R"({"players": [{"joins": 8}], "purchases": [{"frame": 7, "player": 1, "product": "p"}]})",
         at + ".purchases[0]: " + Tools::kPurchaseWithoutPlayer},
        // Frames at the top of the range, checked without overflow.
        {"leaves before a join at the last frame",
         R"({"frames": 2147483647, "players": [{"joins": 2147483647, "leaves": -1}]})",
         at + ".players[0]: " + Tools::kBadLeaveFrame},
        {"rejoins after a leave at the last frame",
         R"({"frames": 2147483647, "players": [{"leaves": 2147483647, "rejoins": 2147483647}]})",
         at + ".players[0]: " + Tools::kBadRejoinFrame},
        {"too many players", "{\"players\": [{}" + Repeated(", {}", 256) + "]}", at + ".players: has 257" + Tools::kTooManyPlayers},
    };
    for (const Case& c : cases)
    {
        Write(folder / Tools::kWorldManifest, "{\"assets\": [" + kHall + "], \"scenario\": " + c.scenario + "}");
        EXPECT_EQ(Error(), c.expected) << c.name;
    }
}

// The manifest follows the sources' rules, and each file that cannot be read says why: a
// pipe in place of a file is refused at once rather than waited on.
TEST_F(WorldFolderTest, FilesThatCannotBeReadSayWhatTheyAre)
{
    Write(root / "outside.json", "{}");
    Write(folder / "Hall.world.luau", "return nil");
    Write(folder / "scripts/Door.luau", "print('door')");
    ASSERT_EQ(::mkfifo((folder / "scripts/Pipe.luau").c_str(), 0600), 0);
    fs::create_symlink("Loop.luau", folder / "scripts/Loop.luau");
    const std::string hall = "{\"assets\": [" + kHall + ", ";
    struct Case
    {
        const char* name;
        std::function<void()> prepare; // makes world.json
        std::string expected;
    };
    auto manifestWith = [&](const std::string& file) {
        return [&, file] { WriteManifestWithAsset(kHall + ", " + Asset(file), kDoorClass); };
    };
    const Case cases[] = {
        {"a pipe as source", manifestWith("scripts/Pipe.luau"), std::string("scripts/Pipe.luau: ") + Tools::kNotARegularFile},
        {"a folder as source", manifestWith("scripts"), std::string("scripts: ") + Tools::kIsAFolder},
        {"a link loop", manifestWith("scripts/Loop.luau"), std::string("scripts/Loop.luau: ") + Tools::kLinkLoop},
        {"an empty name", manifestWith(""), std::string("world.json: assets[1]: ") + Tools::kEmptyFileName},
        {"a name too long", manifestWith("scripts/" + std::string(300, 'x') + ".luau"),
         std::string("world.json: assets[1]: ") + Tools::kFileNameTooLong},
        {"a missing file", manifestWith("scripts/Gone.luau"), std::string("scripts/Gone.luau: ") + Tools::kCannotRead},
        {"a pipe as manifest", [&] { ::mkfifo((folder / Tools::kWorldManifest).c_str(), 0600); },
         std::string("world.json: ") + Tools::kNotARegularFile},
        {"a folder as manifest", [&] { fs::create_directory(folder / Tools::kWorldManifest); },
         std::string("world.json: ") + Tools::kIsAFolder},
        {"a manifest linked from outside",
         [&] { fs::create_symlink(root / "outside.json", folder / Tools::kWorldManifest); },
         std::string("world.json: ") + Tools::kFileOutside},
    };
    for (const Case& c : cases)
    {
        fs::remove_all(folder / Tools::kWorldManifest);
        c.prepare();
        EXPECT_EQ(Error(), c.expected) << c.name;
    }

    // A manifest may be a link to a file inside the folder.
    fs::remove_all(folder / Tools::kWorldManifest);
    Write(folder / "manifests.json", hall + Asset("scripts/Door.luau") + "]" + kDoorClass + "}");
    fs::create_symlink("manifests.json", folder / Tools::kWorldManifest);
    EXPECT_EQ(Error(), "");

    // A folder that cannot be searched; the superuser searches every folder.
    if (::geteuid() != 0)
    {
        fs::create_directories(folder / "locked");
        Write(folder / "locked/Door.luau", "print('door')");
        fs::permissions(folder / "locked", fs::perms::none);
        manifestWith("locked/Door.luau")();
        fs::remove(folder / Tools::kWorldManifest);
        WriteManifestWithAsset(kHall + ", " + Asset("locked/Door.luau"), kDoorClass);
        EXPECT_EQ(Error(), std::string("locked/Door.luau: ") + Tools::kFolderUnreadable);
        fs::permissions(folder / "locked", fs::perms::owner_all);
    }
}

// What the JSON library would take in silence, or report in its own words, is refused at
// its place and line: the rest of the manifest is still read and checked.
TEST_F(WorldFolderTest, ManifestJsonIsRefusedAtItsPlaceAndLine)
{
    Write(folder / "Hall.world.luau", "return nil");
    struct Case
    {
        const char* name;
        std::string manifest; // after the world's assets, from line 2
        std::string expected;
    };
    const std::string at = "world.json:";
    const Case cases[] = {
        {"a repeated key at the top", ",\n\"classes\": [],\n\"classes\": [{\"name\": \"A\"}]",
         at + "3: " + Tools::kRepeatedKey + "\"classes\""},
        {"a repeated key in the scenario", ",\n\"scenario\": {\"frames\": 10,\n \"frames\": 20}",
         at + "3: scenario: " + Tools::kRepeatedKey + "\"frames\""},
        {"a repeated key in a list's entry",
         ",\n\"scenario\": {\"players\": [{}, {\"name\": \"A\",\n\n \"name\": \"B\"}]}",
         at + "4: scenario.players[1]: " + Tools::kRepeatedKey + "\"name\""},
        // Not the valid key "frames", and not an unknown key either: the key is refused.
        {"a zero byte in a key", ",\n\"scenario\": {\"frames\\u0000x\": 10}", at + "2: scenario: " + Tools::kZeroByteInKey},
        {"a zero byte in a text", ",\n\"scenario\": {\"chat\": [{\"frame\": 1, \"player\": 1, \"channel\": \"A\", \"text\": \"a\\u0000b\"}]}",
         at + "2: scenario.chat[0].text: " + Tools::kZeroByteInText},
        {"a zero byte in a class name", ",\n\"classes\": [{\"name\": \"A\\u0000B\"}]",
         at + "2: classes[0].name: " + Tools::kZeroByteInText},
        {"a number out of range", ",\n\"scenario\": {\"players\": [{}],\n\"frames\": 1e400}",
         at + "3: scenario.frames: " + Tools::kNumberOutOfRange + "1e400"},
        {"a negative number out of range", ",\n\"scenario\": {\"players\": [{\"joins\": -1e400}]}",
         at + "2: scenario.players[0].joins: " + Tools::kNumberOutOfRange + "-1e400"},
    };
    for (const Case& c : cases)
    {
        Write(folder / Tools::kWorldManifest, "{\"assets\": [" + kHall + "]" + c.manifest + "}");
        EXPECT_EQ(Error(), c.expected) << c.name;
    }

    // A zero byte in an asset's text leaves the asset out with that one mistake.
    Write(folder / Tools::kWorldManifest,
          "{\"assets\": [" + kHall + ",\n" + Asset("scripts/Door.luau", "0000000000000000000000b1") + ",\n" +
              R"({"file": "scripts/Do\u0000or.luau", "kind": "Sc\u0000ript", "id": "0000000000000000000000b2", "path": "a\u0000b"}])" +
              kDoorClass + "}");
    Write(folder / "scripts/Door.luau", "print('door')");
    EXPECT_EQ(Error(), at + "3: assets[2].file: " + Tools::kZeroByteInText + "\n" + at + "3: assets[2].kind: " +
                           Tools::kZeroByteInText + "\n" + at + "3: assets[2].path: " + Tools::kZeroByteInText);
}

// A name the manifest gets wrong is echoed cut, with the count of the bytes left out, and
// a long unknown key costs no search for the nearest known one.
TEST_F(WorldFolderTest, LongNamesAreEchoedCut)
{
    Write(folder / "Hall.world.luau", "return nil");
    const std::string longKey(10 << 20, 'k');
    const std::string cut = std::string(Tools::kMaxEchoedBytes, 'k') + "... (" +
                            std::to_string(longKey.size() - Tools::kMaxEchoedBytes) + " more bytes)";
    Write(folder / Tools::kWorldManifest, "{\"assets\": [" + kHall + "], \"" + longKey + "\": 1}");
    EXPECT_EQ(Error(), std::string("world.json: ") + Tools::kUnknownKey + "\"" + cut + "\"");

    const std::string kind(1000, 'k');
    Write(folder / Tools::kWorldManifest,
          "{\"assets\": [" + kHall + R"(, {"file": "Hall.world.luau", "kind": ")" + kind +
              R"(", "id": "0000000000000000000000b1", "path": "a"}]})");
    EXPECT_EQ(Error(), std::string("world.json: assets[1]: ") + Tools::kUnknownKind +
                           std::string(Tools::kMaxEchoedBytes, 'k') + "... (800 more bytes)");

    // Cut before a whole character: "é" is two bytes, and the cut would fall between them.
    std::string accents = "k";
    while (accents.size() < 300)
        accents += "\xC3\xA9";
    Write(folder / Tools::kWorldManifest, "{\"assets\": [" + kHall + "], \"" + accents + "\": 1}");
    EXPECT_EQ(Error(), std::string("world.json: ") + Tools::kUnknownKey + "\"" + accents.substr(0, 199) + "... (" +
                           std::to_string(accents.size() - 199) + " more bytes)\"");
}

// A scenario entry's every bad field is reported, and a whisper's other end must be in the
// world at its frame as its player must.
TEST_F(WorldFolderTest, EveryBadFieldOfAScenarioEntryIsReported)
{
    Write(folder / "Hall.world.luau", "return nil");
    const std::string players = R"("frames": 50, "players": [{}, {"leaves": 20, "rejoins": 30}])";
    const std::string at = "world.json: scenario.";
    struct Case
    {
        const char* name;
        std::string entries;
        std::string expected;
    };
    const Case cases[] = {
        {"chat", R"("chat": [{"frame": 0, "player": 9, "text": 1, "colour": 2}])",
         at + "chat[0]: unknown key \"colour\"\n" + at + "chat[0]: " + Tools::kMissingText + "\"channel\"\n" + at +
             "chat[0]: " + Tools::kMissingText + "\"text\"\n" + at + "chat[0]: " + Tools::kBadFrame + "\n" + at +
             "chat[0]: has a \"player\" " + Tools::kUnknownPlayer},
        {"whisper", R"("whispers": [{"frame": 99, "player": 0, "to": 7}])",
         at + "whispers[0]: " + Tools::kMissingText + "\"text\"\n" + at + "whispers[0]: " + Tools::kBadFrame + "\n" +
             at + "whispers[0]: has a \"player\" " + Tools::kUnknownPlayer + "\n" + at + "whispers[0]: has a \"to\" " +
             Tools::kUnknownPlayer},
        {"purchase", R"("purchases": [{"frame": 1.5, "player": "1"}])",
         at + "purchases[0]: " + Tools::kMissingText + "\"product\"\n" + at + "purchases[0]: " + Tools::kBadFrame +
             "\n" + at + "purchases[0]: has a \"player\" " + Tools::kUnknownPlayer},
        {"whisper to a player away", R"("whispers": [{"frame": 25, "player": 1, "to": 2, "text": "psst"}])",
         at + "whispers[0]: " + Tools::kRecipientAway},
        {"whisper between two players away", R"("whispers": [{"frame": 25, "player": 2, "to": 3, "text": "psst"}])",
         at + "whispers[0]: " + Tools::kPlayerAway + "\n" + at + "whispers[0]: " + Tools::kRecipientAway},
        {"whisper as the player rejoins", R"("whispers": [{"frame": 30, "player": 1, "to": 2, "text": "back?"}])", ""},
    };
    for (const Case& c : cases)
    {
        std::string third = std::string(c.name) == "whisper between two players away" ? R"(, {"joins": 40})" : "";
        std::string scenario = players.substr(0, players.size() - 1) + third + "], " + c.entries;
        Write(folder / Tools::kWorldManifest, "{\"assets\": [" + kHall + "], \"scenario\": {" + scenario + "}}");
        EXPECT_EQ(Error(), c.expected) << c.name;
    }
}

// A scene whose chunk Hall.world.luau is, with one client script under a given offset
// (which stands, unchecked, when the chunk cannot be laid out: it would lie past the one id
// the chunk takes).
Tools::World HallWorld(const std::string& chunk)
{
    Tools::World world;
    world.assets.push_back({Id96::FromHex("0000000000000000000000a1"), Tools::AssetKind::World, "Worlds/Hall.world",
                            chunk + "\nreturn OP_G('Hall', 'Untagged', 0, OP_P, OP_NID(), 1, 0), {}", "Hall.world.luau"});
    world.clientScripts.push_back({"client/Bell.luau", world.assets[0].id, 3, ""});
    return world;
}

std::string Unfinished(const std::string& scene, Tools::LayoutBound bound)
{
    return scene + ": " + Tools::kLayoutUnfinished + ": " + Tools::DescribeBound(bound);
}

// A clock for the layouts' bounds that counts cpuSpeed times the system's CPU time and
// wallSpeed times its wall-clock time (from when it is made): the bounds of seconds are
// then reached in milliseconds, by the same code. A speed of 0 stands still: then only the
// child's own CPU limit, in the system's whole seconds, ends a layout.
class TestClock : public Tools::LayoutClock
{
public:
    TestClock(int cpuSpeed, int wallSpeed)
        : cpuSpeed(cpuSpeed)
        , wallSpeed(wallSpeed)
    {
    }

    std::chrono::nanoseconds Cpu(std::chrono::nanoseconds system) const override { return system * cpuSpeed; }
    std::chrono::nanoseconds SystemCpu(std::chrono::nanoseconds counted) const override
    {
        return cpuSpeed == 0 ? std::chrono::nanoseconds::zero() : counted / cpuSpeed;
    }
    std::chrono::steady_clock::time_point Now() const override
    {
        return start + (std::chrono::steady_clock::now() - start) * wallSpeed;
    }
    // The system's wall-clock time in which this clock counts the given time.
    std::chrono::nanoseconds SystemWall(std::chrono::nanoseconds counted) const
    {
        return wallSpeed == 0 ? std::chrono::hours(1) : counted / wallSpeed;
    }

private:
    int cpuSpeed;
    int wallSpeed;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// The system's clocks, as a test's.
const TestClock kSystemClock{1, 1};
// The layout's 2 seconds of CPU time in 50 ms; its wall-clock bound of five times that in
// 2.5 s, which a child busy on a loaded machine does not reach before its CPU bound.
const TestClock kFastClock{40, 4};

// The wall-clock time a pack takes, and the CPU time its layouts spend (each in a child
// process the pack waits for).
struct PackTime
{
    std::chrono::duration<double> wall;
    std::chrono::duration<double> layouts;
};

Tools::PackResult TimedPack(const Tools::World& world, PackTime& time, const TestClock& clock = kSystemClock)
{
    auto childrenTime = [] {
        rusage usage{};
        getrusage(RUSAGE_CHILDREN, &usage);
        return std::chrono::duration<double>(double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                                             double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6);
    };
    auto cpu = childrenTime();
    auto started = std::chrono::steady_clock::now();
    Tools::PackResult packed = Tools::Pack(world, clock);
    time.wall = std::chrono::steady_clock::now() - started;
    time.layouts = childrenTime() - cpu;
    return packed;
}

// Packs the world and checks that the layout gave up at the one bound expected, within its
// CPU time and half a second, and its wall-clock bound, as the clock counts them, with the
// warning of the bound, and left the client script to the run.
void ExpectLeftToTheRun(const Tools::World& world, Tools::LayoutBound bound, const std::string& chunk,
                        const TestClock& clock = kSystemClock)
{
    PackTime time;
    Tools::PackResult packed = TimedPack(world, time, clock);
    EXPECT_LT(time.layouts, clock.SystemCpu(Tools::kLayoutTime) + std::chrono::milliseconds(500)) << chunk;
    EXPECT_LT(time.wall, clock.SystemWall(Tools::kLayoutTime * Tools::kLayoutWallFactor) + std::chrono::milliseconds(500))
        << chunk;
    EXPECT_EQ(packed.warnings, Unfinished("Hall.world.luau", bound)) << chunk;
    EXPECT_EQ(packed.error, "") << chunk;
    ASSERT_EQ(packed.clientScripts.size(), 1u);
    EXPECT_EQ(packed.clientScripts[0].networkIdInScene, std::optional<uint32_t>(3));
    EXPECT_FALSE(packed.clientScripts[0].counterpart);
}

// A scene whose chunk loops or allocates without end while it is laid out is reported as a
// warning naming the bound, and its client scripts are checked at run time only; the
// packer is not held. Each chunk ends at the one bound it names: a loop of steps ends at
// the steps long before the CPU time, and one of long native steps at its CPU time, which
// the fast clock brings in milliseconds.
TEST(SceneLayouts, ThatDoNotFinishAreReportedAndLeftToTheRun)
{
    using Tools::LayoutBound;
    const struct
    {
        const char* chunk;
        LayoutBound bound;
        const TestClock& clock = kSystemClock;
    } cases[] = {
        {"while true do end", LayoutBound::Steps},
        // Each call is a step too.
        {"local function spin() end while true do spin() end", LayoutBound::Steps},
        {"local s = 'x' while true do s = s .. s end", LayoutBound::Memory},
        {"local t = {} for i = 1, 1e9 do t[i] = i end", LayoutBound::Memory},
        {"local big = string.rep('x', 2^29)", LayoutBound::Memory},
        {"local big = table.create(2^25, 0)", LayoutBound::Memory},
        // Catching the error does not let the chunk go on.
        {"while true do pcall(function() while true do end end) end", LayoutBound::Steps},
        {"while true do pcall(function() local s = 'x' while true do s = s .. s end end) end", LayoutBound::Memory},
        // Steps of long native work: the time is bounded too.
        {"while true do pcall(string.rep, 'x', 1e6) end", LayoutBound::Time, kFastClock},
        // Nor does a pattern that backtracks for ever.
        {"string.find(string.rep('a', 40), string.rep('a*', 40) .. 'b')", LayoutBound::Steps},
    };
    for (const auto& c : cases)
        ExpectLeftToTheRun(HallWorld(c.chunk), c.bound, c.chunk, c.clock);

    // A counterpart cannot be found there: the refusal names the bound, and advises no
    // "networkIdInScene", which would only move the loop to the run.
    Tools::World world = HallWorld(cases[2].chunk);
    world.clientScripts[0] = {"client/Lamp.luau", world.assets[0].id, std::nullopt, "", "Lamp"};
    EXPECT_EQ(Tools::Pack(world).error, std::string("client/Lamp.luau: its \"counterpart\" Lamp") +
                                            Tools::kCounterpartUnknown + Tools::kChunkUnfinished + ": " +
                                            Tools::DescribeBound(LayoutBound::Memory));
}

// A library call calls no interrupt, however long it runs: the layout is ended at its time
// all the same, one call that would run for minutes or a loop of calls each long enough
// that the interrupts between two readings of the clock would take many seconds. The
// first is shown in real time, the others by the fast clock.
TEST(SceneLayouts, EndLongLibraryCallsAtTheirTime)
{
    using Tools::LayoutBound;
    const struct
    {
        const char* chunk;
        LayoutBound bound;
        const TestClock& clock = kFastClock;
    } cases[] = {
        {"string.find(string.rep('a', 1600000), string.rep('a', 800000) .. 'b', 1, true)", LayoutBound::Time,
         kSystemClock},
        {"string.find(string.rep('a', 1600000), string.rep('a', 800000) .. 'b', 1, true)", LayoutBound::Time},
        // Luau's matcher counts its own steps.
        {"string.gsub(string.rep('a', 300000), '.-b', '')", LayoutBound::Steps, kSystemClock},
        {"while true do local _ = { string.rep('x', 5e6) } end", LayoutBound::Time},
        {"local t = table.create(1e6, 1.5) while true do table.concat(t) end", LayoutBound::Time},
        {"local t = {} for i = 1, 2e6 do t[i] = i end while true do table.sort(t) end", LayoutBound::Time},
        {"local b = buffer.create(6e7) while true do buffer.fill(b, 0, 1) end", LayoutBound::Time},
    };
    for (const auto& c : cases)
        ExpectLeftToTheRun(HallWorld(c.chunk), c.bound, c.chunk, c.clock);
}

// A child past its own CPU limit (here the clocks stand still, so neither the child nor
// the parent ends it before) is told as past the layout's CPU time, not as a process that
// died of a signal: its limit sends SIGXCPU before the hard limit's SIGKILL.
TEST(SceneLayouts, PastTheirOwnCpuLimitAreToldAtTheirCpuBound)
{
    const TestClock stopped{0, 0};
    PackTime time;
    Tools::PackResult packed = TimedPack(HallWorld("while true do pcall(string.rep, 'x', 1e6) end"), time, stopped);
    EXPECT_EQ(packed.warnings, Unfinished("Hall.world.luau", Tools::LayoutBound::Time));
    EXPECT_EQ(packed.error, "");
    EXPECT_LT(time.layouts, std::chrono::milliseconds(1500));
}

// Every layout of one pack shares its time: ten scenes that each spend their layout's time
// end within it, the scenes left when it runs out are not laid out, and a script that
// names its counterpart's class in one of them is refused, naming that budget, whatever
// the machine's speed.
TEST(SceneLayouts, ShareThePacksTime)
{
    Tools::World world;
    for (int i = 0; i < 10; ++i)
    {
        std::string id = "0000000000000000000000a" + std::to_string(i);
        std::string name = "Scene" + std::to_string(i);
        world.assets.push_back({Id96::FromHex(id.c_str()), Tools::AssetKind::Scene, "Scenes/" + name + ".scene",
                                "while true do pcall(string.rep, 'x', 1e6) end", name + ".scene.luau"});
        world.clientScripts.push_back({"client/" + name + ".luau", world.assets.back().id, 0, ""});
    }
    world.clientScripts.push_back({"client/Lamp.luau", world.assets.back().id, std::nullopt, "", "Lamp"});
    PackTime time;
    Tools::PackResult packed = TimedPack(world, time, kFastClock);
    EXPECT_LT(time.layouts, kFastClock.SystemCpu(Tools::kPackLayoutTime) + std::chrono::milliseconds(500));
    EXPECT_LT(time.wall, kFastClock.SystemWall(Tools::kPackLayoutTime * Tools::kLayoutWallFactor) +
                             std::chrono::milliseconds(500));
    EXPECT_EQ(packed.error, std::string("client/Lamp.luau: its \"counterpart\" Lamp") + Tools::kCounterpartUnknown +
                                Tools::kChunkUnfinished + ": " + Tools::DescribeBound(Tools::LayoutBound::Pack));
    // A warning for each scene, the first of its own time, the last of the pack's.
    std::vector<std::string> warnings;
    std::istringstream lines(packed.warnings);
    for (std::string line; std::getline(lines, line);)
        warnings.push_back(line);
    ASSERT_EQ(warnings.size(), 10u) << packed.warnings;
    EXPECT_EQ(warnings.front(), Unfinished("Scene0.scene.luau", Tools::LayoutBound::Time));
    EXPECT_EQ(warnings.back(), Unfinished("Scene9.scene.luau", Tools::LayoutBound::Pack));
}

// A layout's bound is its own CPU time: a scene that spends most of it packs while a busy
// process shares its one CPU, though it takes longer than the bound in wall-clock time,
// where a bound of wall-clock time would have refused it. The work is sized from a first
// run of a small part of it; a clock ten times the system's keeps it short.
TEST(SceneLayouts, AreBoundInTheirOwnCpuTime)
{
    const TestClock clock{10, 10};
    auto world = [](int rounds) {
        Tools::World built = HallWorld("local t = {} for i = 1, 2000 do t[i] = (i * 7919) % 2011 end\n"
                                       "for round = 1, " + std::to_string(rounds) + " do table.sort(table.clone(t)) end");
        built.clientScripts[0].networkIdInScene = 0;
        return built;
    };
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof(before), &before), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(std::max(sched_getcpu(), 0), &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    pid_t busy = fork();
    if (busy == 0)
    {
        // Busy for good, and never back in the test: a loop with no effect may be dropped.
        volatile uint64_t turns = 0;
        for (;;)
            turns = turns + 1;
    }
    ASSERT_GT(busy, 0);
    // A round's CPU time is measured as the scene will run, beside the busy process.
    PackTime time;
    constexpr int kTrialRounds = 100;
    std::string trial = TimedPack(world(kTrialRounds), time, clock).warnings;
    double perRound = std::max(time.layouts.count(), 0.001) / kTrialRounds;
    const double bound = std::chrono::duration<double>(clock.SystemCpu(Tools::kLayoutTime)).count();
    int rounds = int(bound * 0.8 / perRound);
    Tools::PackResult packed = TimedPack(world(rounds), time, clock);
    // A trial on a loaded machine can misjudge a round either way; the layout itself says
    // what its rounds took (the whole bound, when it ran past it), and up to three more runs
    // are sized from it, until one packs and takes more wall-clock time than the bound.
    const auto packedBeyondTheWallClockBound = [&] {
        return packed.error + packed.warnings == "" && time.wall.count() > bound;
    };
    for (int retry = 0; retry < 3 && !packedBeyondTheWallClockBound(); ++retry)
    {
        rounds = int(rounds * bound * 0.7 / std::max(time.layouts.count(), 0.001));
        packed = TimedPack(world(rounds), time, clock);
    }
    kill(busy, SIGKILL);
    waitpid(busy, nullptr, 0);
    sched_setaffinity(0, sizeof(before), &before);

    EXPECT_EQ(trial, "");
    EXPECT_EQ(packed.error + packed.warnings, "") << rounds << " rounds of " << perRound * 1000 << " ms";
    ASSERT_EQ(packed.clientScripts.size(), 1u);
    EXPECT_TRUE(packed.clientScripts[0].counterpart);
    EXPECT_LT(time.layouts.count(), bound);
    EXPECT_GT(time.wall.count(), bound) << "the layout's " << time.layouts.count() << " s of CPU time";
    std::printf("a layout of %.3f s of CPU time took %.3f s beside a busy process (its bound: %.3f s)\n",
                time.layouts.count(), time.wall.count(), bound);
}

// A layout that gets no CPU time (here it is stopped) is ended at its wall-clock bound,
// five times its CPU bound, here by a wall clock forty times the system's.
TEST(SceneLayouts, ThatGetNoCpuTimeEndAtTheirWallClockBound)
{
    const TestClock clock{1, 40};
    Tools::World world = HallWorld("while true do pcall(string.rep, 'x', 1e6) end");
    PackTime time;
    Tools::PackResult packed;
    std::thread pack([&] { packed = TimedPack(world, time, clock); });
    // The layout's process is the only child any thread of this process has made.
    pid_t layout = 0;
    auto looked = std::chrono::steady_clock::now();
    while (layout == 0 && std::chrono::steady_clock::now() - looked < std::chrono::seconds(5))
    {
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        {
            std::ifstream children(task.path() / "children");
            if (children >> layout)
                break;
        }
        if (layout == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (layout != 0)
        kill(layout, SIGSTOP);
    pack.join();
    ASSERT_NE(layout, 0) << "no layout process was found";
    EXPECT_EQ(packed.warnings, Unfinished("Hall.world.luau", Tools::LayoutBound::Wall));
    auto bound = clock.SystemWall(Tools::kLayoutTime * Tools::kLayoutWallFactor);
    EXPECT_GE(time.wall, bound);
    EXPECT_LT(time.wall, bound + std::chrono::seconds(1));
    EXPECT_EQ(Tools::DescribeBound(Tools::LayoutBound::Wall),
              "it ran past the layout's " + std::to_string(Tools::kLayoutTime.count() * 5 / 1000) +
                  " seconds of wall-clock time");
}

// A sound chunk of many statements is laid out from the bytecode the pack compiled:
// compiling it again in the layout's process would spend several times the layout's CPU
// time (here by a clock forty times the system's), where loading and running it spend a
// part of it.
TEST(SceneLayouts, RunTheBytecodeThePackCompiled)
{
    std::string chunk;
    for (int i = 0; i < 200'000; ++i)
        chunk += "x = 1\n";
    Tools::World world = HallWorld(chunk);
    world.clientScripts[0].networkIdInScene = 0;
    auto started = std::chrono::steady_clock::now();
    QvByteCode* code = qv_Lua_Compile(world.assets[0].source.c_str());
    std::chrono::duration<double> compile = std::chrono::steady_clock::now() - started;
    qv_Lua_FreeByteCode(code);
    const TestClock clock{40, 40};
    PackTime time;
    Tools::PackResult packed = TimedPack(world, time, clock);
    EXPECT_EQ(packed.error + packed.warnings, "");
    ASSERT_EQ(packed.clientScripts.size(), 1u);
    EXPECT_TRUE(packed.clientScripts[0].counterpart);
    std::printf("a chunk of 200,000 statements: compiled in %.3f s, laid out in %.3f s of CPU time (bound %.3f s)\n",
                compile.count(), time.layouts.count(),
                std::chrono::duration<double>(clock.SystemCpu(Tools::kLayoutTime)).count());
}

// A thousand empty scenes, each a client script's, pack within the pack's time in every
// build.
TEST(SceneLayouts, AThousandEmptyScenesPack)
{
    Tools::World world;
    for (int i = 0; i < 1000; ++i)
    {
        char id[25];
        std::snprintf(id, sizeof(id), "0000000000000000%08x", 0xa000 + i);
        std::string name = "Scene" + std::to_string(i);
        world.assets.push_back({Id96::FromHex(id), i == 0 ? Tools::AssetKind::World : Tools::AssetKind::Scene,
                                "Scenes/" + name + ".scene",
                                "return OP_G('" + name + "', 'Untagged', 0, OP_P, OP_NID(), 1, 0), {}",
                                name + ".scene.luau"});
        world.clientScripts.push_back({"client/" + name + ".luau", world.assets.back().id, 0, ""});
    }
    PackTime time;
    Tools::PackResult packed = TimedPack(world, time);
    EXPECT_EQ(packed.error + packed.warnings, "");
    EXPECT_EQ(packed.clientScripts.size(), 1000u);
    std::printf("1,000 empty scenes: %.2f s of CPU time in their layouts, %.2f s in all\n", time.layouts.count(),
                time.wall.count());
}

// The world of the reference tests: Hall.world.luau (a1) with the chunk, the script of the
// class Lamp (b1) and a prefab (d1), and a client script of the Lamp counterpart, or at
// place 0 when none is given.
Tools::World ReferringWorld(const std::string& chunk, const std::optional<std::string>& counterpart)
{
    Tools::World world;
    world.assets.push_back(
        {Id96::FromHex("0000000000000000000000a1"), Tools::AssetKind::World, "Worlds/Hall.world", chunk, "Hall.world.luau"});
    world.assets.push_back({Id96::FromHex("0000000000000000000000b1"), Tools::AssetKind::Script, "Scripts/Lamp.script", ""});
    world.assets.push_back({Id96::FromHex("0000000000000000000000d1"), Tools::AssetKind::Prefab, "Prefabs/Crate.prefab",
                            "return OP_G('Crate', 'Untagged', 0, OP_P, OP_NID(), 1, 0), {}"});
    world.classes.push_back({"Lamp", false});
    world.clientScripts.push_back({"client/Lamp.luau", world.assets[0].id,
                                   counterpart ? std::nullopt : std::optional<uint32_t>(0), "", counterpart});
    return world;
}

// What the chunk refers to that the server will not answer, and a second result that is no
// array of behaviours, are told at the line of the chunk's own top-level statement where it
// has one, an id in the form the server reads it; a counterpart the scene has no behaviour
// of is then refused with the unknown script id rather than advised a place.
TEST(SceneLayouts, TellIdsTheServerWillNotAnswerAndAMissingArrayOfBehaviours)
{
    const std::string known = "0000000000000000000000b1";
    const std::string prefab = "0000000000000000000000d1";
    const std::string unknownScript = "0000000000000000000000b9";
    const std::string unknownAsset = "0000000000000000000000c9";
    const std::string zero = "000000000000000000000000";
    const std::string hall = "local hall = OP_G('Hall', 'Untagged', 0, OP_P, OP_NID(), 1, 0)\n";
    const std::string scene = "Hall.world.luau";
    const std::string unknownB = scene + ":2: " + Tools::kUnknownScriptId + unknownScript + Tools::kNoSuchScript;
    auto noAsset = [&](int line, const std::string& shown) {
        return scene + ":" + std::to_string(line) + ": " + Tools::kUnknownAssetId + shown + Tools::kNoSuchAsset;
    };
    auto noText = [&](int line, const std::string& given) {
        return scene + ":" + std::to_string(line) + ": OP_AS is given \"" + given + "\"" + Tools::kNoAssetText;
    };
    auto read = [&](const std::string& given, const std::string& id) {
        return "\"" + given + "\"" + Tools::kServerReads + id + ")";
    };
    const struct
    {
        const char* name;
        std::string chunk;
        std::optional<std::string> counterpart;
        std::string warnings;
        std::string error;
    } cases[] = {
        {"known ids", hall + "local lamp = OP_B(hall, OP_NID(), '" + known + "')\nOP_AS('" + prefab +
                          "')\nreturn hall, { lamp }",
         "Lamp", "", ""},
        {"an unknown script id, its counterpart found elsewhere",
         hall + "OP_B(hall, OP_NID(), '" + unknownScript + "')\nlocal lamp = OP_B(hall, OP_NID(), '" + known +
             "')\nreturn hall, { lamp }",
         "Lamp", unknownB, ""},
        {"an unknown script id where the counterpart should be",
         hall + "local lamp = OP_B(hall, OP_NID(), '" + unknownScript + "')\nOP_B(hall, OP_NID(), '" + unknownScript +
             "')\nreturn hall, { lamp }",
         "Lamp", unknownB,
         std::string("client/Lamp.luau: its \"counterpart\" Lamp") + Tools::kCounterpartMissing + scene + ": " + unknownB},
        {"an unknown asset id, upper case", hall + "local a = OP_AS('" + prefab + "')\nlocal b = OP_AS('" +
                                               "0000000000000000000000C9" + "')\nreturn hall, {}",
         std::nullopt, noAsset(3, unknownAsset), ""},
        // The server reads a script id's first 24 digits (and an odd count as if led by a
        // zero): its class is found as the server finds it.
        {"a script id of 26 digits the server reads", hall + "local lamp = OP_B(hall, OP_NID(), '" + known +
                                                          "FF')\nreturn hall, { lamp }",
         "Lamp", "", ""},
        {"a script id of 23 digits the server reads",
         hall + "local lamp = OP_B(hall, OP_NID(), '" + known.substr(1) + "')\nreturn hall, { lamp }", "Lamp", "", ""},
        {"script ids the server reads as no id",
         hall + "local lamp = OP_B(hall, OP_NID(), '0x" + known.substr(2) + "')\nOP_B(hall, OP_NID(), ' " +
             known.substr(1) + "')\nOP_B(hall, OP_NID(), 7)\nreturn hall, { lamp }",
         "Lamp",
         scene + ":2: " + Tools::kUnknownScriptId + read("0x" + known.substr(2), zero) + Tools::kNoSuchScript + "\n" +
             scene + ":3: " + Tools::kUnknownScriptId + read(" " + known.substr(1), zero) + Tools::kNoSuchScript + "\n" +
             scene + ":4: " + Tools::kUnknownScriptId + read("7", zero) + Tools::kNoSuchScript,
         std::string("client/Lamp.luau: its \"counterpart\" Lamp") + Tools::kCounterpartMissing + scene + ": " + scene +
             ":2: " + Tools::kUnknownScriptId + read("0x" + known.substr(2), zero) + Tools::kNoSuchScript},
        // OP_AS reads only a text of exactly 24 characters.
        {"asset ids in other forms",
         hall + "OP_AS('" + prefab.substr(1) + "')\nOP_AS('" + prefab + "ff')\nOP_AS('0x" + prefab.substr(2) +
             "')\nOP_AS(' " + prefab.substr(1) + "')\nOP_AS(5)\nreturn hall, {}",
         std::nullopt,
         noText(2, prefab.substr(1)) + "\n" + noText(3, prefab + "ff") + "\n" + noAsset(4, read("0x" + prefab.substr(2), zero)) +
             "\n" + noAsset(5, read(" " + prefab.substr(1), zero)) + "\n" + noText(6, "5"),
         ""},
        {"ids of assets OP_AS does not give",
         hall + "OP_AS('" + known + "')\nOP_AS('0000000000000000000000a1')\nreturn hall, {}", std::nullopt,
         scene + ":2: " + Tools::kUnknownAssetId + known + Tools::kAssetOpAsGivesNot + "a script" +
             Tools::kOpAsGivesOnly + "\n" + scene + ":3: " + Tools::kUnknownAssetId + "0000000000000000000000a1" +
             Tools::kAssetOpAsGivesNot + "the world" + Tools::kOpAsGivesOnly,
         ""},
        // Told where the chunk's own statement is, through a function of the chunk or pcall.
        {"ids given through a function or pcall",
         hall + "local function use(id)\n  OP_AS(id)\nend\nuse('" + unknownAsset + "')\npcall(OP_AS, '" +
             unknownAsset.substr(0, 23) + "8')\nreturn hall, {}",
         std::nullopt, noAsset(5, unknownAsset) + "\n" + noAsset(6, unknownAsset.substr(0, 23) + "8"), ""},
        {"no second result", hall + "return hall", std::nullopt,
         scene + ": " + Tools::kChunkReturnsNoBehaviours + "nil" + Tools::kChunkReturnsNoBehavioursEnd, ""},
        {"a number for the array", hall + "return hall, 5", std::nullopt,
         scene + ": " + Tools::kChunkReturnsNoBehaviours + "number" + Tools::kChunkReturnsNoBehavioursEnd, ""},
        {"an array holding an object", hall + "return hall, { hall }", std::nullopt,
         scene + ": " + Tools::kChunkReturnsOtherThanBehaviours, ""},
    };
    for (const auto& c : cases)
    {
        Tools::PackResult packed = Tools::Pack(ReferringWorld(c.chunk, c.counterpart));
        EXPECT_EQ(packed.warnings, c.warnings) << c.name;
        EXPECT_EQ(packed.error, c.error) << c.name;
        if (c.counterpart && c.error.empty())
        {
            ASSERT_EQ(packed.clientScripts.size(), 1u) << c.name;
            EXPECT_TRUE(packed.clientScripts[0].counterpart) << c.name;
        }
    }
}

// Of each kind of id the server will not answer, a scene's first ten are told, then how
// many more: a few bytes of chunk do not print a hundred thousand lines.
TEST(SceneLayouts, TellTheFirstTenIdsOfAKindThenTheirCount)
{
    Tools::PackResult packed = Tools::Pack(ReferringWorld(
        "local hall = OP_G('Hall', 'Untagged', 0, OP_P, OP_NID(), 1, 0)\n"
        "for i = 1, 20000 do OP_AS(string.format('ff%022x', i)) OP_B(hall, OP_NID(), string.format('ff%022x', i)) end\n"
        "return hall, {}",
        std::nullopt));
    std::vector<std::string> lines;
    std::istringstream text(packed.warnings);
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 22u) << packed.warnings.substr(0, 2000);
    EXPECT_EQ(lines[0], std::string("Hall.world.luau:2: ") + Tools::kUnknownAssetId + "ff0000000000000000000001" +
                            Tools::kNoSuchAsset);
    EXPECT_EQ(lines[19], std::string("Hall.world.luau:2: ") + Tools::kUnknownScriptId + "ff000000000000000000000a" +
                             Tools::kNoSuchScript);
    EXPECT_EQ(lines[20], std::string("Hall.world.luau: and 19990 more script ids OP_B is given that no script asset of "
                                     "the world has") + Tools::kNotToldOneByOne);
    EXPECT_EQ(lines[21], std::string("Hall.world.luau: and 19990 more asset ids OP_AS is given that no asset of the "
                                     "world has") + Tools::kNotToldOneByOne);
    EXPECT_EQ(Tools::kToldOfAKind, 10u);
}

// An id given in several cases is one id, told once; and eleven of a kind are all told,
// since a count of one more would take a line all the same.
TEST(SceneLayouts, TellAnIdOnceWhateverItsCaseAndNeverCountOneMore)
{
    Tools::PackResult variants = Tools::Pack(ReferringWorld(
        "local id = 'ffaabbccddeeff0011223344'\n"
        "for i = 0, 10 do OP_AS(string.upper(string.sub(id, 1, i)) .. string.sub(id, i + 1)) end\n"
        "return OP_G('Hall', 'Untagged', 0, OP_P, OP_NID(), 1, 0), {}",
        std::nullopt));
    EXPECT_EQ(variants.warnings, std::string("Hall.world.luau:2: ") + Tools::kUnknownAssetId +
                                     "ffaabbccddeeff0011223344" + Tools::kNoSuchAsset);

    Tools::PackResult eleven = Tools::Pack(ReferringWorld(
        "for i = 1, 11 do OP_AS(string.format('ff%022x', i)) end\n"
        "return OP_G('Hall', 'Untagged', 0, OP_P, OP_NID(), 1, 0), {}",
        std::nullopt));
    std::istringstream text(eleven.warnings);
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 11u) << eleven.warnings;
    EXPECT_EQ(lines[10], std::string("Hall.world.luau:1: ") + Tools::kUnknownAssetId + "ff000000000000000000000b" +
                             Tools::kNoSuchAsset);
}

// A chunk that replaces the libraries' functions the layout once called (to make its ids,
// types and record) changes nothing of the layout: what it writes is the scene's, and no
// line the pack prints is longer than a cut name makes it.
TEST(SceneLayouts, AreNotForgedByAChunkThatReplacesTheLibraries)
{
    Tools::PackResult packed = Tools::Pack(ReferringWorld(
        "local g, long = getfenv(0), string.rep('x', 1e6)\n"
        "for _, name in { 'lower', 'find', 'sub', 'gsub', 'match', 'format' } do string[name] = function() return long end end\n"
        "table.concat = function() return long end table.clone = function() return {} end\n"
        "debug.info = function() return long, 1e9, long end\n"
        "for _, name in { 'tostring', 'type', 'setmetatable', 'getmetatable', 'next', 'pcall' } do\n"
        "  g[name] = function() return long end\n"
        "end\n"
        "local hall = OP_G('Hall', 'Untagged', 0, OP_P, OP_NID(), 1, 0)\n"
        "local lamp = OP_B(hall, OP_NID(), '0000000000000000000000b1')\n"
        "OP_AS('0000000000000000000000c9')\n"
        "return hall, { lamp }",
        "Lamp"));
    EXPECT_EQ(packed.error, "");
    EXPECT_EQ(packed.warnings, std::string("Hall.world.luau:10: ") + Tools::kUnknownAssetId +
                                   "0000000000000000000000c9" + Tools::kNoSuchAsset);
    ASSERT_EQ(packed.clientScripts.size(), 1u);
    EXPECT_EQ(packed.clientScripts[0].networkIdInScene, std::optional<uint32_t>(1));
}

// A chunk is compiled as a chunk of its own: a source that begins with `end` is a syntax
// error at its line, and nothing of it runs.
TEST(SceneLayouts, CompileEachChunkByItself)
{
    Tools::World world = HallWorld("end\nlocal t = {} while true do t[#t + 1] = string.rep('x', 1e6) end");
    world.clientScripts.push_back({"client/Lamp.luau", world.assets[0].id, std::nullopt, "", "Lamp"});
    auto started = std::chrono::steady_clock::now();
    Tools::PackResult packed = Tools::Pack(world);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
    EXPECT_EQ(packed.error, "Hall.world.luau:1: Expected <eof>, got 'end'\nclient/Lamp.luau: its \"counterpart\" Lamp" +
                                std::string(Tools::kCounterpartUnknown) + Tools::kChunkDoesNotCompile);
    EXPECT_EQ(packed.warnings, "");
}

// A chunk that raises is told apart from one that does not compile, whatever it raises:
// an error with no text, or one whose __tostring fails, is named as such at its line.
TEST(SceneLayouts, ThatRaiseAreToldFromThoseThatDoNotCompile)
{
    const std::string noText = Tools::kChunkRaisesNoText;
    const std::string notMade = Tools::kChunkRaisesNoTextMade;
    const struct
    {
        const char* chunk;
        std::string why;
    } cases[] = {
        {"local x = 1\nerror('', 0)", noText + Tools::kAtLine + "2"},
        {"local function fail()\n  error('', 0)\nend\nfail()", noText + Tools::kAtLine + "2"},
        {"error(setmetatable({}, { __tostring = function() error('no text') end }))",
         notMade + Tools::kAtLine + "1"},
        {"\nerror(setmetatable({}, { __tostring = function() return {} end }))", notMade + Tools::kAtLine + "2"},
        {"error(setmetatable({}, { __tostring = function() return 'the arena is gone' end }))",
         std::string(Tools::kChunkRaises) + "the arena is gone"},
        {"error('the arena is gone')", std::string(Tools::kChunkRaises) + "Hall.world.luau:1: the arena is gone"},
        // The layout reads the end of a long text only, and spends none of the chunk's steps
        // on it.
        {"error(string.rep('(', 11e6))",
         std::string(Tools::kChunkRaises) + Tools::Echoed("Hall.world.luau:1: " + std::string(11'000'000, '('))},
        {"local x = (", Tools::kChunkDoesNotCompile},
    };
    for (const auto& c : cases)
    {
        Tools::World world = HallWorld(c.chunk);
        world.clientScripts[0] = {"client/Lamp.luau", world.assets[0].id, std::nullopt, "", "Lamp"};
        std::string error = Tools::Pack(world).error;
        std::string line = error.substr(error.rfind('\n') + 1);
        EXPECT_EQ(line, "client/Lamp.luau: its \"counterpart\" Lamp" + std::string(Tools::kCounterpartUnknown) + c.why)
            << c.chunk;
    }
}

// A client script may name its counterpart's class instead of counting ids: the packer
// finds the one behaviour of that class in the scene, and with both keys they agree.
TEST(ClientScriptCounterparts, AreFoundByTheirClass)
{
    Tools::World world;
    // Places: 0 the yard, 1 its transform, 2 a Keeper, 3 a Gate, 4 the shed, 5 and 6 two
    // Lamps, 7 a behaviour whose script id only a server knows (a stand-in's).
    world.assets.push_back({Id96::FromHex("0000000000000000000000a1"), Tools::AssetKind::World, "Worlds/Yard.world",
                            R"(local yard = OP_G("Yard", "Untagged", 0, OP_P, OP_NID(), 1, OP_NID())
                               local keeper = OP_B(yard, OP_NID(), "0000000000000000000000B1", nil, nil, 1)
                               local gate = OP_B(yard, OP_NID(), "0000000000000000000000b2", nil, nil, 1)
                               local shed = OP_G("Shed", "Untagged", 0, yard, OP_NID(), 1, 0)
                               local lamps = { OP_B(shed, OP_NID(), "0000000000000000000000b3"), OP_B(shed, OP_NID(), "0000000000000000000000b3") }
                               OP_B(shed, OP_NID(), Assets.lamp)
                               return yard, { keeper, gate, lamps[1], lamps[2] })",
                            "Yard.world.luau"});
    const char* classes[] = {"Keeper", "Gate", "Lamp", "Bell"};
    for (int i = 0; i < 4; ++i)
    {
        std::string id = "0000000000000000000000b" + std::to_string(i + 1);
        world.assets.push_back({Id96::FromHex(id.c_str()), Tools::AssetKind::Script,
                                std::string("Scripts/") + classes[i] + ".script", ""});
        world.classes.push_back({classes[i], false});
    }
    const std::string yard = "Yard.world.luau";
    struct Case
    {
        const char* name;
        std::optional<std::string> counterpart;
        std::optional<uint32_t> networkIdInScene;
        std::optional<uint32_t> found; // none: refused with error
        std::string error;
    };
    const std::string named = "client/Script.luau: its \"counterpart\" ";
    const std::string offset = "client/Script.luau: its \"networkIdInScene\" ";
    const Case cases[] = {
        {"found, whatever the case of its id", "Keeper", std::nullopt, 2, ""},
        {"found", "Gate", std::nullopt, 3, ""},
        {"agreeing", "Gate", 3, 3, ""},
        {"one of two, named by its place", "Lamp", 6, 6, ""},
        {"no behaviour of the scene", "Bell", std::nullopt, std::nullopt,
         named + "Bell" + Tools::kCounterpartMissing + yard + Tools::kNamePlaceInstead},
        {"no class at all", "Crate", std::nullopt, std::nullopt,
         named + "Crate" + Tools::kCounterpartMissing + yard + Tools::kNamePlaceInstead},
        {"near a class of the scene", "kepeer", std::nullopt, std::nullopt,
         named + "kepeer" + Tools::kCounterpartMissing + yard + Tools::kDidYouMean + "Keeper?)" +
             Tools::kNamePlaceInstead},
        {"near only a class the scene has no behaviour of", "Bel", std::nullopt, std::nullopt,
         named + "Bel" + Tools::kCounterpartMissing + yard + Tools::kNamePlaceInstead},
        {"more than one", "Lamp", std::nullopt, std::nullopt,
         named + "Lamp is 2" + Tools::kCounterpartRepeated + yard + Tools::kNameOnePlace},
        {"disagreeing on a behaviour", "Gate", 2, std::nullopt,
         offset + "2" + Tools::kCounterpartDisagrees + "Gate is in " + yard + ": it is a behaviour of \"Yard\" of the class Keeper"},
        {"disagreeing on a game object", "Gate", 4, std::nullopt,
         offset + "4" + Tools::kCounterpartDisagrees + "Gate is in " + yard + ": it is the game object \"Shed\""},
        {"disagreeing on a behaviour of no class", "Gate", 7, std::nullopt,
         offset + "7" + Tools::kCounterpartDisagrees + "Gate is in " + yard + ": it is a behaviour of \"Shed\""},
        {"past the scene", "Gate", 8, std::nullopt, offset + "8" + Tools::kPastTheScene + "8 network ids " + yard + " takes"},
    };
    for (const Case& c : cases)
    {
        world.clientScripts = {{"client/Script.luau", world.assets[0].id, c.networkIdInScene, "", c.counterpart}};
        Tools::PackResult packed = Tools::Pack(world);
        EXPECT_EQ(packed.error, c.error) << c.name;
        if (!c.found)
            continue;
        ASSERT_EQ(packed.clientScripts.size(), 1u) << c.name;
        EXPECT_EQ(packed.clientScripts[0].networkIdInScene, c.found) << c.name;
        ASSERT_TRUE(packed.clientScripts[0].counterpart) << c.name;
        EXPECT_EQ(packed.clientScripts[0].counterpart->kind, Tools::SceneIdHolder::Kind::Behaviour) << c.name;
    }

    // An object of a megabyte's name is cut as every echoed name is.
    {
        Tools::World huge = world;
        std::string name(size_t(1) << 20, 'S');
        huge.assets[0].source.replace(huge.assets[0].source.find("\"Shed\""), 6, "string.rep('S', 2^20)");
        huge.clientScripts = {{"client/Script.luau", huge.assets[0].id, 4, "", "Gate"}};
        EXPECT_EQ(Tools::Pack(huge).error, offset + "4" + Tools::kCounterpartDisagrees + "Gate is in " + yard +
                                                ": it is the game object \"" + Tools::Echoed(name) + "\"");
        EXPECT_EQ(Tools::Echoed(name), std::string(Tools::kMaxEchoedBytes, 'S') + "... (1048376 more bytes)");
    }

    // A place found for a counterpart is the script's network id: no other script of the
    // scene may have it. Each script at a place taken is named with the first there.
    world.assets.push_back({Id96::FromHex("0000000000000000000000a2"), Tools::AssetKind::Scene, "Scenes/Shed.scene",
                            "local shed = OP_G('Shed', 'Untagged', 0, OP_P, OP_NID(), 1, OP_NID())\n"
                            "return shed, { OP_B(shed, OP_NID(), '0000000000000000000000b2') }"});
    const Id96 shed = world.assets.back().id;
    auto script = [&](const char* name, std::optional<uint32_t> place, std::optional<std::string> counterpart,
                      Id96 scene) {
        return Tools::ClientScript{std::string("client/") + name + ".luau", scene, place, "", std::move(counterpart)};
    };
    auto shares = [](const char* file, const char* first) {
        return std::string("client/") + file + ".luau" + Tools::kSharedNetworkId + "client/" + first + ".luau";
    };
    const Id96 yardId = world.assets[0].id;
    const struct
    {
        const char* name;
        std::vector<Tools::ClientScript> scripts;
        std::string error;
    } shared[] = {
        {"by its counterpart",
         {script("Gate", 3, std::nullopt, yardId), script("Other", std::nullopt, "Gate", yardId)},
         shares("Other", "Gate")},
        {"three at one place",
         {script("A", std::nullopt, "Gate", yardId), script("B", 3, std::nullopt, yardId),
          script("C", 3, "Gate", yardId)},
         shares("B", "A") + "\n" + shares("C", "A")},
        {"two places, interleaved, and a scene of its own",
         {script("A", 2, std::nullopt, yardId), script("B", std::nullopt, "Gate", yardId),
          script("C", std::nullopt, "Gate", shed), script("D", std::nullopt, "Keeper", yardId),
          script("E", 3, std::nullopt, yardId), script("F", 3, "Gate", yardId),
          script("G", std::nullopt, std::nullopt, yardId)},
         shares("D", "A") + "\n" + shares("E", "B") + "\n" + shares("F", "B")},
    };
    for (const auto& c : shared)
    {
        world.clientScripts = c.scripts;
        EXPECT_EQ(Tools::Pack(world).error, c.error) << c.name;
    }
}

} // namespace
} // namespace Quorvale::Test
