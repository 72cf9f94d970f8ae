// Packing the native player records back into their tables for the game messages that
// tell clients about players. Each packer builds its texts, vectors and sub-tables
// first, then the table in one create call; "always" fields are stored even when
// empty, the others only when set.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "schema/AppearanceRecords.h"
#include "schema/PlayerRole.h"
#include "schema/UserRecord.h"
#include "schema/Wire.h"
#include "schema/WorldInstanceData.h"

namespace Quorvale {

using RoleTables = flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<Wire::PlayerRoleTable>>>;

flatbuffers::Offset<Wire::UserTable> PackUserRecord(flatbuffers::FlatBufferBuilder& builder, const UserRecord& user);
flatbuffers::Offset<Wire::PlayerRoleTable> PackPlayerRole(flatbuffers::FlatBufferBuilder& builder,
                                                          const PlayerRole& role);
// One table per role in order; an empty list gives a present, empty vector.
RoleTables PackPlayerRoles(flatbuffers::FlatBufferBuilder& builder, const std::vector<PlayerRole>& roles);

flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<Wire::ClothingEntryTable>>>
PackClothingEntries(flatbuffers::FlatBufferBuilder& builder, const std::vector<std::unique_ptr<ClothingEntry>>& entries);
flatbuffers::Offset<Wire::ClothingListTable> PackClothingList(flatbuffers::FlatBufferBuilder& builder,
                                                              const ClothingList& list);
flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<Wire::PetOutfitItemTable>>>
PackPetOutfitItems(flatbuffers::FlatBufferBuilder& builder, const std::vector<std::unique_ptr<PetOutfitItem>>& items);
flatbuffers::Offset<Wire::PetDataTable> PackPetData(flatbuffers::FlatBufferBuilder& builder, const PetData& pet);
flatbuffers::Offset<Wire::PetAppearanceTable> PackPetAppearance(flatbuffers::FlatBufferBuilder& builder,
                                                                const PetAppearance& appearance);

flatbuffers::Offset<Wire::UserSubRecordTable> PackUserSubRecord(flatbuffers::FlatBufferBuilder& builder,
                                                                const UserSubRecord& record);
flatbuffers::Offset<Wire::UserSubRecordEntryTable> PackUserSubRecordEntry(flatbuffers::FlatBufferBuilder& builder,
                                                                          const UserSubRecordEntry& entry);
flatbuffers::Offset<Wire::UserSubRecordDetailsTable>
PackUserSubRecordDetails(flatbuffers::FlatBufferBuilder& builder, const UserSubRecordDetails& details);
flatbuffers::Offset<Wire::UserSubRecordPartTable> PackUserSubRecordPart(flatbuffers::FlatBufferBuilder& builder,
                                                                        const UserSubRecordPart& part);

flatbuffers::Offset<Wire::WorldInfoTable> PackWorldInfo(flatbuffers::FlatBufferBuilder& builder,
                                                        const WorldInstanceData& info);

// A complete game message 2 (PlayerJoined) about a player, in a builder of its own.
// A missing user leaves the user field out.
std::vector<uint8_t> BuildPlayerJoinedMessage(uint32_t playerId, const UserRecord* user,
                                              const std::vector<PlayerRole>& roles, uint8_t dataFlag, bool listedA,
                                              bool listedB);

// The same message stored in the outer builder as MessageBytes, its offset appended to
// the list (the nested messages of a Welcome).
void BuildPlayerJoinedBytes(uint32_t playerId, const UserRecord* user, const std::vector<PlayerRole>& roles,
                            uint8_t dataFlag, bool listedA, bool listedB, flatbuffers::FlatBufferBuilder& outer,
                            std::vector<flatbuffers::Offset<Wire::MessageBytes>>& list);

} // namespace Quorvale
