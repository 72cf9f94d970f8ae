// Packing the native player records into their tables.
#include "schema/PlayerPackers.h"

#include "schema/ClothingNftData.h"
#include "schema/RecordRules.h"
#include "schema/WireBuilder.h"

namespace Quorvale {

using namespace RecordRules;

namespace {

// The return type comes from an unevaluated call, so a null record is never dereferenced there; at
// run time a null record gives 0, a null offset that makes the create call leave the field out.
template <class Record, class Pack>
auto PackIfPresent(flatbuffers::FlatBufferBuilder& builder, const std::unique_ptr<Record>& record, Pack pack)
    -> decltype(pack(builder, *record))
{
    return record ? pack(builder, *record) : 0;
}

// The id text and the nftData sub-table are built before CreateClothingEntryTable opens the
// entry's table. The id is written even when empty; nftData only when the entry has it.
flatbuffers::Offset<Wire::ClothingEntryTable> PackClothingEntry(flatbuffers::FlatBufferBuilder& builder,
                                                                const ClothingEntry& entry)
{
    auto id = PackAlways(builder, entry.id);
    auto nftData = PackIfPresent(builder, entry.nftData, PackClothingNftData);
    return Wire::CreateClothingEntryTable(builder, id, entry.extraInt, entry.color, entry.extraFlag, nftData,
                                          entry.value);
}

// Same pattern as a clothing entry: children first, then the table in one create call, with id
// always written and nftData only when present.
flatbuffers::Offset<Wire::PetOutfitItemTable> PackPetOutfitItem(flatbuffers::FlatBufferBuilder& builder,
                                                                const PetOutfitItem& item)
{
    auto id = PackAlways(builder, item.id);
    auto nftData = PackIfPresent(builder, item.nftData, PackClothingNftData);
    return Wire::CreatePetOutfitItemTable(builder, id, item.kind, item.flagA, item.flagB, item.flagC, nftData,
                                          item.value);
}

} // namespace

// Texts and sub-tables are all built before the create call. id and name are always stored;
// outfit, pet and subRecord only when their records exist; field8 and field13 go through
// PackIfSet. The scalars pass straight into the create call.
flatbuffers::Offset<Wire::UserTable> PackUserRecord(flatbuffers::FlatBufferBuilder& builder, const UserRecord& user)
{
    auto id = PackAlways(builder, user.id);
    auto name = PackAlways(builder, user.name);
    auto outfit = PackIfPresent(builder, user.outfit, PackClothingList);
    auto field8 = PackIfSet(builder, user.field8);
    auto field13 = PackIfSet(builder, user.field13);
    auto pet = PackIfPresent(builder, user.pet, PackPetData);
    auto subRecord = PackIfPresent(builder, user.subRecord, PackUserSubRecord);
    return Wire::CreateUserTable(builder, id, name, outfit, user.field3, user.field4, user.field5, user.field6,
                                 user.field7, field8, pet, user.field10, subRecord, user.isSubscriber, field13,
                                 user.isAgeVerifiedAbove18);
}

// Unlike PackPlayerRoles, permissions and stringList are left out entirely when empty, so a reader
// sees them as absent rather than as empty vectors.
flatbuffers::Offset<Wire::PlayerRoleTable> PackPlayerRole(flatbuffers::FlatBufferBuilder& builder,
                                                          const PlayerRole& role)
{
    auto firstString = PackAlways(builder, role.firstString);
    auto secondString = PackAlways(builder, role.secondString);
    auto permissions = role.permissions.empty() ? 0 : builder.CreateVector(role.permissions);
    auto stringList = role.stringList.empty() ? 0 : builder.CreateVectorOfStrings(role.stringList);
    return Wire::CreatePlayerRoleTable(builder, firstString, secondString, permissions, stringList, role.roleRank);
}

// Every role table is finished before the vector of their offsets is created. CreateVector is
// called even for no roles, so the field is always present.
RoleTables PackPlayerRoles(flatbuffers::FlatBufferBuilder& builder, const std::vector<PlayerRole>& roles)
{
    std::vector<flatbuffers::Offset<Wire::PlayerRoleTable>> tables;
    tables.reserve(roles.size());
    for (const PlayerRole& role : roles)
        tables.push_back(PackPlayerRole(builder, role));
    return builder.CreateVector(tables);
}

flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<Wire::ClothingEntryTable>>>
PackClothingEntries(flatbuffers::FlatBufferBuilder& builder, const std::vector<std::unique_ptr<ClothingEntry>>& entries)
{
    std::vector<flatbuffers::Offset<Wire::ClothingEntryTable>> tables;
    tables.reserve(entries.size());
    for (const auto& entry : entries)
    {
        // A slot left empty by the record's owner packs as an entry at its defaults.
        static const ClothingEntry emptyEntry;
        // Packing defaults for a null slot keeps one table per slot, so later entries keep their
        // indices in the wire vector.
        tables.push_back(PackClothingEntry(builder, entry ? *entry : emptyEntry));
    }
    return builder.CreateVector(tables);
}

flatbuffers::Offset<Wire::ClothingListTable> PackClothingList(flatbuffers::FlatBufferBuilder& builder,
                                                              const ClothingList& list)
{
    // The entries vector is always created, so a list with no entries still stores a present,
    // empty vector.
    auto clothing = PackClothingEntries(builder, list.entries);
    return Wire::CreateClothingListTable(builder, clothing);
}

flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<Wire::PetOutfitItemTable>>>
PackPetOutfitItems(flatbuffers::FlatBufferBuilder& builder, const std::vector<std::unique_ptr<PetOutfitItem>>& items)
{
    std::vector<flatbuffers::Offset<Wire::PetOutfitItemTable>> tables;
    tables.reserve(items.size());
    // A null item packs as this default item, keeping one table per slot as with clothing entries.
    static const PetOutfitItem emptyItem;
    for (const auto& item : items)
        tables.push_back(PackPetOutfitItem(builder, item ? *item : emptyItem));
    return builder.CreateVector(tables);
}

// The skeleton id is always stored. Only kVariantPresence builds a union table; any other
// variantType is still written as its cast number, with a null offset, so the union value is
// absent.
flatbuffers::Offset<Wire::PetDataTable> PackPetData(flatbuffers::FlatBufferBuilder& builder, const PetData& pet)
{
    auto skeletonId = PackAlways(builder, pet.skeletonId);
    flatbuffers::Offset<void> variant = 0;
    if (pet.variantType == PetData::kVariantPresence)
        variant = Wire::CreatePresenceData(builder).Union();
    auto clothing = PackIfPresent(builder, pet.clothing, PackClothingList);
    auto nftData = PackIfPresent(builder, pet.nftData, PackClothingNftData);
    auto appearance = PackIfPresent(builder, pet.appearance, PackPetAppearance);
    return Wire::CreatePetDataTable(builder, skeletonId, static_cast<Wire::PetVariantType>(pet.variantType), variant,
                                    pet.extraInt, pet.extraFlag, clothing, nftData, appearance);
}

// id and name are always stored; clothingA, clothingB and nftEntry only when present, and text
// through PackIfSet.
flatbuffers::Offset<Wire::PetAppearanceTable> PackPetAppearance(flatbuffers::FlatBufferBuilder& builder,
                                                                const PetAppearance& appearance)
{
    auto id = PackAlways(builder, appearance.id);
    auto name = PackAlways(builder, appearance.name);
    auto clothingA = PackIfPresent(builder, appearance.clothingA, PackClothingList);
    auto clothingB = PackIfPresent(builder, appearance.clothingB, PackClothingList);
    // The empty check here leaves the items vector out, while PackPetOutfitItems itself would
    // write an empty one.
    auto items = appearance.items.empty() ? 0 : PackPetOutfitItems(builder, appearance.items);
    // nftEntry is packed alone with PackNftEntry4, not inside a full ClothingNftData.
    auto nftEntry = PackIfPresent(builder, appearance.nftEntry, PackNftEntry4);
    auto text = PackIfSet(builder, appearance.text);
    return Wire::CreatePetAppearanceTable(builder, id, name, clothingA, clothingB, items, nftEntry,
                                          appearance.enabled, text);
}

// field0 is always stored; field1 is a scalar passed straight to the create call.
flatbuffers::Offset<Wire::UserSubRecordTable> PackUserSubRecord(flatbuffers::FlatBufferBuilder& builder,
                                                                const UserSubRecord& record)
{
    auto field0 = PackAlways(builder, record.field0);
    auto entry = PackIfPresent(builder, record.entry, PackUserSubRecordEntry);
    auto field3 = PackIfSet(builder, record.field3);
    auto field4 = PackIfSet(builder, record.field4);
    auto field5 = PackIfSet(builder, record.field5);
    return Wire::CreateUserSubRecordTable(builder, field0, record.field1, entry, field3, field4, field5);
}

flatbuffers::Offset<Wire::UserSubRecordEntryTable> PackUserSubRecordEntry(flatbuffers::FlatBufferBuilder& builder,
                                                                          const UserSubRecordEntry& entry)
{
    auto field0 = PackAlways(builder, entry.field0);
    auto details = PackIfPresent(builder, entry.details, PackUserSubRecordDetails);
    return Wire::CreateUserSubRecordEntryTable(builder, field0, details);
}

flatbuffers::Offset<Wire::UserSubRecordDetailsTable>
PackUserSubRecordDetails(flatbuffers::FlatBufferBuilder& builder, const UserSubRecordDetails& details)
{
    // field0 and field3 share one packer and one table type.
    auto field0 = PackIfPresent(builder, details.field0, PackUserSubRecordPart);
    auto field3 = PackIfPresent(builder, details.field3, PackUserSubRecordPart);
    // An empty field7 is left out rather than written as an empty vector.
    auto field7 = details.field7.empty() ? 0 : builder.CreateVector(details.field7);
    auto field12 = PackIfSet(builder, details.field12);
    auto field13 = PackIfSet(builder, details.field13);
    return Wire::CreateUserSubRecordDetailsTable(builder, field0, details.field1, details.field2, field3,
                                                 details.field4, details.field5, details.field6, field7,
                                                 details.field8, details.field11, field12, field13);
}

flatbuffers::Offset<Wire::UserSubRecordPartTable> PackUserSubRecordPart(flatbuffers::FlatBufferBuilder& builder,
                                                                        const UserSubRecordPart& part)
{
    // field2 is the only text here, so it is the only child built before the table.
    auto field2 = PackIfSet(builder, part.field2);
    return Wire::CreateUserSubRecordPartTable(builder, part.field0, part.field1, field2);
}

// All five texts are always stored, so an empty locale arrives as an empty string, not as an
// absent field.
flatbuffers::Offset<Wire::WorldInfoTable> PackWorldInfo(flatbuffers::FlatBufferBuilder& builder,
                                                        const WorldInstanceData& info)
{
    auto worldId = PackAlways(builder, info.worldId);
    auto roomId = PackAlways(builder, info.roomId);
    auto creatorId = PackAlways(builder, info.creatorId);
    auto ownerId = PackAlways(builder, info.ownerId);
    auto locale = PackAlways(builder, info.locale);
    return Wire::CreateWorldInfoTable(builder, info.maxPlayers, worldId, roomId, creatorId, ownerId, info.isOwnedRoom,
                                      info.isPrivate, info.allowsSpectating, locale);
}

std::vector<uint8_t> BuildPlayerJoinedMessage(uint32_t playerId, const UserRecord* user,
                                              const std::vector<PlayerRole>& roles, uint8_t dataFlag, bool listedA,
                                              bool listedB)
{
    // A builder of its own, so the result is a finished buffer that can stand alone or be copied
    // into another message.
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    auto roleTables = PackPlayerRoles(builder, roles);
    // The explicit offset type lets both arms of the conditional agree; 0 is a null offset, so a
    // missing user leaves the field out.
    flatbuffers::Offset<Wire::UserTable> userTable = user ? PackUserRecord(builder, *user) : 0;
    // Roles were packed before the user, but any order works as long as both precede this create
    // call.
    auto joined = Wire::CreatePlayerJoined(builder, playerId, userTable, roleTables, dataFlag, listedA, listedB);
    return FinishGameMessageBytes(builder, joined);
}

void BuildPlayerJoinedBytes(uint32_t playerId, const UserRecord* user, const std::vector<PlayerRole>& roles,
                            uint8_t dataFlag, bool listedA, bool listedB, flatbuffers::FlatBufferBuilder& outer,
                            std::vector<flatbuffers::Offset<Wire::MessageBytes>>& list)
{
    // The message is finished in a separate builder first, so its bytes form a complete
    // GameMessage that a reader can verify separately as a nested message.
    auto bytes = BuildPlayerJoinedMessage(playerId, user, roles, dataFlag, listedA, listedB);
    // CreateMessageBytes creates a table in outer, so outer must not be inside an open table when
    // this is called.
    list.push_back(CreateMessageBytes(outer, bytes));
}

} // namespace Quorvale
