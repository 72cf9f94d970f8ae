// The rules shared by every native record unpacked from, and packed into, the wire
// tables: texts assigned only when present, owned sub-records filled in place or
// destroyed when absent, vectors of records resized and refilled, and on the way out
// texts written always or only when set.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "flatbuffers/flatbuffers.h"

namespace Quorvale::RecordRules {

// An absent string leaves the earlier text unchanged.
inline void UnpackString(const flatbuffers::String* text, std::string& out)
{
    if (text)
        out.assign(text->data(), text->size());
}

// Present: fill the record already held in place, or a new one. Absent: destroy it.
template <class Record, class Table>
void UnpackOwned(const Table* table, std::unique_ptr<Record>& out)
{
    if (!table)
    {
        out.reset();
        return;
    }
    if (!out)
        out = std::make_unique<Record>();
    Record::UnPackTo(table, *out);
}

// Present: resize to the table's length and fill each element in place or anew.
// Absent: empty.
template <class Record, class Table>
void UnpackOwnedVector(const flatbuffers::Vector<flatbuffers::Offset<Table>>* tables,
                       std::vector<std::unique_ptr<Record>>& out)
{
    if (!tables)
    {
        out.clear();
        return;
    }
    out.resize(tables->size());
    for (flatbuffers::uoffset_t i = 0; i < tables->size(); ++i)
        UnpackOwned(tables->Get(i), out[i]);
}

// Vectors of scalars and of texts are replaced wholesale; absent empties them.
template <class Scalar>
void UnpackScalars(const flatbuffers::Vector<Scalar>* values, std::vector<Scalar>& out)
{
    if (values)
        out.assign(values->begin(), values->end());
    else
        out.clear();
}

inline void UnpackStrings(const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>* texts,
                          std::vector<std::string>& out)
{
    out.clear();
    if (!texts)
        return;
    out.reserve(texts->size());
    for (const auto* text : *texts)
        out.emplace_back(text->data(), text->size());
}

// A new record at its defaults, filled from the table; null for an absent table.
template <class Record, class Table>
std::unique_ptr<Record> UnpackNew(const Table* table)
{
    if (!table)
        return nullptr;
    auto record = std::make_unique<Record>();
    Record::UnPackTo(table, *record);
    return record;
}

// Written: "always" texts are stored even when empty; "if set" texts only when not empty.
inline flatbuffers::Offset<flatbuffers::String> PackAlways(flatbuffers::FlatBufferBuilder& builder,
                                                            const std::string& text)
{
    return builder.CreateString(text);
}

inline flatbuffers::Offset<flatbuffers::String> PackIfSet(flatbuffers::FlatBufferBuilder& builder,
                                                           const std::string& text)
{
    return text.empty() ? 0 : builder.CreateString(text);
}

} // namespace Quorvale::RecordRules
