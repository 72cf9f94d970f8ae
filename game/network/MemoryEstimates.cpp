// Byte estimates of the unpacked appearance records. The constants are the sizes of the
// native records themselves; texts add their lengths, owned sub-records their estimates.
#include "game/network/MemoryEstimates.h"

namespace Quorvale {

namespace {

// Counts only the bytes the text holds (its size, not its capacity), narrowed to 32 bits to match
// the estimates it is added to.
uint32_t Length(const std::string& text)
{
    return uint32_t(text.size());
}

// An absent NFT block adds nothing; a present one is counted entry by entry by
// EstimateNativeSubrecordSize.
uint32_t EstimateOptionalSubrecord(const std::unique_ptr<ClothingNftData>& data)
{
    return data ? EstimateNativeSubrecordSize(*data) : 0;
}

uint32_t EstimateOptionalList(const std::unique_ptr<ClothingList>& list)
{
    return list ? EstimateClothingListSize(*list) : 0;
}

// The entry's own 80 bytes and its two texts, then 16 for a present rect with 8 more for each of
// its present halves, and 8 for a present vector. For example, text0 "ab", text1 empty, a rect
// with both halves and a vector give 80 + 2 + 16 + 8 + 8 + 8 = 122.
uint32_t EstimateRectEntry(const NftEntry3& entry)
{
    uint32_t size = 80 + Length(entry.text0) + Length(entry.text1);
    if (entry.rect)
    {
        size += 16;
        if (entry.rect->first)
            size += 8;
        if (entry.rect->second)
            size += 8;
    }
    if (entry.vector)
        size += 8;
    return size;
}

// Adds up the appearance's own record and texts, both optional clothing lists, the optional NFT
// entry (104 plus its three texts), and each item that is not null: 56, plus its id, plus its own
// NFT block. Null items add nothing.
uint32_t EstimatePetAppearance(const PetAppearance& appearance)
{
    uint32_t size = 152 + Length(appearance.id) + Length(appearance.name) + Length(appearance.text);
    size += EstimateOptionalList(appearance.clothingA) + EstimateOptionalList(appearance.clothingB);
    if (appearance.nftEntry)
        size += 104 + Length(appearance.nftEntry->text0) + Length(appearance.nftEntry->text1) +
                Length(appearance.nftEntry->text2);
    for (const auto& item : appearance.items)
        if (item)
            size += 56 + Length(item->id) + EstimateOptionalSubrecord(item->nftData);
    return size;
}

} // namespace

// Each entry counts only when present, so a block with none of them comes to 0. entry1 and entry7
// add a single byte each, and entry3 is costed by EstimateRectEntry.
uint32_t EstimateNativeSubrecordSize(const ClothingNftData& data)
{
    uint32_t size = 0;
    if (data.entry0)
        size += 72 + Length(data.entry0->text0) + Length(data.entry0->text1);
    if (data.entry1)
        size += 1;
    if (data.entry2)
        size += 64 + Length(data.entry2->text0) + Length(data.entry2->text1);
    if (data.entry3)
        size += EstimateRectEntry(*data.entry3);
    if (data.entry4)
        size += 104 + Length(data.entry4->text0) + Length(data.entry4->text1) + Length(data.entry4->text2);
    if (data.entry5)
        size += 32 + Length(data.entry5->text);
    if (data.entry6)
        size += 32 + Length(data.entry6->text);
    if (data.entry7)
        size += 1;
    return size;
}

// Null entries are skipped and an empty list gives 0. Two entries with ids "hat" and "coat" and no
// NFT blocks give 56 + 3 + 56 + 4 = 119.
uint32_t EstimateClothingListSize(const ClothingList& list)
{
    uint32_t size = 0;
    for (const auto& entry : list.entries)
        if (entry)
            size += 56 + Length(entry->id) + EstimateOptionalSubrecord(entry->nftData);
    return size;
}

// The pet's own 80 bytes and skeleton id, its optional clothing list, NFT block and appearance,
// and one byte more only when variantType equals kVariantPresence.
uint32_t EstimatePetDataSize(const PetData& pet)
{
    uint32_t size = 80 + Length(pet.skeletonId);
    size += EstimateOptionalList(pet.clothing) + EstimateOptionalSubrecord(pet.nftData);
    if (pet.appearance)
        size += EstimatePetAppearance(*pet.appearance);
    if (pet.variantType == PetData::kVariantPresence)
        size += 1;
    return size;
}

} // namespace Quorvale
