// ClothingNftData in native form: eight optional entries, each a record with the fields
// of its table, unpacked with the record rules and packed with the writer's rules
// (which texts are always written, which only when set).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "schema/Wire.h"

namespace Quorvale {

struct NftVector2
{
    float x = 0.0f;
    float y = 0.0f;

    static void UnPackTo(const Wire::NftVector2* table, NftVector2& out);
};

struct NftRect
{
    std::unique_ptr<NftVector2> first;
    std::unique_ptr<NftVector2> second;

    static void UnPackTo(const Wire::NftRect* table, NftRect& out);
};

struct NftEntry0
{
    std::string text0;
    int32_t value = 0;
    std::string text1;

    static void UnPackTo(const Wire::NftEntry0* table, NftEntry0& out);
};

// Only its presence counts.
struct NftEntry1
{
    static void UnPackTo(const Wire::NftEntry1*, NftEntry1&) {}
};

struct NftEntry2
{
    std::string text0;
    std::string text1;

    static void UnPackTo(const Wire::NftEntry2* table, NftEntry2& out);
};

struct NftEntry3
{
    std::string text0;
    std::unique_ptr<NftRect> rect;
    std::unique_ptr<NftVector2> vector;
    std::string text1;

    static void UnPackTo(const Wire::NftEntry3* table, NftEntry3& out);
};

// Also stands on its own in the pet appearance record.
struct NftEntry4
{
    std::string text0;
    uint8_t flag = 0;
    std::string text1;
    std::string text2;

    static std::unique_ptr<NftEntry4> UnPack(const Wire::NftEntry4* table);
    static void UnPackTo(const Wire::NftEntry4* table, NftEntry4& out);
};

struct NftEntry5
{
    std::string text;

    static void UnPackTo(const Wire::NftEntry5* table, NftEntry5& out);
};

struct NftEntry6
{
    std::string text;

    static void UnPackTo(const Wire::NftEntry6* table, NftEntry6& out);
};

struct NftEntry7
{
    bool flag = false;

    static void UnPackTo(const Wire::NftEntry7* table, NftEntry7& out);
};

struct ClothingNftData
{
    std::unique_ptr<NftEntry0> entry0;
    std::unique_ptr<NftEntry1> entry1;
    std::unique_ptr<NftEntry2> entry2;
    std::unique_ptr<NftEntry3> entry3;
    std::unique_ptr<NftEntry4> entry4;
    std::unique_ptr<NftEntry5> entry5;
    std::unique_ptr<NftEntry6> entry6;
    std::unique_ptr<NftEntry7> entry7;

    static std::unique_ptr<ClothingNftData> UnPack(const Wire::ClothingNftData* table);
    static void UnPackTo(const Wire::ClothingNftData* table, ClothingNftData& out);

    // A finished ClothingNftData buffer (as scripts pass it): verified first; null when
    // the bytes are not one.
    static std::unique_ptr<ClothingNftData> FromBuffer(const uint8_t* data, size_t size);
    // The finished buffer of this data, built in a fresh builder, root offset first.
    std::vector<uint8_t> ToBuffer() const;
};

flatbuffers::Offset<Wire::ClothingNftData> PackClothingNftData(flatbuffers::FlatBufferBuilder& builder,
                                                               const ClothingNftData& data);
flatbuffers::Offset<Wire::NftEntry4> PackNftEntry4(flatbuffers::FlatBufferBuilder& builder, const NftEntry4& entry);

} // namespace Quorvale
