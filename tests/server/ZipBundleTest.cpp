// The zip bundle reader over zip archives made by minizip's own writer: entry order,
// kinds and names from the manifest's paths, manifest errors, and archives that lie about
// their sizes or are cut short.
#include "server/bundle/ZipBundle.h"
#include "tests/server/OpenedBundle.h"
#include "tests/support/ZipWriter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <string>

namespace Quorvale::Test {
namespace {

using Bytes = std::vector<uint8_t>;

// Ids that sort in the order of their number, as the manifest's members do.
std::string IdHex(int number)
{
    return Id96::FromWords(0, 0, number).ToHex();
}

Bytes Text(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

// Names the bundle type explicitly, whereas some tests below call the untyped OpenedBundle::Of and
// then check or ignore which bundle it picked.
OpenedBundle OpenZip(const Bytes& bytes)
{
    return OpenedBundle::Of<ZipBundle>(bytes);
}

// Collects paths in the order Entries() gives them, so comparing against a vector also checks the
// order.
std::vector<std::string> PathsOf(const Bundle& bundle)
{
    std::vector<std::string> paths;
    for (const auto& entry : bundle.Entries())
        paths.push_back(entry->path);
    return paths;
}

TEST(ZipBundle, TheArchiveOrderDecidesTheEntryOrder)
{
    // Three ids are listed, but no file exists for Missing, and Unlisted.scene has no manifest
    // member. Only two entries can come out, and the test expects Arena before Lobby because that
    // is the order in the archive, although Lobby has the lower id.
    std::string manifest = R"({")" + IdHex(1) + R"(": "Scenes/Lobby.scene", ")" + IdHex(2) +
                           R"(": "Scenes/Arena.scene", ")" + IdHex(3) + R"(": "Scenes/Missing.scene"})";
    OpenedBundle opened = OpenedBundle::Of(ZipWriter::Bundle(
        manifest,
        {{"Scenes/Arena.scene", Text("arena")}, {"Unlisted.scene", Text("x")}, {"Scenes/Lobby.scene", Text("lobby")}}));
    ASSERT_NE(dynamic_cast<ZipBundle*>(opened.bundle.get()), nullptr);
    EXPECT_EQ(PathsOf(*opened.bundle), (std::vector<std::string>{"Scenes/Arena.scene", "Scenes/Lobby.scene"}));

    // Index 0 of kind Scene is the first scene in entry order, which is Arena and so carries id 2,
    // not 1.
    auto arena = opened->GetEntryOfKind(Bundle::Scene, 0);
    ASSERT_NE(arena, nullptr);
    EXPECT_EQ(arena->id, Id96::FromWords(0, 0, 2));
    EXPECT_EQ(arena->name, "Arena");
    // dataSize is the five bytes of "arena"; skipSize is only required to be positive, and
    // dataOffset is zero.
    EXPECT_EQ(arena->dataSize, 5);
    EXPECT_GT(arena->skipSize, 0);
    EXPECT_EQ(arena->dataOffset, 0u);
    // The entry points back, through a weak reference, to the very bundle that made it.
    EXPECT_EQ(arena->bundle.lock(), opened.bundle);
    EXPECT_EQ(opened->ReadEntryData(arena), Text("arena"));
    EXPECT_EQ(opened->FindEntryById(Id96::FromWords(0, 0, 1))->path, "Scenes/Lobby.scene");
    // Id 3 is in the manifest, but with no file behind it there is no entry to find.
    EXPECT_EQ(opened->FindEntryById(Id96::FromWords(0, 0, 3)), nullptr);
    EXPECT_EQ(opened->GetMemoryUsage(), 16 + (44 + 18 + 5 + 125) + (44 + 18 + 5 + 125));
}

TEST(ZipBundle, KindAndNameFollowThePath)
{
    struct Case
    {
        std::string path;
        uint8_t kind;
        std::string name;
    };
    // The name is the text between the last slash and the last dot after it. "My.Door.script"
    // gives "My.Door", "Main.world" has no slash and gives "", and "Lobby.Scene" keeps its name
    // but gets no kind, since the extension must match in case.
    const Case cases[] = {
        {"World/Main.world", Bundle::World, "Main"},
        {"Main.world", Bundle::World, ""},
        {"Assets/My.Door.script", Bundle::Script, "My.Door"},
        {"a/b.scriptableobject", Bundle::ScriptableObject, "b"},
        {"Scenes/Lobby.Scene", Bundle::None, "Lobby"},
        {"deep/er/Thing.prefab", Bundle::Prefab, "Thing"},
        {"Scripts/__types.script", Bundle::Script, "__types"},
        {"v1.2/noext", Bundle::None, ""},
        {"dir/.hidden", Bundle::None, ""},
        {"dir/", Bundle::None, ""},
        {"a/b/c.d/e.f", Bundle::None, "e"},
        {"line\nbreak/x.scene", Bundle::Scene, ""},
    };
    nlohmann::json manifest = nlohmann::json::object();
    std::vector<std::pair<std::string, Bytes>> files;
    // Ids are numbered from 1 in case order, and files are added in the same order, so entry i
    // lines up with case i.
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        manifest[IdHex(int(i + 1))] = cases[i].path;
        files.emplace_back(cases[i].path, Text("data"));
    }
    OpenedBundle opened = OpenZip(ZipWriter::Bundle(manifest.dump(), files));
    // Every case becomes an entry, including those whose kind is None and whose name is empty.
    ASSERT_EQ(opened->Entries().size(), std::size(cases));
    const std::regex nameOfPath(".*/(.*)\\.(.*)");
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const auto& entry = *opened->Entries()[i];
        EXPECT_EQ(entry.path, cases[i].path);
        EXPECT_EQ(int(entry.kind), int(cases[i].kind)) << cases[i].path;
        EXPECT_EQ(entry.name, cases[i].name) << cases[i].path;
        // The name is what the expression captures.
        std::smatch match;
        // regex_match must cover the whole path, and '.' matches no newline. So
        // "line\nbreak/x.scene" gives "", as the table expects, while its kind is still Scene.
        std::string expected = std::regex_match(cases[i].path, match, nameOfPath) ? match[1].str() : "";
        EXPECT_EQ(entry.name, expected) << cases[i].path;
    }
}

TEST(ZipBundle, ManifestPathsMatchExactlyButFilesAreFoundIgnoringCase)
{
    std::string manifest = R"({")" + IdHex(1) + R"(": "scenes/lobby.scene"})";
    OpenedBundle opened = OpenZip(ZipWriter::Bundle(manifest, {{"Scenes/Lobby.scene", Text("lobby")}}));
    // The manifest's lower-case path does not equal the archived "Scenes/Lobby.scene", so no entry
    // is listed.
    EXPECT_TRUE(opened->Entries().empty());
    auto& zip = static_cast<ZipBundle&>(*opened.bundle);
    // ReadFile finds the same file under any case of its path, and a path with no file reads as
    // empty.
    EXPECT_EQ(zip.ReadFile("scenes/LOBBY.scene"), Text("lobby"));
    EXPECT_TRUE(zip.ReadFile("scenes/other.scene").empty());
}

TEST(ZipBundle, TwoIdsForOnePathGiveOneEntryWithTheLastId)
{
    // The member for id 2 comes first in the text, yet id 2 wins. The manifest's members sort by
    // key, so id 1 is met first and id 2 replaces it as the last one.
    std::string manifest = R"({")" + IdHex(2) + R"(": "a/Door.script", ")" + IdHex(1) + R"(": "a/Door.script"})";
    OpenedBundle opened = OpenZip(ZipWriter::Bundle(manifest, {{"a/Door.script", Text("door")}}));
    ASSERT_EQ(opened->Entries().size(), 1u);
    EXPECT_EQ(opened->Entries()[0]->id, Id96::FromWords(0, 0, 2));
}

TEST(ZipBundle, ManifestsThatListNothing)
{
    const Bytes files = Text("data");
    // None of these may throw, and all must list nothing. The cases are an empty array or object,
    // null, empty manifest text, an archive with no manifest at all, bytes that are no zip, and no
    // bytes.
    const Bytes cases[] = {
        ZipWriter::Bundle("[]", {{"a/b.scene", files}}),
        ZipWriter::Bundle("{}", {{"a/b.scene", files}}),
        ZipWriter::Bundle("null", {{"a/b.scene", files}}),
        ZipWriter::Bundle("", {{"a/b.scene", files}}),
        [&] {
            ZipWriter writer;
            writer.Add("a/b.scene", files);
            return writer.Finish();
        }(),
        Text("not a zip archive at all"),
        Bytes{},
    };
    for (const Bytes& bytes : cases)
        EXPECT_TRUE(OpenedBundle::Of(bytes)->Entries().empty());
}

TEST(ZipBundle, ManifestErrorsPropagate)
{
    const std::string id = IdHex(1);
    struct Case
    {
        std::string manifest;
        int id;
        const char* message; // the end of the library's text
    };
    // A top-level array or number fails with 207 when its keys are read, a non-string path fails
    // with 302, and both an unclosed object and a comment fail parsing with 101, whose text is not
    // compared.
    const Case cases[] = {
        {R"(["a/b.scene"])", 207, "cannot use key() for non-object iterators"},
        {"42", 207, "cannot use key() for non-object iterators"},
        {R"({")" + id + R"(": 5})", 302, "type must be string, but is number"},
        {R"({")" + id + R"(": null})", 302, "type must be string, but is null"},
        {R"({")" + id + R"(": "a/b.scene")", 101, nullptr},
        {"// comment\n{}", 101, nullptr},
    };
    for (const Case& c : cases)
    {
        Bytes bytes = ZipWriter::Bundle(c.manifest, {{"a/b.scene", Text("data")}});
        try
        {
            OpenedBundle::Of(bytes);
            ADD_FAILURE() << c.manifest << " loaded";
        }
        catch (const nlohmann::json::exception& error)
        {
            EXPECT_EQ(error.id, c.id) << c.manifest;
            if (c.message)
            {
                // Only the end is compared, because the library puts its own prefix before the
                // message.
                EXPECT_TRUE(std::string(error.what()).ends_with(c.message)) << error.what();
            }
        }
    }
}

TEST(ZipBundle, ManifestTextEndsAtItsFirstZeroByte)
{
    std::string manifest = R"({")" + IdHex(1) + R"(": "a/b.scene"})";
    // The length argument keeps the embedded zero, so the archived manifest holds the JSON, then a
    // zero byte, then the unclosed brace. That brace would fail to parse if it were read.
    manifest += std::string("\0 trailing garbage {", 20);
    OpenedBundle opened = OpenZip(ZipWriter::Bundle(manifest, {{"a/b.scene", Text("data")}}));
    EXPECT_EQ(opened->Entries().size(), 1u);
}

TEST(ZipBundle, StoredDeflatedAndEmptyFilesRead)
{
    const Bytes big(100000, 'z');
    ZipWriter writer;
    writer.Add(".id",
               R"({")" + IdHex(1) + R"(": "s.script", ")" + IdHex(2) + R"(": "d.script", ")" + IdHex(3) +
                   R"(": "e.script"})");
    // The same 100000 bytes are stored once under level 0 and once deflated under level 9, and an
    // empty file is added as well.
    writer.Add("s.script", big, 0).Add("d.script", big, 9).Add("e.script", Bytes{}, 6);
    OpenedBundle opened = OpenZip(writer.Finish());
    ASSERT_EQ(opened->Entries().size(), 3u);
    EXPECT_EQ(opened->ReadEntryData(opened->Entries()[0]), big);
    EXPECT_EQ(opened->ReadEntryData(opened->Entries()[1]), big);
    // Repeated 'z' deflates well, so the deflated entry's skipSize stays below 1000 although its
    // data is 100000 bytes.
    EXPECT_LT(opened->Entries()[1]->skipSize, 1000);
    EXPECT_TRUE(opened->ReadEntryData(opened->Entries()[2]).empty());
    // A null entry reads as empty rather than failing.
    EXPECT_TRUE(opened->ReadEntryData(nullptr).empty());
}

TEST(ZipBundle, LongFileNamesAreSkippedOrUnreadable)
{
    // "a/" plus 600 characters plus ".script" is 609 bytes, past 511. The second name is 309
    // bytes, past 255 but within 511.
    const std::string tooLong = "a/" + std::string(600, 'n') + ".script";
    const std::string unlocatable = "a/" + std::string(300, 'n') + ".script";
    nlohmann::json manifest = {{IdHex(1), tooLong}, {IdHex(2), unlocatable}, {IdHex(3), "a/ok.script"}};
    OpenedBundle opened = OpenZip(ZipWriter::Bundle(
        manifest.dump(), {{tooLong, Text("x")}, {unlocatable, Text("y")}, {"a/ok.script", Text("z")}}));
    // A name past the 511-byte buffer is no entry; one past minizip's 255-byte lookup limit
    // is listed but reads as nothing.
    EXPECT_EQ(PathsOf(*opened.bundle), (std::vector<std::string>{unlocatable, "a/ok.script"}));
    // Entries()[0] is the 309-byte name: it is listed, but reading it gives nothing.
    EXPECT_TRUE(opened->ReadEntryData(opened->Entries()[0]).empty());
    EXPECT_EQ(opened->ReadEntryData(opened->Entries()[1]), Text("z"));
}

// Entries whose declared size is refused or does not match what inflation yields read as
// nothing, quickly and without allocating what they declare. The real bomb inflates to
// more than the cap from a few hundred KiB.
TEST(ZipBundle, EntriesThatLieAboutTheirSizeReadAsNothing)
{
    // The bomb inflates to the cap plus 16 MiB (16 << 20 bytes), so it really exceeds the cap
    // whatever it declares.
    const uint64_t bombSize = uint64_t(ZipBundle::kMaxEntrySize) + (16u << 20);
    const Bytes bomb = DeflateZeros(bombSize);
    const Bytes kibi = DeflateZeros(1024);
    const Bytes zeros(1024, 0);
    const uint32_t zerosCrc = Crc32(zeros);
    Bytes damaged = DeflateZeros(4096);
    // Flipping one byte in the middle of the stream corrupts the deflated data while keeping its
    // length.
    damaged[damaged.size() / 2] ^= 0x5A;

    struct Case
    {
        const char* what;
        const Bytes& deflated;
        uint32_t declared;
        uint32_t crc;
    };
    const Case cases[] = {
        {"bomb declaring its size", bomb, uint32_t(bombSize), 0},
        {"bomb declaring 4 KiB", bomb, 4096, 0},
        {"declares more than the cap", kibi, ZipBundle::kMaxEntrySize + 1, zerosCrc},
        {"declares more than deflate can give", kibi, 64u << 20, zerosCrc},
        {"declares less than it has", kibi, 1000, zerosCrc},
        {"declares more than it has", kibi, 2000, zerosCrc},
        {"wrong checksum", kibi, 1024, zerosCrc ^ 1},
        {"damaged data", damaged, 4096, Crc32(Bytes(4096, 0))},
    };
    ZipWriter writer;
    nlohmann::json manifest = nlohmann::json::object();
    for (size_t i = 0; i < std::size(cases); ++i)
        manifest[IdHex(int(i + 1))] = "lie/" + std::to_string(i) + ".scene";
    manifest[IdHex(100)] = "true.scene";
    writer.Add(".id", manifest.dump());
    for (size_t i = 0; i < std::size(cases); ++i)
        writer.AddRaw("lie/" + std::to_string(i) + ".scene", cases[i].deflated, cases[i].declared, cases[i].crc);
    writer.AddRaw("true.scene", kibi, 1024, zerosCrc);
    OpenedBundle opened = OpenZip(writer.Finish());

    // Lying entries are still listed; only reading them yields nothing.
    ASSERT_EQ(opened->Entries().size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_TRUE(opened->ReadEntryData(opened->Entries()[i]).empty()) << cases[i].what;
    // The honest control proves that the reader does inflate correct entries, so the empty reads
    // above are not a general failure.
    EXPECT_EQ(opened->ReadEntryData(opened->Entries().back()), zeros);
}

// Every prefix of a zip bundle loads without failing; whatever it lists reads whole or not at all.
TEST(ZipBundle, EveryTruncationLoadsSafely)
{
    std::string manifest = R"({")" + IdHex(1) + R"(": "a.world", ")" + IdHex(2) + R"(": "b.scene"})";
    const Bytes world = Text("the world"), scene(3000, 's');
    const Bytes whole = ZipWriter::Bundle(manifest, {{"a.world", world}, {"b.scene", scene}});
    ASSERT_EQ(OpenZip(whole)->Entries().size(), 2u);
    // Every strict prefix is tried, from zero bytes up to one byte short of the whole archive.
    for (size_t length = 0; length < whole.size(); ++length)
    {
        OpenedBundle opened = OpenZip(Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(length)));
        for (const auto& entry : opened->Entries())
        {
            Bytes data = opened->ReadEntryData(entry);
            // Each read must give either nothing or the complete original. The World entry is
            // compared with the world text and every other entry with the scene bytes.
            EXPECT_TRUE(data.empty() || data == (entry->kind == Bundle::World ? world : scene)) << length;
        }
    }
}

} // namespace
} // namespace Quorvale::Test
