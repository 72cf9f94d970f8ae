// Unpacking the appearance records from their tables.
#include "schema/AppearanceRecords.h"

#include "schema/RecordRules.h"

namespace Quorvale {

using namespace RecordRules;

std::unique_ptr<ClothingEntry> ClothingEntry::UnPack(const Wire::ClothingEntryTable* table)
{
    return UnpackNew<ClothingEntry>(table);
}

// Scalars are copied outright. An absent scalar therefore takes the table's default rather than
// keeping the record's old value; only texts and sub-records go through the UnpackString and
// UnpackOwned rules.
void ClothingEntry::UnPackTo(const Wire::ClothingEntryTable* table, ClothingEntry& out)
{
    UnpackString(table->id(), out.id);
    out.extraInt = table->extra_int();
    out.color = table->color();
    out.extraFlag = table->extra_flag();
    UnpackOwned(table->nft_data(), out.nftData);
    out.value = table->value();
}

std::unique_ptr<ClothingList> ClothingList::UnPack(const Wire::ClothingListTable* table)
{
    return UnpackNew<ClothingList>(table);
}

void ClothingList::UnPackTo(const Wire::ClothingListTable* table, ClothingList& out)
{
    UnpackOwnedVector(table->clothing(), out.entries);
}

std::unique_ptr<PetOutfitItem> PetOutfitItem::UnPack(const Wire::PetOutfitItemTable* table)
{
    return UnpackNew<PetOutfitItem>(table);
}

// flagB starts true in a new record, yet a filled record takes whatever flag_b the table gives,
// even the schema default when the field is absent.
void PetOutfitItem::UnPackTo(const Wire::PetOutfitItemTable* table, PetOutfitItem& out)
{
    UnpackString(table->id(), out.id);
    out.kind = table->kind();
    out.flagA = table->flag_a();
    out.flagB = table->flag_b();
    out.flagC = table->flag_c();
    UnpackOwned(table->nft_data(), out.nftData);
    out.value = table->value();
}

std::unique_ptr<PetAppearance> PetAppearance::UnPack(const Wire::PetAppearanceTable* table)
{
    return UnpackNew<PetAppearance>(table);
}

// The two clothing lists, the items and the NFT entry are each unpacked on their own, so the table
// may carry any mix of them.
void PetAppearance::UnPackTo(const Wire::PetAppearanceTable* table, PetAppearance& out)
{
    UnpackString(table->id(), out.id);
    UnpackString(table->name(), out.name);
    UnpackOwned(table->clothing_a(), out.clothingA);
    UnpackOwned(table->clothing_b(), out.clothingB);
    UnpackOwnedVector(table->items(), out.items);
    UnpackOwned(table->nft_entry(), out.nftEntry);
    out.enabled = table->enabled();
    UnpackString(table->text(), out.text);
}

std::unique_ptr<PetData> PetData::UnPack(const Wire::PetDataTable* table)
{
    return UnpackNew<PetData>(table);
}

// Fields go in the table's order, except that the variant depends on the type byte read just
// before it.
void PetData::UnPackTo(const Wire::PetDataTable* table, PetData& out)
{
    UnpackString(table->skeleton_id(), out.skeletonId);
    // The type is read before the value because the type alone decides what a present value
    // becomes.
    out.variantType = static_cast<uint8_t>(table->variant_type());
    // An absent value leaves the variant as it was; a present one of any other type
    // holds nothing.
    if (table->variant())
    {
        // A present value of type 1 always gets a fresh PresenceData and replaces any held one,
        // since an empty record has nothing to fill in place. Type 0 or 2 with a value present
        // leaves the variant null.
        if (out.variantType == kVariantPresence)
            out.variant = std::make_unique<PresenceData>();
        else
            out.variant.reset();
    }
    out.extraInt = table->extra_int();
    out.extraFlag = table->extra_flag();
    // The table's outfit field feeds the record's clothing member.
    UnpackOwned(table->outfit(), out.clothing);
    UnpackOwned(table->nft_data(), out.nftData);
    UnpackOwned(table->appearance(), out.appearance);
}

std::unique_ptr<OutfitUpdateData> OutfitUpdateData::UnPack(const Wire::OutfitUpdateData* table)
{
    return UnpackNew<OutfitUpdateData>(table);
}

void OutfitUpdateData::UnPackTo(const Wire::OutfitUpdateData* table, OutfitUpdateData& out)
{
    // playerId is copied even when absent, taking the table default; outfit and pet are unpacked
    // independently of each other.
    out.playerId = table->player_id();
    UnpackOwned(table->outfit(), out.outfit);
    UnpackOwned(table->pet(), out.pet);
}

} // namespace Quorvale
