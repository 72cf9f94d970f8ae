// Unpacking records from the host's tables, case by case: scalars always assigned,
// absent texts kept, sub-records filled in place or destroyed, vectors resized and
// refilled, and the pet's variant union.
#include <gtest/gtest.h>

#include "schema/AppearanceRecords.h"
#include "schema/PlayerJoinedEnvelope.h"
#include "schema/UserRecord.h"
#include "schema/WireBuilder.h"

namespace Quorvale {
namespace {

using Builder = flatbuffers::FlatBufferBuilder;

// Holds a finished buffer and gives its root table.
template <class Table>
struct Built
{
    std::vector<uint8_t> bytes;

    // The callback returns a typed offset; Union() turns it into the untyped root that FinishBytes
    // takes.
    template <class Build>
    explicit Built(Build build)
    {
        Builder builder(kBuilderInitialSize);
        bytes = FinishBytes(builder, build(builder).Union());
        flatbuffers::Verifier verifier(bytes.data(), bytes.size());
        // The buffer is verified as Table with no file identifier required; a failure is reported,
        // but the object is still built.
        EXPECT_TRUE(verifier.VerifyBuffer<Table>(nullptr));
    }
    // The root is looked up again on each call, so table pointers stay valid only while this
    // object and its bytes live.
    const Table* operator->() const { return flatbuffers::GetRoot<Table>(bytes.data()); }
    const Table* get() const { return flatbuffers::GetRoot<Table>(bytes.data()); }
};

// Each entry gets the given id and color 4, which the vector test reads back.
flatbuffers::Offset<Wire::ClothingListTable> ListOf(Builder& b, std::initializer_list<const char*> ids)
{
    std::vector<flatbuffers::Offset<Wire::ClothingEntryTable>> entries;
    for (const char* id : ids)
        entries.push_back(Wire::CreateClothingEntryTableDirect(b, id, 0, 4));
    return Wire::CreateClothingListTable(b, b.CreateVector(entries));
}

TEST(WireAppearance, AbsentOutfitOrPetDestroysTheOneHeld)
{
    OutfitUpdateData record;
    record.outfit = std::make_unique<ClothingList>();
    record.pet = std::make_unique<PetData>();

    // The outfit is present and the pet is absent, so UnPackTo fills the outfit and destroys the
    // pet the record held.
    Built<Wire::OutfitUpdateData> withoutPet([](Builder& b) { return Wire::CreateOutfitUpdateData(b, 3, ListOf(b, {"a"})); });
    OutfitUpdateData::UnPackTo(withoutPet.get(), record);
    EXPECT_EQ(record.playerId, 3u);
    EXPECT_EQ(record.pet, nullptr);
    ASSERT_NE(record.outfit, nullptr);

    // Player id 0 equals the default and is not stored, yet UnPackTo still assigns it, overwriting
    // the 3 from the first unpack.
    Built<Wire::OutfitUpdateData> withoutOutfit([](Builder& b) { return Wire::CreateOutfitUpdateData(b, 0); });
    OutfitUpdateData::UnPackTo(withoutOutfit.get(), record);
    EXPECT_EQ(record.playerId, 0u); // scalars always take the table's value or default
    EXPECT_EQ(record.outfit, nullptr);
}

TEST(WireAppearance, PresentSubRecordIsFilledInPlace)
{
    OutfitUpdateData record;
    record.pet = std::make_unique<PetData>();
    record.pet->skeletonId = "old";
    // The address is kept to prove that UnPackTo writes into the existing object rather than
    // replacing it.
    const PetData* held = record.pet.get();

    Built<Wire::OutfitUpdateData> update([](Builder& b) {
        return Wire::CreateOutfitUpdateData(b, 1, 0, Wire::CreatePetDataTableDirect(b, "cat"));
    });
    OutfitUpdateData::UnPackTo(update.get(), record);
    EXPECT_EQ(record.pet.get(), held);
    EXPECT_EQ(record.pet->skeletonId, "cat");
}

TEST(WireAppearance, ShorterVectorKeepsAndRefillsTheFirstElements)
{
    ClothingList list;
    for (const char* id : {"x", "y", "z"})
    {
        list.entries.push_back(std::make_unique<ClothingEntry>());
        list.entries.back()->id = id;
    }
    const ClothingEntry* first = list.entries[0].get();
    const ClothingEntry* second = list.entries[1].get();

    // Shrinking from three entries to two destroys the third and overwrites the first two objects
    // in place.
    Built<Wire::ClothingListTable> two([](Builder& b) { return ListOf(b, {"a", "b"}); });
    ClothingList::UnPackTo(two.get(), list);
    ASSERT_EQ(list.entries.size(), 2u);
    EXPECT_EQ(list.entries[0].get(), first);
    EXPECT_EQ(list.entries[1].get(), second);
    EXPECT_EQ(list.entries[0]->id, "a");
    EXPECT_EQ(list.entries[1]->id, "b");
    // The color comes from ListOf, which gives every entry 4.
    EXPECT_EQ(list.entries[1]->color, 4);

    // Growing to three keeps the existing objects and appends a new one for the extra element.
    Built<Wire::ClothingListTable> three([](Builder& b) { return ListOf(b, {"a", "b", "c"}); });
    ClothingList::UnPackTo(three.get(), list);
    ASSERT_EQ(list.entries.size(), 3u);
    EXPECT_EQ(list.entries[0].get(), first);
    EXPECT_EQ(list.entries[2]->id, "c");

    // An absent vector empties the list, unlike an absent text, which is kept.
    Built<Wire::ClothingListTable> absent([](Builder& b) { return Wire::CreateClothingListTable(b); });
    ClothingList::UnPackTo(absent.get(), list);
    EXPECT_TRUE(list.entries.empty());
}

TEST(WireAppearance, AbsentTextKeepsTheEarlierOneAndANewRecordGetsEmpty)
{
    // The offset arguments left at 0, the id among them, are absent; color -3, the flag and value
    // 12 are stored.
    Built<Wire::ClothingEntryTable> noId([](Builder& b) { return Wire::CreateClothingEntryTable(b, 0, 0, -3, true, 0, 12); });
    ClothingEntry existing;
    existing.id = "kept";
    existing.nftData = std::make_unique<ClothingNftData>();
    ClothingEntry::UnPackTo(noId.get(), existing);
    EXPECT_EQ(existing.id, "kept");
    EXPECT_EQ(existing.color, -3);
    EXPECT_TRUE(existing.extraFlag);
    EXPECT_EQ(existing.value, 12);
    EXPECT_EQ(existing.nftData, nullptr);
    // A record created by UnPack has no earlier text to keep, so the absent id reads as empty.
    EXPECT_EQ(ClothingEntry::UnPack(noId.get())->id, "");

    Built<Wire::UserTable> noNames([](Builder& b) { return Wire::CreateUserTable(b); });
    UserRecord user;
    user.id = "u1";
    user.name = "Ann";
    user.pet = std::make_unique<PetData>();
    user.isSubscriber = true;
    UserRecord::UnPackTo(noNames.get(), user);
    EXPECT_EQ(user.id, "u1");
    EXPECT_EQ(user.name, "Ann");
    EXPECT_EQ(user.pet, nullptr);
    // The absent flag reads as false and overwrites the true set above, while the absent strings
    // leave id and name unchanged.
    EXPECT_FALSE(user.isSubscriber);
}

TEST(WireAppearance, AbsentTrueDefaultsReadTrue)
{
    // No fields are stored, so enabled reads its schema default, which is true, and overwrites the
    // false.
    Built<Wire::PetAppearanceTable> appearance([](Builder& b) { return Wire::CreatePetAppearanceTable(b); });
    PetAppearance pet;
    pet.enabled = false;
    PetAppearance::UnPackTo(appearance.get(), pet);
    EXPECT_TRUE(pet.enabled);

    Built<Wire::PetOutfitItemTable> item([](Builder& b) { return Wire::CreatePetOutfitItemTable(b); });
    EXPECT_TRUE(PetOutfitItem::UnPack(item.get())->flagB);
}

TEST(WireAppearance, PetVariantFollowsTypeAndValue)
{
    struct Case
    {
        uint8_t type;
        bool value;
        bool heldBefore;
        bool heldAfter;
    };
    const Case cases[] = {
        {1, true, false, true},   // type 1 with a value: an empty object
        {0, false, false, false}, // type 0: none
        {1, false, false, false}, // type 1 without a value, fresh record: none
        {1, false, true, true},   // an absent value leaves the variant as it was
        {0, false, true, true},
        {2, true, true, false},   // a value of another type clears it
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << int(c.type) << c.value << c.heldBefore);
        Built<Wire::PetDataTable> table([&](Builder& b) {
            // The value is either a PresenceData table or offset 0, which is absent.
            flatbuffers::Offset<void> value = c.value ? Wire::CreatePresenceData(b).Union() : 0;
            // The type is cast from a raw byte so that a type not matching the value can be
            // written.
            return Wire::CreatePetDataTable(b, 0, static_cast<Wire::PetVariantType>(c.type), value);
        });
        PetData pet;
        if (c.heldBefore)
            pet.variant = std::make_unique<PresenceData>();
        PetData::UnPackTo(table.get(), pet);
        // The variant's type is always taken from the table, even when the value is absent and the
        // held variant stays.
        EXPECT_EQ(pet.variantType, c.type);
        EXPECT_EQ(pet.variant != nullptr, c.heldAfter);
    }
}

TEST(WireAppearance, PetAppearanceUnpacksItsOwnedPartsAndVectors)
{
    Built<Wire::PetDataTable> table([](Builder& b) {
        // Its flag 7 is read back as nftEntry->flag below.
        auto entry4 = Wire::CreateNftEntry4Direct(b, "t0", 7);
        // The second item passes only an id, so its flagB reads the default true and its flagA the
        // default false.
        std::vector<flatbuffers::Offset<Wire::PetOutfitItemTable>> items{
            Wire::CreatePetOutfitItemTableDirect(b, "i0", 1, true, false),
            Wire::CreatePetOutfitItemTableDirect(b, "i1")};
        // clothingB is passed as 0 and stays null; enabled is written as false, overriding the
        // true default.
        auto appearance = Wire::CreatePetAppearanceTable(b, b.CreateString("pid"), b.CreateString("Rex"), ListOf(b, {"c"}), 0,
                                                         b.CreateVector(items), entry4, false, b.CreateString("t"));
        return Wire::CreatePetDataTable(b, b.CreateString("dog"), Wire::PetVariantType::NONE, 0, 5, true, 0, 0, appearance);
    });
    auto pet = PetData::UnPack(table.get());
    EXPECT_EQ(pet->skeletonId, "dog");
    EXPECT_EQ(pet->extraInt, 5u);
    EXPECT_TRUE(pet->extraFlag);
    const PetAppearance& looks = *pet->appearance;
    EXPECT_EQ(looks.name, "Rex");
    EXPECT_EQ(looks.clothingA->entries[0]->id, "c");
    EXPECT_EQ(looks.clothingB, nullptr);
    ASSERT_EQ(looks.items.size(), 2u);
    EXPECT_TRUE(looks.items[0]->flagA);
    EXPECT_FALSE(looks.items[0]->flagB);
    EXPECT_TRUE(looks.items[1]->flagB);
    EXPECT_EQ(looks.nftEntry->flag, 7);
    EXPECT_FALSE(looks.enabled);
    EXPECT_EQ(looks.text, "t");
}

TEST(WireAppearance, JoinEnvelopeUnpacksUserRolesAndLists)
{
    Built<Wire::PlayerJoinedEnvelope> table([](Builder& b) {
        auto user = Wire::CreateUserTableDirect(b, "u5", "Cy");
        std::vector<int32_t> permissions{21};
        std::vector<flatbuffers::Offset<Wire::PlayerRoleTable>> roles{Wire::CreatePlayerRoleTableDirect(b, "mod", "", &permissions)};
        auto listB = b.CreateVectorOfStrings(std::vector<std::string>{"u1", "u2"});
        // The argument for list A is 0, so it is absent; list B holds two ids.
        return Wire::CreatePlayerJoinedEnvelope(b, 5, user, b.CreateVector(roles), 1, false, 0, listB);
    });
    PlayerJoinedEnvelope join;
    // A stale entry that the absent list A must clear.
    join.userIdListA = {"stale"};
    PlayerJoinedEnvelope::UnPackTo(table.get(), join);
    EXPECT_EQ(join.playerId, 5u);
    EXPECT_EQ(join.user->name, "Cy");
    ASSERT_EQ(join.roles.size(), 1u);
    // Roles are held by value, so the element is reached with '.' rather than '->'.
    EXPECT_EQ(join.roles[0].permissions, (std::vector<int32_t>{21}));
    EXPECT_EQ(join.dataFlag, 1);
    EXPECT_TRUE(join.userIdListA.empty());
    EXPECT_EQ(join.userIdListB, (std::vector<std::string>{"u1", "u2"}));
}

} // namespace
} // namespace Quorvale
