// The archive bundle reader over archives written by the test bundle writer: the record
// layout, the lookups, and archives that are cut short or lie about their sizes.
#include "server/bundle/ArchiveBundle.h"
#include "server/bundle/InvalidDataException.h"
#include "server/bundle/ZipBundle.h"
#include "tests/server/OpenedBundle.h"
#include "tools/worldpack/BundleWriter.h"

#include <gtest/gtest.h>

#include <string>

namespace Quorvale::Test {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Data(size_t size, uint8_t first)
{
    Bytes data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = uint8_t(first + i);
    return data;
}

OpenedBundle OpenArchive(const Bytes& bytes)
{
    return OpenedBundle::Of<ArchiveBundle>(bytes);
}

TEST(ArchiveBundle, ArchivesWithoutEntryRecordsAreEmpty)
{
    const Bytes headerOnly = Tools::BundleWriter().Written();
    const Bytes cases[] = {
        Tools::BundleWriter().Finish(), // header and the end head
        headerOnly,              // header, no records at all
        Bytes{'Q', 'V', 'A', 'B', 0},
    };
    for (const Bytes& bytes : cases)
    {
        OpenedBundle opened = OpenedBundle::Of(bytes);
        EXPECT_NE(dynamic_cast<ArchiveBundle*>(opened.bundle.get()), nullptr);
        EXPECT_TRUE(opened->Entries().empty());
    }
}

TEST(ArchiveBundle, WrongMagicThrowsAndShortStreamsAreNoArchive)
{
    EXPECT_THROW(OpenArchive(Bytes{'Q', 'V', 'A', 'X', 0, 0, 0, 0, 0, 0, 0, 0, 0}), InvalidDataException);
    EXPECT_THROW(OpenArchive(Bytes{'Q', 'V', 'A'}), InvalidDataException);

    // Fewer than four bytes: not an archive, the position untouched, read as a zip.
    Bytes bytes{'Q', 'V', 'A'};
    MemoryStream stream(bytes.data(), uint32_t(bytes.size()), false);
    EXPECT_FALSE(ArchiveBundle::IsArchive(stream));
    EXPECT_EQ(stream.GetPosition(), 0u);
    OpenedBundle opened = OpenedBundle::Of(bytes);
    EXPECT_NE(dynamic_cast<ZipBundle*>(opened.bundle.get()), nullptr);
    EXPECT_TRUE(opened->Entries().empty());
}

TEST(ArchiveBundle, EntryRecordsCarryTheirFieldsAndPaddedDataIsSkipped)
{
    // A 10-byte entry padded to 16, then a plain one; the id block is three big-endian words.
    const Bytes first = Data(10, 1), second = Data(3, 100);
    Bytes bytes = Tools::BundleWriter()
                      .AddEntry(Id96::FromWords(1, 2, 3), Bundle::Scene, "scenes/Lobby.scene", first, 16, -7)
                      .AddEntry(Id96::FromWords(4, 5, 6), Bundle::Script, "Scripts/Door.script", second)
                      .Finish();
    OpenedBundle opened = OpenArchive(bytes);
    ASSERT_EQ(opened->Entries().size(), 2u);

    const auto& lobby = *opened->Entries()[0];
    const uint32_t lobbyData = 13 + 25 + 17 + 2 + uint32_t(std::string("scenes/Lobby.scene").size());
    EXPECT_EQ(lobby.id, Id96::FromWords(1, 2, 3));
    EXPECT_EQ(Bytes(bytes.begin() + 13 + 25, bytes.begin() + 13 + 25 + 12),
              (Bytes{0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3}));
    EXPECT_EQ(lobby.kind, Bundle::Scene);
    EXPECT_EQ(lobby.extra, -7);
    EXPECT_EQ(lobby.path, "scenes/Lobby.scene");
    EXPECT_EQ(lobby.name, "Lobby");
    EXPECT_EQ(lobby.dataOffset, lobbyData);
    EXPECT_EQ(lobby.dataSize, 10);
    EXPECT_EQ(lobby.skipSize, 16);
    EXPECT_EQ(lobby.bundle.lock(), opened.bundle);
    EXPECT_EQ(opened->ReadEntryData(opened->Entries()[0]), first);

    // The next head starts 16 bytes after the first data byte.
    const auto& door = *opened->Entries()[1];
    EXPECT_EQ(door.dataOffset, lobbyData + 16 + 25 + 17 + 2 + uint32_t(door.path.size()));
    EXPECT_EQ(opened->ReadEntryData(opened->Entries()[1]), second);

    EXPECT_EQ(opened->GetMemoryUsage(), 16 + (44 + 18 + 5 + 125) + (44 + 19 + 4 + 125));
}

TEST(ArchiveBundle, RecordOfAnotherCodeEndsTheListAfterItself)
{
    Bytes bytes = Tools::BundleWriter()
                      .AddEntry(Id96::FromWords(1, 0, 0), Bundle::Prefab, "a.prefab", Data(4, 0))
                      .AddHead(2, 5, 0)
                      .AddBytes(Data(5, 0))
                      .AddEntry(Id96::FromWords(2, 0, 0), Bundle::Prefab, "b.prefab", Data(4, 0))
                      .Finish();
    OpenedBundle opened = OpenArchive(bytes);
    ASSERT_EQ(opened->Entries().size(), 1u);
    EXPECT_EQ(opened->Entries()[0]->path, "a.prefab");
    EXPECT_EQ(opened.stream->GetPosition(), 13u + 25 + 17 + 2 + 8 + 4 + 25 + 5);
}

TEST(ArchiveBundle, LookupsByIdKindIndexAndName)
{
    const Id96 shared = Id96::FromWords(-1, 0, 9);
    Bytes bytes = Tools::BundleWriter()
                      .AddEntry(shared, Bundle::Scene, "scenes/MyLobby.scene", Data(1, 1))
                      .AddEntry(Id96::FromWords(0, 0, 1), Bundle::World, "Main.world", Data(1, 2))
                      .AddEntry(shared, Bundle::Scene, "scenes/Lobby.scene", Data(1, 3))
                      .AddEntry(Id96::FromWords(1, 0, 0), Bundle::Scene, "scenes/Arena.scene", Data(1, 4))
                      .Finish();
    OpenedBundle opened = OpenArchive(bytes);
    const auto& entries = opened->Entries();
    ASSERT_EQ(entries.size(), 4u);

    // Both entries of one id are listed; the first is the one found by id.
    EXPECT_EQ(opened->FindEntryById(shared), entries[0]);
    EXPECT_EQ(opened->GetEntriesOfKind(Bundle::Scene), (std::vector{entries[0], entries[2], entries[3]}));
    EXPECT_EQ(opened->FindEntryById(Id96::FromWords(1, 0, 0)), entries[3]);
    EXPECT_EQ(opened->FindEntryById(Id96::FromWords(2, 0, 0)), nullptr);

    EXPECT_EQ(opened->GetEntryOfKind(Bundle::Scene, 1), entries[2]);
    EXPECT_EQ(opened->GetEntryOfKind(Bundle::Scene, 3), nullptr);
    EXPECT_EQ(opened->GetEntryOfKind(Bundle::Scene, -1), nullptr);
    EXPECT_EQ(opened->GetEntryOfKind(Bundle::Prefab, 0), nullptr);

    // The name is a suffix of the path: MyLobby comes first and matches Lobby.scene.
    EXPECT_EQ(opened->FindEntryByName(Bundle::Scene, "Lobby.scene"), entries[0]);
    EXPECT_EQ(opened->FindEntryByName(Bundle::Scene, "/Lobby.scene"), entries[2]);
    EXPECT_EQ(opened->FindEntryByName(Bundle::Scene, ""), entries[0]);
    EXPECT_EQ(opened->FindEntryByName(Bundle::World, "Lobby.scene"), nullptr);
    EXPECT_EQ(opened->FindEntryByName(Bundle::Scene, "a/much/longer/path/than/any/scenes/Lobby.scene"), nullptr);
}

TEST(ArchiveBundle, EntryNamesAreTheStemsOfTheirPaths)
{
    const std::pair<std::string, std::string> cases[] = {
        {"scenes/Lobby.scene", "Lobby"},
        {"a/b.c.d", "b.c"},
        {".hidden", ".hidden"},
        {"dir/.hidden", ".hidden"},
        {"scenes/", ""},
        {"noext", "noext"},
        {"a\\b\\c.txt", "c"},
        {"C:world.world", "world"},
        {"a/b:stream.txt", "b"},
        {"a/..", ".."},
        {"a/.", "."},
        {"..x", "."},
        {std::string("cut\0off.scene", 13), "cut"},
    };
    Tools::BundleWriter writer;
    for (const auto& [path, stem] : cases)
        writer.AddEntry(Id96(), Bundle::Script, path, {});
    OpenedBundle opened = OpenArchive(writer.Finish());
    ASSERT_EQ(opened->Entries().size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(opened->Entries()[i]->name, cases[i].second) << cases[i].first;
    // The stored path ends at its first zero byte.
    EXPECT_EQ(opened->Entries().back()->path, "cut");
}

// Records whose sizes do not fit the stream end the list; the good entry before stays and
// no entry can read outside the bytes.
TEST(ArchiveBundle, RecordsThatDoNotFitEndTheList)
{
    const Id96 id = Id96::FromWords(7, 7, 7);
    struct Case
    {
        const char* what;
        Bytes bad;
    };
    const Case cases[] = {
        {"negative data size", Tools::BundleWriter().AddEntryHead(id, 3, "x", -1, 0).AddBytes(Data(8, 0)).Finish()},
        {"negative skip size", Tools::BundleWriter().AddEntryHead(id, 3, "x", 4, -8).AddBytes(Data(8, 0)).Finish()},
        {"data past the end", Tools::BundleWriter().AddEntryHead(id, 3, "x", 1000, 0).AddBytes(Data(8, 0)).Finish()},
        {"huge data size", Tools::BundleWriter().AddEntryHead(id, 3, "x", 0x7FFFFFFF, 0).Finish()},
        {"path past the end",
         Tools::BundleWriter().AddHead(1, 0, 0).AddBytes(Bytes(17, 0)).AddBytes({0xFF, 0x00, 'a'}).Written()},
        {"length cut off", Tools::BundleWriter().AddHead(1, 0, 0).AddBytes(Bytes(17, 0)).AddBytes({0x01}).Written()},
        {"block cut off", Tools::BundleWriter().AddHead(1, 0, 0).AddBytes(Bytes(16, 0)).Written()},
        {"head cut off", Tools::BundleWriter().AddBytes(Bytes(24, 1)).Written()},
    };
    const Bytes good = Data(5, 9);
    const Bytes prefix = Tools::BundleWriter().AddEntry(Id96::FromWords(1, 1, 1), 2, "good.scene", good).Written();
    for (const Case& c : cases)
    {
        Bytes bytes = prefix;
        bytes.insert(bytes.end(), c.bad.begin() + 13, c.bad.end());
        OpenedBundle opened = OpenArchive(bytes);
        ASSERT_EQ(opened->Entries().size(), 1u) << c.what;
        EXPECT_EQ(opened->ReadEntryData(opened->Entries()[0]), good) << c.what;
        EXPECT_EQ(opened->FindEntryById(id), nullptr) << c.what;
    }
}

// A record's padding is no part of its entry: when the padding runs past the end, the
// entry is kept, reads its whole data and is the last one listed.
TEST(ArchiveBundle, PaddingPastTheEndKeepsTheEntryAndEndsTheList)
{
    const Id96 id = Id96::FromWords(7, 7, 7);
    const Bytes types = Data(6, 40);
    Bytes shortByOne = Tools::BundleWriter().AddEntry(id, 3, "__types.script", types, 16).Written();
    shortByOne.pop_back();
    const std::pair<const char*, Bytes> cases[] = {
        {"padding far past the end",
         Tools::BundleWriter().AddEntryHead(id, 3, "__types.script", 6, 1000).AddBytes(types).Written()},
        {"padding short by one byte", shortByOne},
        {"padding up to the end", Tools::BundleWriter().AddEntry(id, 3, "__types.script", types, 16).Written()},
    };
    const Bytes good = Data(5, 9);
    const Bytes prefix = Tools::BundleWriter().AddEntry(Id96::FromWords(1, 1, 1), 2, "good.scene", good).Written();
    for (const auto& [what, record] : cases)
    {
        SCOPED_TRACE(what);
        Bytes bytes = prefix;
        bytes.insert(bytes.end(), record.begin() + 13, record.end());
        OpenedBundle opened = OpenArchive(bytes);
        ASSERT_EQ(opened->Entries().size(), 2u);
        EXPECT_EQ(opened->ReadEntryData(opened->Entries()[0]), good);
        EXPECT_EQ(opened->FindEntryById(id), opened->Entries()[1]);
        EXPECT_EQ(opened->ReadEntryData(opened->Entries()[1]), types);
    }
}

// Every prefix of a valid archive loads without reading outside it, with entries for the
// records whose data is whole only (their padding may be cut), each reading its own bytes.
TEST(ArchiveBundle, EveryTruncationKeepsTheRecordsWithWholeDataOnly)
{
    const Bytes datas[] = {Data(10, 1), Data(0, 0), Data(33, 50)};
    Tools::BundleWriter writer;
    std::vector<size_t> dataEnds;
    writer.AddEntry(Id96::FromWords(1, 0, 0), Bundle::World, "World/Main.world", datas[0], 16);
    dataEnds.push_back(writer.Written().size() - (16 - 10));
    writer.AddEntry(Id96::FromWords(2, 0, 0), Bundle::Script, "__types.script", datas[1]);
    dataEnds.push_back(writer.Written().size());
    writer.AddEntry(Id96::FromWords(3, 0, 0), Bundle::Prefab, "p/Thing.prefab", datas[2], 40);
    dataEnds.push_back(writer.Written().size() - (40 - 33));
    const Bytes whole = writer.Finish();

    for (size_t length = 0; length <= whole.size(); ++length)
    {
        Bytes cut(whole.begin(), whole.begin() + std::ptrdiff_t(length));
        if (length < 4)
        {
            EXPECT_THROW(OpenArchive(cut), InvalidDataException);
            continue;
        }
        OpenedBundle opened = OpenArchive(cut);
        size_t complete = 0;
        while (complete < dataEnds.size() && dataEnds[complete] <= length)
            ++complete;
        ASSERT_EQ(opened->Entries().size(), complete) << "length " << length;
        for (size_t i = 0; i < complete; ++i)
            EXPECT_EQ(opened->ReadEntryData(opened->Entries()[i]), datas[i]) << "length " << length;
    }
}

} // namespace
} // namespace Quorvale::Test
