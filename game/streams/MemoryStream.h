// MemoryStream: a Stream over bytes in memory, either owned (growable) or borrowed from
// the caller (fixed: never grown, never freed).
#pragma once

#include "game/streams/Stream.h"

#include <cstdint>
#include <vector>

namespace Quorvale {

inline constexpr const char* kMemoryStreamTooLarge = "memory stream cannot grow past 4 GiB";

class MemoryStream final : public Stream
{
public:
    // An owned, empty stream with a buffer of exactly capacity bytes (none for 0).
    explicit MemoryStream(uint32_t capacity);
    // Position 0, length = capacity = length. With copy the stream owns a copy of the
    // bytes; without it the caller's bytes are used in place and must outlive the stream.
    MemoryStream(void* data, uint32_t length, bool copy);
    ~MemoryStream();
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    uint32_t GetPosition() override { return position; }
    uint32_t GetLength() override { return length; }
    uint32_t Seek(int32_t offset, int32_t origin) override;
    int32_t Read(void* buffer, int32_t bufferOffset, uint32_t count) override;
    // An owned stream that would pass 4 GiB throws std::length_error, which a Luau
    // protected call turns into a script error.
    int32_t Write(const void* buffer, int32_t bufferOffset, uint32_t count) override;

    void Reserve(uint32_t n);
    std::vector<uint8_t> ToVector() const;

    uint32_t GetCapacity() const { return capacity; }
    bool IsBorrowed() const { return borrowed; }
    const uint8_t* Data() const { return data; }

    // The capacity an owned stream grows to so that needed bytes fit: the current one
    // (at least 1) doubled until large enough, at most 4 GiB - 1; 0 when needed exceeds that.
    static uint32_t GrownCapacity(uint32_t capacity, uint64_t needed);

private:
    uint8_t* data = nullptr;
    uint32_t position = 0;
    uint32_t length = 0; // invariant: position <= length <= capacity
    uint32_t capacity = 0;
    bool borrowed = false;
};

} // namespace Quorvale
