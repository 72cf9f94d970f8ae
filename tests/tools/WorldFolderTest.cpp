// Reading world folders: the sample world packs into a bundle whose every id reference
// resolves and whose classes a world server declares; manifests that are wrong, files
// outside the folder and sources that do not compile are refused with their reason.
#include "tests/server/OpenedBundle.h"
#include "tests/server/ServerHost.h"
#include "tools/worldpack/WorldFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>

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
        {"zero byte in the archive path",
         R"({"assets": [{"file": "scripts/Door.luau", "kind": "Script", "id": "0000000000000000000000b1", "path": "a\u0000b"}]})",
         Tools::kBadArchivePath},
        {"missing source",
         "{\"assets\": [" + Asset("scripts/Gone.luau") + "]}",
         std::string("scripts/Gone.luau: ") + Tools::kCannotRead},
        {"a folder as source", "{\"assets\": [" + Asset("scripts") + "]}", Tools::kCannotRead},
        {"classes not an array", "{\"assets\": [" + good + "], \"classes\": {}}", Tools::kBadClassList},
        {"class without a name",
         "{\"assets\": [], \"classes\": [{\"scriptable\": true}]}",
         std::string("classes[0]: ") + Tools::kMissingText + "\"name\""},
        {"empty class name", "{\"assets\": [], \"classes\": [{\"name\": \"\"}]}", Tools::kBadClassName},
        {"zero byte in a class name",
         "{\"assets\": [], \"classes\": [{\"name\": \"A\\u0000B\"}]}",
         Tools::kBadClassName},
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
    WriteManifestWithAsset(Asset("scripts/Door.luau"));
    EXPECT_EQ(Error(), "");
}

TEST_F(WorldFolderTest, SourcesThatCannotBePackedAreReported)
{
    Write(folder / "scripts/Door.luau", "function self:Update(");
    WriteManifestWithAsset(Asset("scripts/Door.luau"));
    Tools::WorldFolder read = Tools::LoadWorldFolder(folder);
    ASSERT_EQ(read.error, "");
    Tools::PackResult packed = Tools::Pack(read.world);
    EXPECT_TRUE(packed.bytes.empty());
    EXPECT_EQ(packed.error.rfind("Scripts/Door.script: ", 0), 0u) << packed.error;

    // The compiler takes text up to its first zero byte; the rest would be lost unseen.
    Write(folder / "scripts/Door.luau", std::string("print('a')\0print('b')", 21));
    std::string error = Error();
    EXPECT_NE(error.find(std::string("scripts/Door.luau: ") + Tools::kZeroByteInSource), std::string::npos) << error;
}

// A world scene and a script, and the client scripts given after them.
std::string WorldWithClientScripts(const std::string& clientScripts)
{
    return R"({"assets": [{"file": "Hall.world.luau", "kind": "World", "id": "0000000000000000000000a1",
                           "path": "Worlds/Hall.world"}, )" +
           Asset("scripts/Door.luau") + R"(], "clientScripts": )" + clientScripts + "}";
}

TEST_F(WorldFolderTest, ClientScriptsAreCompiledBesideTheBundle)
{
    Write(folder / "Hall.world.luau", "return nil");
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
        {"offset past the id range",
         R"([{"file": "Bell.luau", "scene": "Hall.world.luau", "networkIdInScene": 1073741824}])",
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
          WorldWithClientScripts(R"([{"file": "Bell.luau", "scene": "Hall.world.luau", "networkIdInScene": 1073741823}])"));
    Tools::WorldFolder read = Tools::LoadWorldFolder(folder);
    ASSERT_EQ(read.error, "");
    Tools::PackResult packed = Tools::Pack(read.world);
    EXPECT_TRUE(packed.bytes.empty());
    EXPECT_TRUE(packed.clientScripts.empty());
    EXPECT_EQ(packed.error.rfind("Bell.luau: ", 0), 0u) << packed.error;
}

} // namespace
} // namespace Quorvale::Test
