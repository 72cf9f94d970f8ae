// A text handed to the host together with its length; the host frees the record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvale {

struct CStringBuffer
{
    explicit CStringBuffer(const std::string& text)
        : length(int32_t(text.size() + 1))
        , storage(text.c_str(), text.c_str() + text.size() + 1)
    {
        data = storage.data();
    }

    CStringBuffer(const CStringBuffer&) = delete;
    CStringBuffer& operator=(const CStringBuffer&) = delete;

    int32_t length; // bytes including the terminating NUL
    char* data;     // points into storage
    std::vector<char> storage;
};

} // namespace Quorvale
