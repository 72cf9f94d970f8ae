// Packing the native player records into their tables: what is written when, the
// order fields are added in, and that a record survives a pack and unpack unchanged.
#include <gtest/gtest.h>

#include "schema/GameMessageReader.h"
#include "schema/PlayerPackers.h"
#include "schema/WireBuilder.h"
#include "tests/schema/WireInspect.h"

namespace Quorvale {
namespace {

using Testing::AddedInOrder;
using Testing::Stores;
using Testing::StoredFields;
using Builder = flatbuffers::FlatBufferBuilder;
using Voffsets = std::vector<flatbuffers::voffset_t>;

// Packs one table as the root of its own buffer; Union() turns the typed offset into the raw one
// FinishBytes takes.
template <class Table, class Pack>
std::vector<uint8_t> PackAlone(Pack pack)
{
    Builder builder(kBuilderInitialSize);
    return FinishBytes(builder, pack(builder).Union());
}

// Verifies the buffer as the given table type, then returns its root. The check is an EXPECT, so
// the pointer is returned even after a failure.
template <class Table>
const Table* Root(const std::vector<uint8_t>& bytes)
{
    flatbuffers::Verifier verifier(bytes.data(), bytes.size());
    EXPECT_TRUE(verifier.VerifyBuffer<Table>(nullptr));
    return flatbuffers::GetRoot<Table>(bytes.data());
}

// Sets all eight entries, but leaves entry1 at its defaults, leaves rect->second null, and gives
// entry4's third text and entry6's text as empty. This way, round-trips also cover absent and
// empty parts.
std::unique_ptr<ClothingNftData> FullNftData()
{
    auto nft = std::make_unique<ClothingNftData>();
    nft->entry0 = std::make_unique<NftEntry0>(NftEntry0{"a", 5, "b"});
    nft->entry1 = std::make_unique<NftEntry1>();
    nft->entry2 = std::make_unique<NftEntry2>(NftEntry2{"c", "d"});
    nft->entry3 = std::make_unique<NftEntry3>();
    nft->entry3->text0 = "e";
    nft->entry3->rect = std::make_unique<NftRect>();
    nft->entry3->rect->first = std::make_unique<NftVector2>(NftVector2{1.5f, 2.5f});
    nft->entry3->vector = std::make_unique<NftVector2>(NftVector2{-1.0f, 0.0f});
    nft->entry4 = std::make_unique<NftEntry4>(NftEntry4{"f", 3, "", "g"});
    nft->entry5 = std::make_unique<NftEntry5>(NftEntry5{"h"});
    nft->entry6 = std::make_unique<NftEntry6>(NftEntry6{""});
    nft->entry7 = std::make_unique<NftEntry7>(NftEntry7{true});
    return nft;
}

// Entry i gets the id "item" plus i, the colour -1 - i and the value i. So count 2 gives colours
// -1 and -2, and entry 0 keeps the default value 0.
std::unique_ptr<ClothingList> Outfit(int count)
{
    auto list = std::make_unique<ClothingList>();
    for (int i = 0; i < count; ++i)
    {
        auto entry = std::make_unique<ClothingEntry>();
        entry->id = "item" + std::to_string(i);
        // The negative colours check the signed 8-bit field.
        entry->color = static_cast<int8_t>(-1 - i);
        entry->value = i;
        list->entries.push_back(std::move(entry));
    }
    return list;
}

// A user with every sub-record present and every field away from its default.
UserRecord FullUser()
{
    UserRecord user;
    user.id = "user-1";
    user.name = "Ann";
    user.outfit = Outfit(2);
    user.outfit->entries[0]->extraInt = -7;
    user.outfit->entries[0]->extraFlag = true;
    user.outfit->entries[0]->nftData = FullNftData();
    user.field3 = 3;
    // The high bits are set to catch sign or width loss in the unsigned field.
    user.field4 = 0xFFFFFFF0u;
    user.field5 = true;
    user.field6 = 6;
    user.field7 = 7;
    user.field8 = "eight";
    user.pet = std::make_unique<PetData>();
    user.pet->skeletonId = "dog";
    user.pet->variantType = 1;
    user.pet->variant = std::make_unique<PresenceData>();
    // Only the top bit is set, which catches a 32-bit field read as signed.
    user.pet->extraInt = 0x80000000u;
    user.pet->extraFlag = true;
    user.pet->clothing = Outfit(1);
    user.pet->nftData = FullNftData();
    user.pet->appearance = std::make_unique<PetAppearance>();
    user.pet->appearance->id = "pet-7";
    user.pet->appearance->name = "Rex";
    user.pet->appearance->clothingA = Outfit(1);
    // An empty but present list, as distinct from a null one.
    user.pet->appearance->clothingB = Outfit(0);
    auto item = std::make_unique<PetOutfitItem>();
    item->id = "collar";
    item->kind = 2;
    item->flagA = true;
    item->flagB = false;
    item->flagC = true;
    item->nftData = FullNftData();
    item->value = 9;
    user.pet->appearance->items.push_back(std::move(item));
    user.pet->appearance->nftEntry = std::make_unique<NftEntry4>(NftEntry4{"x", 1, "y", "z"});
    user.pet->appearance->enabled = false;
    user.pet->appearance->text = "txt";
    user.field10 = true;
    user.subRecord = std::make_unique<UserSubRecord>();
    user.subRecord->field0 = "s0";
    user.subRecord->field1 = 1;
    user.subRecord->entry = std::make_unique<UserSubRecordEntry>();
    user.subRecord->entry->field0 = "e0";
    user.subRecord->entry->details = std::make_unique<UserSubRecordDetails>();
    auto& details = *user.subRecord->entry->details;
    details.field0 = std::make_unique<UserSubRecordPart>(UserSubRecordPart{-4, 4, "p"});
    // 65535 is the largest 16-bit value.
    details.field1 = 65535;
    details.field2 = 2;
    // A part whose values are all defaults, present next to the full one at field0.
    details.field3 = std::make_unique<UserSubRecordPart>(UserSubRecordPart{0, 0, ""});
    details.field4 = 4;
    details.field5 = 5;
    details.field6 = 6;
    details.field7 = {1, 2, 3};
    details.field8 = 8;
    // Only the top bit of 64 is set.
    details.field11 = 1ull << 63;
    details.field12 = "d12";
    details.field13 = "d13";
    user.subRecord->field3 = "s3";
    user.subRecord->field4 = "s4";
    user.subRecord->field5 = "s5";
    user.isSubscriber = true;
    user.field13 = "thirteen";
    user.isAgeVerifiedAbove18 = true;
    return user;
}

TEST(WirePlayerRecords, FullUserSurvivesPackAndUnpackByteForByte)
{
    UserRecord user = FullUser();
    auto bytes = PackAlone<Wire::UserTable>([&](Builder& b) { return PackUserRecord(b, user); });
    const auto* table = Root<Wire::UserTable>(bytes);
    // All 15 fields, voffsets 4 through 32, are stored because every field is away from its
    // default.
    EXPECT_EQ(StoredFields(table), (Voffsets{4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32}));

    auto unpacked = UserRecord::UnPack(table);
    EXPECT_EQ(unpacked->field4, 0xFFFFFFF0u);
    EXPECT_EQ(unpacked->outfit->entries[0]->color, -1);
    EXPECT_EQ(unpacked->pet->extraInt, 0x80000000u);
    EXPECT_FALSE(unpacked->pet->appearance->items[0]->flagB);
    EXPECT_EQ(unpacked->subRecord->entry->details->field11, 1ull << 63);
    EXPECT_EQ(unpacked->pet->nftData->entry3->rect->first->y, 2.5f);
    // second was never set, and it stays null after unpacking.
    EXPECT_EQ(unpacked->pet->nftData->entry3->rect->second, nullptr);

    auto repacked = PackAlone<Wire::UserTable>([&](Builder& b) { return PackUserRecord(b, *unpacked); });
    // Packing the unpacked record must give the same bytes: nothing is lost in unpacking, and the
    // packer's output depends only on the record.
    EXPECT_EQ(repacked, bytes);
}

TEST(WirePlayerRecords, UserTableAddsFieldsLargestFirstEachGroupFromTheHighestVoffset)
{
    UserRecord user = FullUser();
    auto bytes = PackAlone<Wire::UserTable>([&](Builder& b) { return PackUserRecord(b, user); });
    // Two groups are expected, each added in descending voffset order: 30 down to 4 first, then 32
    // down to 10.
    EXPECT_TRUE(AddedInOrder(Root<Wire::UserTable>(bytes),
                             {30, 26, 22, 20, 12, 8, 6, 4, 32, 28, 24, 18, 16, 14, 10}));
}

// Only field4 is set. The id and name at voffsets 4 and 6 are written even when empty, field4 is
// written at 12, and every other field is default and left out.
TEST(WirePlayerRecords, UserWithoutPetOrClothingStoresOnlyIdNameAndNonZeroScalars)
{
    UserRecord user;
    user.field4 = 2;
    auto bytes = PackAlone<Wire::UserTable>([&](Builder& b) { return PackUserRecord(b, user); });
    const auto* table = Root<Wire::UserTable>(bytes);
    EXPECT_EQ(StoredFields(table), (Voffsets{4, 6, 12}));
    // The id is present as an empty string, not absent.
    EXPECT_EQ(table->id()->str(), "");
}

// An empty list is written as a present vector of length 0 at voffset 4, not left out.
TEST(WirePlayerRecords, EmptyOutfitIsAPresentEmptyVector)
{
    ClothingList empty;
    auto bytes = PackAlone<Wire::ClothingListTable>([&](Builder& b) { return PackClothingList(b, empty); });
    const auto* table = Root<Wire::ClothingListTable>(bytes);
    ASSERT_TRUE(Stores(table, 4));
    EXPECT_EQ(table->clothing()->size(), 0u);
}

// The packer writes the variant according to variantType, even though the variant pointer is never
// set here. Type 0 adds nothing. Type 1 adds the type byte at 6 and an empty Presence table at 8.
// Type 2 adds only the type byte at 6.
TEST(WirePlayerRecords, PetVariantIsWrittenByItsType)
{
    struct Case
    {
        uint8_t type;
        Voffsets unionFields;
    };
    for (const Case& c : {Case{0, {}}, Case{1, {6, 8}}, Case{2, {6}}})
    {
        SCOPED_TRACE(static_cast<int>(c.type));
        PetData pet;
        pet.variantType = c.type;
        auto bytes = PackAlone<Wire::PetDataTable>([&](Builder& b) { return PackPetData(b, pet); });
        const auto* table = Root<Wire::PetDataTable>(bytes);
        // Voffset 4 is expected for every type, since each case packs a default PetData.
        Voffsets expected{4};
        expected.insert(expected.end(), c.unionFields.begin(), c.unionFields.end());
        EXPECT_EQ(StoredFields(table), expected);
        if (c.type == 1)
        {
            // The Presence table written for type 1 holds no fields.
            EXPECT_TRUE(StoredFields(table->variant_as_Presence()).empty());
        }
    }
}

// Fields whose default is true are written only when false: enabled at voffset 16 of the
// appearance, and flagB at voffset 10 of an outfit item. Both read back as the value that was set.
TEST(WirePlayerRecords, TrueDefaultsAreStoredOnlyWhenFalse)
{
    for (bool value : {true, false})
    {
        PetAppearance appearance;
        appearance.enabled = value;
        auto pet = PackAlone<Wire::PetAppearanceTable>([&](Builder& b) { return PackPetAppearance(b, appearance); });
        const auto* appearanceTable = Root<Wire::PetAppearanceTable>(pet);
        EXPECT_EQ(Stores(appearanceTable, 16), !value);
        EXPECT_EQ(appearanceTable->enabled(), value);
        // Voffset 4 is the first stored field whether or not enabled is written.
        EXPECT_EQ(StoredFields(appearanceTable).front(), 4);

        PetAppearance withItem;
        withItem.items.push_back(std::make_unique<PetOutfitItem>());
        withItem.items[0]->flagB = value;
        auto itemBytes = PackAlone<Wire::PetAppearanceTable>([&](Builder& b) { return PackPetAppearance(b, withItem); });
        const auto* item = Root<Wire::PetAppearanceTable>(itemBytes)->items()->Get(0);
        EXPECT_EQ(Stores(item, 10), !value);
        EXPECT_EQ(item->flag_b(), value);
    }
}

// With clothingA cleared, only the two texts at voffsets 4 and 6 are written, because enabled
// keeps its true default and is left out.
TEST(WirePlayerRecords, EmptyPetAppearanceWritesOnlyItsTwoTexts)
{
    PetAppearance appearance;
    appearance.clothingA = nullptr;
    auto bytes = PackAlone<Wire::PetAppearanceTable>([&](Builder& b) { return PackPetAppearance(b, appearance); });
    EXPECT_EQ(StoredFields(Root<Wire::PetAppearanceTable>(bytes)), (Voffsets{4, 6}));
}

// A bare role still writes both texts at 4 and 6. Its lists are left out, and roleRank reads back
// as 0.
TEST(WirePlayerRecords, RoleWritesTextsAlwaysAndListsOnlyWhenSet)
{
    PlayerRole bare;
    auto bareBytes = PackAlone<Wire::PlayerRoleTable>([&](Builder& b) { return PackPlayerRole(b, bare); });
    const auto* bareTable = Root<Wire::PlayerRoleTable>(bareBytes);
    EXPECT_EQ(StoredFields(bareTable), (Voffsets{4, 6}));
    EXPECT_EQ(ReadPlayerRole(bareTable).roleRank, 0);

    // The fields, in order: two texts, the permissions list, the string list, and rank 2.
    PlayerRole full{"a", "b", {21, 3}, {"x", "y"}, 2};
    auto fullBytes = PackAlone<Wire::PlayerRoleTable>([&](Builder& b) { return PackPlayerRole(b, full); });
    PlayerRole read = ReadPlayerRole(Root<Wire::PlayerRoleTable>(fullBytes));
    EXPECT_EQ(read.permissions, (std::vector<int32_t>{21, 3}));
    EXPECT_EQ(read.stringList, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(read.roleRank, 2);
}

// A default WorldInstanceData writes its five texts at voffsets 6, 8, 10, 12 and 20, even when
// empty, while its scalars are left out.
TEST(WirePlayerRecords, WorldInfoWritesEveryTextEvenEmpty)
{
    WorldInstanceData info;
    auto bytes = PackAlone<Wire::WorldInfoTable>([&](Builder& b) { return PackWorldInfo(b, info); });
    EXPECT_EQ(StoredFields(Root<Wire::WorldInfoTable>(bytes)), (Voffsets{6, 8, 10, 12, 20}));

    info.maxPlayers = 16;
    info.worldId = "w";
    info.isPrivate = true;
    auto full = PackAlone<Wire::WorldInfoTable>([&](Builder& b) { return PackWorldInfo(b, info); });
    WorldInstanceData read;
    // ReadWorldInstanceData fills an existing object, so the "kept" value is there to show that a
    // present empty locale overwrites it.
    read.locale = "kept";
    ReadWorldInstanceData(Root<Wire::WorldInfoTable>(full), read);
    EXPECT_EQ(read.maxPlayers, 16);
    EXPECT_EQ(read.worldId, "w");
    EXPECT_TRUE(read.isPrivate);
    EXPECT_EQ(read.locale, ""); // present, empty
}

TEST(WirePlayerRecords, PlayerJoinedWithoutRolesCarriesAnEmptyRoleVector)
{
    UserRecord user;
    user.id = "u";
    // The arguments are player 4, the user, no roles, data flag 0, listed_a false and listed_b
    // true. The two defaults are left out, giving voffsets 4, 6, 8 and 14.
    auto bytes = BuildPlayerJoinedMessage(4, &user, {}, 0, false, true);
    GameMessageReader reader(bytes);
    const auto* joined = reader.As<Wire::PlayerJoined>();
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(StoredFields(joined), (Voffsets{4, 6, 8, 14}));
    EXPECT_EQ(joined->roles()->size(), 0u);
    // The roles and user offsets and the player id are added in descending voffset order first,
    // then listed_b at 14.
    EXPECT_TRUE(AddedInOrder(joined, {8, 6, 4, 14}));
}

TEST(WirePlayerRecords, PlayerJoinedBytesNestACompleteMessage)
{
    UserRecord user = FullUser();
    std::vector<PlayerRole> roles{PlayerRole{"r1", "", {1}, {}, 0}, PlayerRole{"r2", "", {}, {}, 5}};
    Builder outer(kBuilderInitialSize);
    std::vector<flatbuffers::Offset<Wire::MessageBytes>> list;
    // Appends exactly one MessageBytes entry to list inside the outer builder, for use in a
    // Welcome.
    BuildPlayerJoinedBytes(8, &user, roles, 1, true, false, outer, list);
    ASSERT_EQ(list.size(), 1u);
    auto welcome = FinishGameMessageBytes(outer, Wire::CreateWelcome(outer, 8, outer.CreateVector(list), 0));

    GameMessageReader reader(welcome);
    const auto* messages = reader.As<Wire::Welcome>()->messages();
    auto nestedBytes = std::vector<uint8_t>(messages->Get(0)->bytes()->begin(), messages->Get(0)->bytes()->end());
    // The nested entry must hold the same bytes as the standalone message built from the same
    // arguments.
    EXPECT_EQ(nestedBytes, BuildPlayerJoinedMessage(8, &user, roles, 1, true, false));

    auto nested = reader.Nested(messages->Get(0));
    const auto* joined = nested.As<Wire::PlayerJoined>();
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(joined->player_id(), 8u);
    EXPECT_EQ(joined->data_flag(), 1);
    EXPECT_TRUE(joined->listed_a());
    auto readRoles = ReadPlayerRoles(joined->roles());
    ASSERT_EQ(readRoles.size(), 2u);
    EXPECT_EQ(readRoles[1].firstString, "r2");
    EXPECT_EQ(readRoles[1].roleRank, 5);
    // The user survives being nested down to the pet appearance name.
    EXPECT_EQ(UserRecord::UnPack(joined->user())->pet->appearance->name, "Rex");
}

TEST(WirePlayerRecords, NftEntriesFollowTheirWriterRules)
{
    ClothingNftData data;
    data.entry0 = std::make_unique<NftEntry0>();
    data.entry1 = std::make_unique<NftEntry1>();
    data.entry2 = std::make_unique<NftEntry2>();
    data.entry3 = std::make_unique<NftEntry3>();
    data.entry4 = std::make_unique<NftEntry4>();
    data.entry5 = std::make_unique<NftEntry5>();
    data.entry6 = std::make_unique<NftEntry6>();
    data.entry7 = std::make_unique<NftEntry7>();
    auto bytes = data.ToBuffer();
    const auto* table = Root<Wire::ClothingNftData>(bytes);
    // All eight entries are present, at voffsets 4 through 18, even though each is
    // default-constructed.
    EXPECT_EQ(StoredFields(table), (Voffsets{4, 6, 8, 10, 12, 14, 16, 18}));
    // Entries 0, 2, 3 and 6 still write their field at voffset 4 when empty, while entries 4, 5
    // and 7 write nothing.
    EXPECT_EQ(StoredFields(table->entry0()), (Voffsets{4}));
    EXPECT_EQ(StoredFields(table->entry2()), (Voffsets{4}));
    EXPECT_EQ(StoredFields(table->entry3()), (Voffsets{4}));
    EXPECT_TRUE(StoredFields(table->entry4()).empty());
    EXPECT_TRUE(StoredFields(table->entry5()).empty());
    EXPECT_EQ(StoredFields(table->entry6()), (Voffsets{4}));
    EXPECT_TRUE(StoredFields(table->entry7()).empty());

    ClothingNftData none;
    // With no entries set, the table stores no fields.
    EXPECT_TRUE(StoredFields(Root<Wire::ClothingNftData>(none.ToBuffer())).empty());
}

TEST(WirePlayerRecords, NftBufferRoundTripsAndGarbageIsRejected)
{
    auto data = FullNftData();
    auto bytes = data->ToBuffer();
    // FromBuffer verifies the bytes and gives null when they do not pass.
    auto read = ClothingNftData::FromBuffer(bytes.data(), bytes.size());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->entry0->value, 5);
    EXPECT_EQ(read->entry4->text2, "g");
    EXPECT_TRUE(read->entry7->flag);
    // Repacking the read data gives the original bytes.
    EXPECT_EQ(read->ToBuffer(), bytes);

    std::vector<uint8_t> garbage{0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3, 4};
    // Eight arbitrary bytes are rejected with null.
    EXPECT_EQ(ClothingNftData::FromBuffer(garbage.data(), garbage.size()), nullptr);
    // A cut into the tables fails; a cut into the trailing padding may still hold it all.
    for (size_t size = 0; size < bytes.size(); ++size)
    {
        auto cut = ClothingNftData::FromBuffer(bytes.data(), size);
        // Any cut at least 8 bytes short of the full size must fail. A cut within the last 7 bytes
        // may succeed, and if it does, it must repack to the full original bytes.
        if (size + 8 <= bytes.size())
        {
            EXPECT_EQ(cut, nullptr) << size;
        }
        else if (cut)
        {
            EXPECT_EQ(cut->ToBuffer(), bytes) << size;
        }
    }
}

} // namespace
} // namespace Quorvale
