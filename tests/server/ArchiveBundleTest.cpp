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

// The reason an archive is refused; null when it loads.
const char* RefusalOf(const Bytes& bytes)
{
    try
    {
        OpenArchive(bytes);
    }
    catch (const InvalidDataException& refused)
    {
        return refused.Reason() != nullptr ? refused.Reason() : "no reason";
    }
    return nullptr;
}

// Damaged bytes are never taken for a shorter list: a header or record cut off by the end
// of the stream, or sizes that cannot be, refuse the whole archive with the reason.
TEST(ArchiveBundle, DamagedArchivesAreRefusedWithTheReason)
{
    const Id96 id = Id96::FromWords(7, 7, 7);
    struct Case
    {
        const char* what;
        Bytes bad; // a whole archive, whose records follow the good entry
        const char* reason;
    };
    const Case cases[] = {
        {"negative data size", Tools::BundleWriter().AddEntryHead(id, 3, "x", -1, 0).AddBytes(Data(8, 0)).Finish(),
         kArchiveNegativeSize},
        {"negative skip size", Tools::BundleWriter().AddEntryHead(id, 3, "x", 4, -8).AddBytes(Data(8, 0)).Finish(),
         kArchiveNegativeSize},
        {"negative size of another code", Tools::BundleWriter().AddHead(2, -3, 0).Finish(), kArchiveNegativeSize},
        {"data past the end", Tools::BundleWriter().AddEntryHead(id, 3, "x", 1000, 0).AddBytes(Data(8, 0)).Finish(),
         kArchiveRecordCut},
        {"huge data size", Tools::BundleWriter().AddEntryHead(id, 3, "x", 0x7FFFFFFF, 0).Finish(), kArchiveRecordCut},
        {"path past the end",
         Tools::BundleWriter().AddHead(1, 0, 0).AddBytes(Bytes(17, 0)).AddBytes({0xFF, 0x00, 'a'}).Written(),
         kArchiveRecordCut},
        {"length cut off", Tools::BundleWriter().AddHead(1, 0, 0).AddBytes(Bytes(17, 0)).AddBytes({0x01}).Written(),
         kArchiveRecordCut},
        {"block cut off", Tools::BundleWriter().AddHead(1, 0, 0).AddBytes(Bytes(16, 0)).Written(), kArchiveRecordCut},
        {"head cut off", Tools::BundleWriter().AddBytes(Bytes(24, 1)).Written(), kArchiveRecordCut},
        {"end head cut off", Tools::BundleWriter().AddBytes({0xFF, 0, 0}).Written(), kArchiveRecordCut},
    };
    const Bytes prefix = Tools::BundleWriter().AddEntry(Id96::FromWords(1, 1, 1), 2, "good.scene", Data(5, 9)).Written();
    for (const Case& c : cases)
    {
        Bytes bytes = prefix;
        bytes.insert(bytes.end(), c.bad.begin() + 13, c.bad.end());
        EXPECT_STREQ(RefusalOf(bytes), c.reason) << c.what;
    }
    // The header itself cut short, however little is missing.
    const Bytes header = Tools::BundleWriter().Written();
    for (size_t length = 4; length < header.size(); ++length)
        EXPECT_STREQ(RefusalOf(Bytes(header.begin(), header.begin() + std::ptrdiff_t(length))), kArchiveHeaderCut)
            << "length " << length;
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

// Every prefix of a valid archive is refused when it ends inside the header or a record,
// and loads otherwise: where a record ends (tools leave the end head off), or inside the
// last entry's padding (tools leave that off too), with the entries whose data is whole,
// each reading its own bytes.
TEST(ArchiveBundle, EveryCutIsRefusedUnlessARecordIsWholeBeforeIt)
{
    const Bytes datas[] = {Data(10, 1), Data(0, 0), Data(33, 50)};
    const int32_t paddings[] = {16, 0, 40};
    const char* const paths[] = {"World/Main.world", "__types.script", "p/Thing.prefab"};
    Tools::BundleWriter writer;
    struct Record
    {
        size_t start, dataEnd, end;
    };
    std::vector<Record> records;
    for (size_t i = 0; i < std::size(datas); ++i)
    {
        size_t start = writer.Written().size();
        writer.AddEntry(Id96::FromWords(int32_t(i + 1), 0, 0), Bundle::Script, paths[i], datas[i], paddings[i]);
        size_t end = writer.Written().size();
        size_t padding = paddings[i] > 0 ? size_t(paddings[i]) - datas[i].size() : 0;
        records.push_back({start, end - padding, end});
    }
    const Bytes whole = writer.Finish();

    for (size_t length = 4; length <= whole.size(); ++length)
    {
        SCOPED_TRACE("length " + std::to_string(length));
        Bytes cut(whole.begin(), whole.begin() + std::ptrdiff_t(length));
        const char* refusal = length < ArchiveBundle::kHeaderSize ? kArchiveHeaderCut : nullptr;
        size_t complete = 0;
        for (const Record& record : records)
        {
            if (length > record.start && length < record.dataEnd)
                refusal = kArchiveRecordCut;
            complete += length >= record.dataEnd;
        }
        if (length > records.back().end && length < whole.size())
            refusal = kArchiveRecordCut; // inside the end head
        if (refusal != nullptr)
        {
            EXPECT_STREQ(RefusalOf(cut), refusal);
            continue;
        }
        OpenedBundle opened = OpenArchive(cut);
        ASSERT_EQ(opened->Entries().size(), complete);
        for (size_t i = 0; i < complete; ++i)
            EXPECT_EQ(opened->ReadEntryData(opened->Entries()[i]), datas[i]);
    }
}

} // namespace
} // namespace Quorvale::Test
