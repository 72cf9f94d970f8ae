// A text handed to the host together with its length; the host frees the record.
#pragma once

#include "quorvale/script.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Quorvale {

// The host's record first (a single non-virtual base sits at offset 0), its bytes after
// it; data points into storage.
struct CStringBuffer : QvCStringBuffer
{
    explicit CStringBuffer(const std::string& text)
        : QvCStringBuffer{int32_t(text.size() + 1), nullptr}
        , storage(text.c_str(), text.c_str() + text.size() + 1)
    {
        data = storage.data();
    }

    CStringBuffer(const CStringBuffer&) = delete;
    CStringBuffer& operator=(const CStringBuffer&) = delete;

    std::vector<char> storage;
};

static_assert(sizeof(QvCStringBuffer) == 16 && offsetof(QvCStringBuffer, data) == 8);

} // namespace Quorvale
