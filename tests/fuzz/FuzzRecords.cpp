// libFuzzer target: the record readers on their own. The bytes are verified as each
// record's table in turn (user, role, join envelope, outfit update, outfit, pet, and the
// clothing NFT data scripts pass), read into the native record and packed again.
#include "schema/AppearanceRecords.h"
#include "schema/ClothingNftData.h"
#include "schema/PlayerJoinedEnvelope.h"
#include "schema/PlayerPackers.h"
#include "schema/PlayerRole.h"
#include "schema/UserRecord.h"
#include "schema/VerifiedBuffer.h"

#include <cstddef>
#include <cstdint>

namespace {

using namespace Quorvale;

template <class Table, class Read>
void ReadAs(const uint8_t* data, size_t size, Read read)
{
    VerifiedBuffer buffer = VerifiedBuffer::Verify<Table>(data, size);
    if (!buffer.IsValid())
        return;
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    read(buffer.GetRoot<Table>(), builder);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ReadAs<Wire::UserTable>(data, size, [](const auto* table, auto& builder) {
        if (auto user = UserRecord::UnPack(table))
            builder.Finish(PackUserRecord(builder, *user));
    });
    ReadAs<Wire::PlayerRoleTable>(data, size, [](const auto* table, auto& builder) {
        builder.Finish(PackPlayerRole(builder, ReadPlayerRole(table)));
    });
    ReadAs<Wire::PlayerJoinedEnvelope>(data, size, [](const auto* table, auto& builder) {
        auto joined = PlayerJoinedEnvelope::UnPack(table);
        if (joined && joined->user)
            builder.Finish(PackUserRecord(builder, *joined->user));
        if (joined)
            (void)PackPlayerRoles(builder, joined->roles);
    });
    ReadAs<Wire::OutfitUpdateData>(data, size, [](const auto* table, auto& builder) {
        auto update = OutfitUpdateData::UnPack(table);
        if (update && update->outfit)
            (void)PackClothingList(builder, *update->outfit);
        if (update && update->pet)
            builder.Finish(PackPetData(builder, *update->pet));
    });
    ReadAs<Wire::ClothingListTable>(data, size, [](const auto* table, auto& builder) {
        if (auto outfit = ClothingList::UnPack(table))
            builder.Finish(PackClothingList(builder, *outfit));
    });
    ReadAs<Wire::PetDataTable>(data, size, [](const auto* table, auto& builder) {
        if (auto pet = PetData::UnPack(table))
            builder.Finish(PackPetData(builder, *pet));
    });
    // What was read from NFT bytes is written again and must read back.
    if (auto nft = ClothingNftData::FromBuffer(data, size))
    {
        std::vector<uint8_t> bytes = nft->ToBuffer();
        if (!ClothingNftData::FromBuffer(bytes.data(), bytes.size()))
            __builtin_trap();
    }
    return 0;
}
