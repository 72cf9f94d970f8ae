// ClothingNftData: unpacking, packing and the finished-buffer form scripts carry.
#include "schema/ClothingNftData.h"

#include "schema/RecordRules.h"
#include "schema/VerifiedBuffer.h"
#include "schema/WireBuilder.h"

namespace Quorvale {

using namespace RecordRules;

// x and y are plain scalars, copied as the table gives them.
void NftVector2::UnPackTo(const Wire::NftVector2* table, NftVector2& out)
{
    out.x = table->x();
    out.y = table->y();
}

// Each of the rectangle's two corners goes through UnpackOwned separately, so one can be present
// while the other is absent.
void NftRect::UnPackTo(const Wire::NftRect* table, NftRect& out)
{
    UnpackOwned(table->first(), out.first);
    UnpackOwned(table->second(), out.second);
}

void NftEntry0::UnPackTo(const Wire::NftEntry0* table, NftEntry0& out)
{
    UnpackString(table->text0(), out.text0);
    out.value = table->value();
    UnpackString(table->text1(), out.text1);
}

void NftEntry2::UnPackTo(const Wire::NftEntry2* table, NftEntry2& out)
{
    UnpackString(table->text0(), out.text0);
    UnpackString(table->text1(), out.text1);
}

void NftEntry3::UnPackTo(const Wire::NftEntry3* table, NftEntry3& out)
{
    UnpackString(table->text0(), out.text0);
    UnpackOwned(table->rect(), out.rect);
    UnpackOwned(table->vector(), out.vector);
    UnpackString(table->text1(), out.text1);
}

std::unique_ptr<NftEntry4> NftEntry4::UnPack(const Wire::NftEntry4* table)
{
    return UnpackNew<NftEntry4>(table);
}

void NftEntry4::UnPackTo(const Wire::NftEntry4* table, NftEntry4& out)
{
    UnpackString(table->text0(), out.text0);
    out.flag = table->flag();
    UnpackString(table->text1(), out.text1);
    UnpackString(table->text2(), out.text2);
}

void NftEntry5::UnPackTo(const Wire::NftEntry5* table, NftEntry5& out)
{
    UnpackString(table->text(), out.text);
}

void NftEntry6::UnPackTo(const Wire::NftEntry6* table, NftEntry6& out)
{
    UnpackString(table->text(), out.text);
}

void NftEntry7::UnPackTo(const Wire::NftEntry7* table, NftEntry7& out)
{
    out.flag = table->flag();
}

std::unique_ptr<ClothingNftData> ClothingNftData::UnPack(const Wire::ClothingNftData* table)
{
    return UnpackNew<ClothingNftData>(table);
}

// All eight entries go through UnpackOwned, each by its own presence in the table.
void ClothingNftData::UnPackTo(const Wire::ClothingNftData* table, ClothingNftData& out)
{
    UnpackOwned(table->entry0(), out.entry0);
    UnpackOwned(table->entry1(), out.entry1);
    UnpackOwned(table->entry2(), out.entry2);
    UnpackOwned(table->entry3(), out.entry3);
    UnpackOwned(table->entry4(), out.entry4);
    UnpackOwned(table->entry5(), out.entry5);
    UnpackOwned(table->entry6(), out.entry6);
    UnpackOwned(table->entry7(), out.entry7);
}

// Reads the root from the verified buffer, then unpacks it into a new record as UnPack does for
// any table.
std::unique_ptr<ClothingNftData> ClothingNftData::FromBuffer(const uint8_t* data, size_t size)
{
    auto buffer = VerifiedBuffer::Verify<Wire::ClothingNftData>(data, size);
    return UnPack(buffer.GetRoot<Wire::ClothingNftData>());
}

// Packs this record, hands the root to FinishBytes as the untyped offset Union() gives, and
// returns the finished bytes; FromBuffer reads the same form back.
std::vector<uint8_t> ClothingNftData::ToBuffer() const
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    return FinishBytes(builder, PackClothingNftData(builder, *this).Union());
}

namespace {

// An absent corner or vector packs as offset 0, which leaves that field out of the table it goes
// into.
flatbuffers::Offset<Wire::NftVector2> PackVector(flatbuffers::FlatBufferBuilder& builder,
                                                 const std::unique_ptr<NftVector2>& vector)
{
    return vector ? Wire::CreateNftVector2(builder, vector->x, vector->y) : 0;
}

// Both strings are built before CreateNftEntry0 starts its table, since a FlatBuffers builder
// cannot create one object while building another. text0 goes through PackAlways and text1 through
// PackIfSet.
flatbuffers::Offset<Wire::NftEntry0> PackEntry0(flatbuffers::FlatBufferBuilder& builder, const NftEntry0& entry)
{
    auto text0 = PackAlways(builder, entry.text0);
    auto text1 = PackIfSet(builder, entry.text1);
    return Wire::CreateNftEntry0(builder, text0, entry.value, text1);
}

flatbuffers::Offset<Wire::NftEntry2> PackEntry2(flatbuffers::FlatBufferBuilder& builder, const NftEntry2& entry)
{
    auto text0 = PackAlways(builder, entry.text0);
    auto text1 = PackIfSet(builder, entry.text1);
    return Wire::CreateNftEntry2(builder, text0, text1);
}

// Children are finished in dependency order: the two corners before their NftRect, and every
// string and vector before the NftEntry3 that refers to them.
flatbuffers::Offset<Wire::NftEntry3> PackEntry3(flatbuffers::FlatBufferBuilder& builder, const NftEntry3& entry)
{
    auto text0 = PackAlways(builder, entry.text0);
    flatbuffers::Offset<Wire::NftRect> rect = 0;
    // A rect whose corners are both null still packs as an empty NftRect table, so the rect field
    // appears in the buffer even with neither corner.
    if (entry.rect)
    {
        auto first = PackVector(builder, entry.rect->first);
        auto second = PackVector(builder, entry.rect->second);
        rect = Wire::CreateNftRect(builder, first, second);
    }
    auto vector = PackVector(builder, entry.vector);
    auto text1 = PackIfSet(builder, entry.text1);
    return Wire::CreateNftEntry3(builder, text0, rect, vector, text1);
}

// The return type is whatever pack yields, named through decltype without evaluating *entry. A
// null entry gives offset 0, so the field is left out.
template <class Entry, class Pack>
auto PackIfPresent(flatbuffers::FlatBufferBuilder& builder, const std::unique_ptr<Entry>& entry, Pack pack)
    -> decltype(pack(builder, *entry))
{
    return entry ? pack(builder, *entry) : 0;
}

} // namespace

// Unlike the other entries, all three texts here go through PackIfSet. The function has external
// linkage, unlike the anonymous-namespace packers, so other files can call it.
flatbuffers::Offset<Wire::NftEntry4> PackNftEntry4(flatbuffers::FlatBufferBuilder& builder, const NftEntry4& entry)
{
    auto text0 = PackIfSet(builder, entry.text0);
    auto text1 = PackIfSet(builder, entry.text1);
    auto text2 = PackIfSet(builder, entry.text2);
    return Wire::CreateNftEntry4(builder, text0, entry.flag, text1, text2);
}

// Every entry is packed before CreateClothingNftData opens the outer table, which the builder's
// no-nesting rule requires.
flatbuffers::Offset<Wire::ClothingNftData> PackClothingNftData(flatbuffers::FlatBufferBuilder& builder,
                                                               const ClothingNftData& data)
{
    auto entry0 = PackIfPresent(builder, data.entry0, PackEntry0);
    // NftEntry1 has no fields, so a present entry1 packs as an empty table and its contents are
    // ignored.
    auto entry1 = PackIfPresent(builder, data.entry1,
                                [](flatbuffers::FlatBufferBuilder& b, const NftEntry1&) { return Wire::CreateNftEntry1(b); });
    auto entry2 = PackIfPresent(builder, data.entry2, PackEntry2);
    auto entry3 = PackIfPresent(builder, data.entry3, PackEntry3);
    auto entry4 = PackIfPresent(builder, data.entry4, PackNftEntry4);
    auto entry5 = PackIfPresent(builder, data.entry5, [](flatbuffers::FlatBufferBuilder& b, const NftEntry5& e) {
        return Wire::CreateNftEntry5(b, PackIfSet(b, e.text));
    });
    // entry6 packs its text with PackAlways, while entry5 uses PackIfSet.
    auto entry6 = PackIfPresent(builder, data.entry6, [](flatbuffers::FlatBufferBuilder& b, const NftEntry6& e) {
        return Wire::CreateNftEntry6(b, PackAlways(b, e.text));
    });
    auto entry7 = PackIfPresent(builder, data.entry7, [](flatbuffers::FlatBufferBuilder& b, const NftEntry7& e) {
        return Wire::CreateNftEntry7(b, e.flag);
    });
    return Wire::CreateClothingNftData(builder, entry0, entry1, entry2, entry3, entry4, entry5, entry6, entry7);
}

} // namespace Quorvale
