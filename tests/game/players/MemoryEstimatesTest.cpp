// The appearance estimates on small records, and a user's estimate built on them: from
// the user table it was made of, and after an appearance update replaced its outfit
// and pet.
#include "tests/game/players/PlayerHost.h"

#include "game/network/MemoryEstimates.h"
#include "schema/EnvelopeReader.h"
#include "schema/PlayerPackers.h"
#include "schema/WireBuilder.h"
#include "script/VM.h"

#include <gtest/gtest.h>

namespace Quorvale::Test {
namespace {

// entry0 (72 + 3), entry1 (1), entry3 with a half-filled rect and a vector
// (80 + 1 + 16 + 8 + 8), entry7 (1).
constexpr uint32_t kFirstNftSize = 75 + 1 + 113 + 1;
// entry2 (64 + 3), entry4 (104 + 4), entry5 (32 + 3), entry6 with an empty text (32).
constexpr uint32_t kSecondNftSize = 67 + 108 + 35 + 32;

// Fills entries 0, 1, 3 and 7; entry3's rect has only its first vector, so kFirstNftSize counts
// one 16 and one vector 8.
std::unique_ptr<ClothingNftData> FirstNft()
{
    auto data = std::make_unique<ClothingNftData>();
    data->entry0 = std::make_unique<NftEntry0>();
    data->entry0->text0 = "ab";
    data->entry0->text1 = "c";
    data->entry1 = std::make_unique<NftEntry1>();
    data->entry3 = std::make_unique<NftEntry3>();
    data->entry3->text0 = "x";
    data->entry3->rect = std::make_unique<NftRect>();
    data->entry3->rect->first = std::make_unique<NftVector2>();
    data->entry3->vector = std::make_unique<NftVector2>();
    data->entry7 = std::make_unique<NftEntry7>();
    return data;
}

// entry6 is present but its text is empty, so it adds its base 32 only.
std::unique_ptr<ClothingNftData> SecondNft()
{
    auto data = std::make_unique<ClothingNftData>();
    data->entry2 = std::make_unique<NftEntry2>();
    data->entry2->text0 = "a";
    data->entry2->text1 = "bc";
    data->entry4 = std::make_unique<NftEntry4>();
    data->entry4->text0 = "a";
    data->entry4->text1 = "b";
    data->entry4->text2 = "cd";
    data->entry5 = std::make_unique<NftEntry5>();
    data->entry5->text = "abc";
    data->entry6 = std::make_unique<NftEntry6>();
    return data;
}

// With nft left at nullptr the entry costs only its base plus its id length.
std::unique_ptr<ClothingEntry> Clothing(const std::string& id, std::unique_ptr<ClothingNftData> nft = nullptr)
{
    auto entry = std::make_unique<ClothingEntry>();
    entry->id = id;
    entry->nftData = std::move(nft);
    return entry;
}

// A hat with the first NFT block and an unnamed plain item: 56 + 3 + block, 56.
std::unique_ptr<ClothingList> Outfit()
{
    auto list = std::make_unique<ClothingList>();
    // The hat costs 56 plus its 3-byte id plus the first block; the empty id adds nothing to the
    // second entry's 56.
    list->entries.push_back(Clothing("hat", FirstNft()));
    list->entries.push_back(Clothing(""));
    return list;
}
constexpr uint32_t kOutfitSize = 56 + 3 + kFirstNftSize + 56;

// Builds a pet with every counted part filled, including a presence variant that adds 1.
std::unique_ptr<PetData> Pet()
{
    auto pet = std::make_unique<PetData>();
    pet->skeletonId = "dog";
    pet->variantType = PetData::kVariantPresence;
    pet->variant = std::make_unique<PresenceData>();
    pet->clothing = std::make_unique<ClothingList>();
    pet->clothing->entries.push_back(Clothing("bow", SecondNft()));
    pet->nftData = FirstNft();
    pet->appearance = std::make_unique<PetAppearance>();
    PetAppearance& looks = *pet->appearance;
    looks.id = "p";
    looks.name = "Rex";
    looks.text = "hi";
    looks.clothingA = std::make_unique<ClothingList>();
    looks.clothingA->entries.push_back(Clothing("c"));
    looks.nftEntry = std::make_unique<NftEntry4>();
    looks.nftEntry->text0 = "t";
    looks.nftEntry->text2 = "uv";
    looks.items.push_back(std::make_unique<PetOutfitItem>());
    looks.items.back()->id = "i1";
    looks.items.push_back(std::make_unique<PetOutfitItem>());
    looks.items.back()->nftData = SecondNft();
    return pet;
}
// 80 + 3, its clothing (56 + 3 + second block), its NFT block, the looks
// (152 + 6, clothing A 57, entry 104 + 3, items 58 and 56 + second block), the variant.
constexpr uint32_t kPetSize =
    83 + (59 + kSecondNftSize) + kFirstNftSize + (158 + 57 + 107 + 58 + 56 + kSecondNftSize) + 1;

TEST(MemoryEstimatesTest, EstimatesCountOnlyWhatIsPresent)
{
    // An all-empty record costs 0, because only present parts are counted.
    EXPECT_EQ(EstimateNativeSubrecordSize(ClothingNftData{}), 0u);
    EXPECT_EQ(EstimateNativeSubrecordSize(*FirstNft()), kFirstNftSize);
    EXPECT_EQ(EstimateNativeSubrecordSize(*SecondNft()), kSecondNftSize);

    // Adding rect's second vector (+8) and dropping entry3's vector (-8) leaves the total
    // unchanged.
    auto rect = FirstNft();
    rect->entry3->rect->second = std::make_unique<NftVector2>();
    rect->entry3->vector.reset();
    EXPECT_EQ(EstimateNativeSubrecordSize(*rect), kFirstNftSize + 8 - 8);

    EXPECT_EQ(EstimateClothingListSize(ClothingList{}), 0u);
    EXPECT_EQ(EstimateClothingListSize(*Outfit()), kOutfitSize);

    // Unlike an empty ClothingList, an empty PetData still costs its base 80.
    EXPECT_EQ(EstimatePetDataSize(PetData{}), 80u);
    EXPECT_EQ(EstimatePetDataSize(*Pet()), kPetSize);
    // With variantType 2 the same PresenceData pointer is no longer counted, so the total drops by
    // its 1.
    auto otherVariant = Pet();
    otherVariant->variantType = 2;
    EXPECT_EQ(EstimatePetDataSize(*otherVariant), kPetSize - 1);
}

TEST(MemoryEstimatesTest, UserEstimateFollowsItsRecordAndAppearanceUpdates)
{
    PlayerHost host;
    UserRecord record = MakeUser("u1", "Ann");
    record.field8 = "abcd";
    record.outfit = Outfit();
    record.pet = Pet();
    record.subRecord = std::make_unique<UserSubRecord>();
    record.subRecord->field0 = "s";
    record.subRecord->field4 = "xy";
    record.subRecord->entry = std::make_unique<UserSubRecordEntry>();
    record.subRecord->entry->field0 = "e";
    record.subRecord->entry->details = std::make_unique<UserSubRecordDetails>();
    UserSubRecordDetails& details = *record.subRecord->entry->details;
    details.field12 = "ab";
    details.field13 = "c";
    details.field0 = std::make_unique<UserSubRecordPart>();
    details.field0->field2 = "pq";
    // 144 + 3, the entry 40 + 1, the details 136 + 3, one part 40 + 2.
    const uint32_t subRecordSize = 147 + 41 + 139 + 42;

    // The user's estimate is a base 272, plus "u1" (2), "Ann" (3) and field8 "abcd" (4), plus the
    // pet, outfit and subrecord sizes.
    auto player = host.NewPlayer(1, record);
    User& user = *player->GetUser();
    EXPECT_EQ(user.GetMemoryUsage(), 272 + 2 + 3 + 4 + kPetSize + kOutfitSize + subRecordSize);

    // The host's appearance update: a new outfit and no pet.
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    // The update is packed as a flatbuffer OutfitUpdateData inside an AppearanceChanged envelope
    // and read back through EnvelopeReader, so it takes the same path as data from the host.
    ClothingList outfit;
    outfit.entries.push_back(Clothing("new"));
    auto update = Wire::CreateOutfitUpdateData(builder, 1, PackClothingList(builder, outfit));
    std::vector<uint8_t> bytes = FinishBytes(
        builder, CreateUnionTable(builder, uint8_t(Wire::ServerEnvelopeType::AppearanceChanged), update.Union()));
    EnvelopeReader reader(bytes);
    ASSERT_NE(reader.As<Wire::OutfitUpdateData>(), nullptr);
    user.ApplyAppearanceUpdate(reader.As<Wire::OutfitUpdateData>());

    // The update carries no pet, so the pet is cleared, and the outfit is replaced by one entry
    // "new" costing 56 + 3.
    EXPECT_EQ(user.GetRecord().pet, nullptr);
    ASSERT_NE(user.GetRecord().outfit, nullptr);
    ASSERT_EQ(user.GetRecord().outfit->entries.size(), 1u);
    EXPECT_EQ(user.GetRecord().outfit->entries[0]->id, "new");
    EXPECT_EQ(user.GetMemoryUsage(), 272 + 2 + 3 + 4 + (56 + 3) + subRecordSize);
    // The appearance update leaves the user's id as it was.
    EXPECT_STREQ(user.GetId(), "u1");
}

} // namespace
} // namespace Quorvale::Test
