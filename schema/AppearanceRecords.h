// The native appearance records: a user's outfit (ClothingList of ClothingEntry), the
// pet with its looks (PetData, PetAppearance, PetOutfitItem) and the appearance update
// the host sends (OutfitUpdateData). UnPackTo fills an existing record from a newer
// table (texts kept when absent, sub-records filled in place or destroyed when
// absent); UnPack makes a new record at its defaults and fills it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "schema/ClothingNftData.h"
#include "schema/Wire.h"

namespace Quorvale {

struct ClothingEntry
{
    std::string id;
    int32_t extraInt = 0;
    int8_t color = 0;
    bool extraFlag = false;
    std::unique_ptr<ClothingNftData> nftData;
    int32_t value = 0;

    static std::unique_ptr<ClothingEntry> UnPack(const Wire::ClothingEntryTable* table);
    static void UnPackTo(const Wire::ClothingEntryTable* table, ClothingEntry& out);
};

// An outfit: the clothing items in wearing order.
struct ClothingList
{
    std::vector<std::unique_ptr<ClothingEntry>> entries;

    static std::unique_ptr<ClothingList> UnPack(const Wire::ClothingListTable* table);
    static void UnPackTo(const Wire::ClothingListTable* table, ClothingList& out);
};

struct PetOutfitItem
{
    std::string id;
    uint8_t kind = 0;
    bool flagA = false;
    bool flagB = true;
    bool flagC = false;
    std::unique_ptr<ClothingNftData> nftData;
    int32_t value = 0;

    static std::unique_ptr<PetOutfitItem> UnPack(const Wire::PetOutfitItemTable* table);
    static void UnPackTo(const Wire::PetOutfitItemTable* table, PetOutfitItem& out);
};

struct PetAppearance
{
    std::string id;
    std::string name;
    std::unique_ptr<ClothingList> clothingA;
    std::unique_ptr<ClothingList> clothingB;
    std::vector<std::unique_ptr<PetOutfitItem>> items;
    std::unique_ptr<NftEntry4> nftEntry;
    bool enabled = true;
    std::string text;

    static std::unique_ptr<PetAppearance> UnPack(const Wire::PetAppearanceTable* table);
    static void UnPackTo(const Wire::PetAppearanceTable* table, PetAppearance& out);
};

// The only member of the pet's variant union: an empty record.
struct PresenceData
{
};

struct PetData
{
    // The type byte of the variant union: 1 is PresenceData, anything else holds nothing.
    static constexpr uint8_t kVariantPresence = 1;

    std::string skeletonId;
    uint8_t variantType = 0;
    std::unique_ptr<PresenceData> variant;
    uint32_t extraInt = 0;
    bool extraFlag = false;
    std::unique_ptr<ClothingList> clothing;
    // The pet is an NFT when this holds its entry2.
    std::unique_ptr<ClothingNftData> nftData;
    std::unique_ptr<PetAppearance> appearance;

    static std::unique_ptr<PetData> UnPack(const Wire::PetDataTable* table);
    static void UnPackTo(const Wire::PetDataTable* table, PetData& out);
};

struct OutfitUpdateData
{
    uint32_t playerId = 0;
    std::unique_ptr<ClothingList> outfit;
    std::unique_ptr<PetData> pet;

    static std::unique_ptr<OutfitUpdateData> UnPack(const Wire::OutfitUpdateData* table);
    static void UnPackTo(const Wire::OutfitUpdateData* table, OutfitUpdateData& out);
};

} // namespace Quorvale
