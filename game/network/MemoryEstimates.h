// Byte estimates of the unpacked appearance records (clothing lists, their NFT blocks,
// pets), for the objects that hold them to report in GetMemoryUsage. Each figure is the
// record's own size plus the texts and sub-records it owns.
#pragma once

#include "schema/AppearanceRecords.h"
#include "schema/ClothingNftData.h"

#include <cstdint>

namespace Quorvale {

// The NFT block of a clothing item or pet; only its present entries count.
uint32_t EstimateNativeSubrecordSize(const ClothingNftData& data);
uint32_t EstimateClothingListSize(const ClothingList& list);
uint32_t EstimatePetDataSize(const PetData& pet);

} // namespace Quorvale
