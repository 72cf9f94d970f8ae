// Looking at the raw layout of a flatbuffers table in tests: which voffsets a table
// stores, and where within the table each field lies.
#pragma once

#include <cstdint>
#include <vector>

#include "flatbuffers/flatbuffers.h"

namespace Quorvale::Testing {

// The field's offset within the table, 0 when the vtable does not store it.
inline flatbuffers::voffset_t FieldOffset(const void* table, flatbuffers::voffset_t field)
{
    const auto* bytes = static_cast<const uint8_t*>(table);
    const uint8_t* vtable = bytes - flatbuffers::ReadScalar<flatbuffers::soffset_t>(bytes);
    auto vtableSize = flatbuffers::ReadScalar<flatbuffers::voffset_t>(vtable);
    if (field >= vtableSize)
        return 0;
    return flatbuffers::ReadScalar<flatbuffers::voffset_t>(vtable + field);
}

inline bool Stores(const void* table, flatbuffers::voffset_t field)
{
    return FieldOffset(table, field) != 0;
}

// Every voffset the table stores, in increasing order.
inline std::vector<flatbuffers::voffset_t> StoredFields(const void* table)
{
    const auto* bytes = static_cast<const uint8_t*>(table);
    const uint8_t* vtable = bytes - flatbuffers::ReadScalar<flatbuffers::soffset_t>(bytes);
    auto vtableSize = flatbuffers::ReadScalar<flatbuffers::voffset_t>(vtable);
    std::vector<flatbuffers::voffset_t> fields;
    for (flatbuffers::voffset_t field = 4; field < vtableSize; field += 2)
    {
        if (flatbuffers::ReadScalar<flatbuffers::voffset_t>(vtable + field) != 0)
            fields.push_back(field);
    }
    return fields;
}

// Fields added first lie last in the table (the builder writes downwards), so the order
// in which fields were added reads back as decreasing offsets.
inline bool AddedInOrder(const void* table, const std::vector<flatbuffers::voffset_t>& addOrder)
{
    for (size_t i = 1; i < addOrder.size(); ++i)
    {
        if (FieldOffset(table, addOrder[i]) >= FieldOffset(table, addOrder[i - 1]))
            return false;
    }
    return true;
}

} // namespace Quorvale::Testing
