// MemoryStream: seeking, reading, writing and growth of bytes in memory.
#include "game/streams/MemoryStream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace Quorvale {

MemoryStream::MemoryStream(uint32_t capacity)
    : data(capacity != 0 ? new uint8_t[capacity] : nullptr)
    , capacity(capacity)
{
}

MemoryStream::MemoryStream(void* bytes, uint32_t size, bool copy)
    : length(size)
    , capacity(size)
    , borrowed(!copy)
{
    if (!copy)
    {
        data = static_cast<uint8_t*>(bytes);
        return;
    }
    if (size != 0)
    {
        data = new uint8_t[size];
        std::memcpy(data, bytes, size);
    }
}

MemoryStream::~MemoryStream()
{
    if (!borrowed)
        delete[] data;
}

uint32_t MemoryStream::Seek(int32_t offset, int32_t origin)
{
    // 64-bit arithmetic: a target outside the 32-bit range still clamps as it should.
    int64_t target;
    switch (origin)
    {
    case 0: target = offset; break;
    case 1: target = int64_t(position) + offset; break;
    // Origin 2 counts back from the end, so a positive offset moves backward: with length 10 and
    // offset 3 the target is 7, while a negative offset lands past the end and clamps to length.
    case 2: target = int64_t(length) - offset; break;
    default: target = position; break;
    }
    // The target is clamped into 0 to length, so position never passes length: from position 5,
    // Seek(-8, 1) gives -3 and lands on 0.
    position = target <= 0 ? 0 : uint32_t(std::min<int64_t>(target, length));
    return position;
}

int32_t MemoryStream::Read(void* buffer, int32_t bufferOffset, uint32_t count)
{
    // Because position never exceeds length, this never wraps, and a read at the end copies
    // nothing and returns 0.
    uint32_t n = std::min(count, length - position);
    if (n > 0)
    {
        std::memcpy(static_cast<uint8_t*>(buffer) + bufferOffset, data + position, n);
        position += n;
    }
    return int32_t(n);
}

int32_t MemoryStream::Write(const void* buffer, int32_t bufferOffset, uint32_t count)
{
    // A count that reads as negative writes nothing, so it must not grow the buffer either.
    if (int32_t(count) <= 0)
        return 0;
    // Summed in 64 bits so that position + count cannot wrap past the 32-bit range before it is
    // compared.
    uint64_t end = uint64_t(position) + count;
    if (end > capacity)
    {
        if (borrowed)
        {
            // A borrowed buffer cannot grow, so the write is cut to the room left: with capacity
            // 10, position 8 and count 5, two bytes are written and 2 returned.
            count = capacity - position;
            if (count == 0)
                return 0;
        }
        else
        {
            uint32_t grown = GrownCapacity(capacity, end);
            if (grown == 0)
                throw std::length_error(kMemoryStreamTooLarge);
            Reserve(grown);
        }
    }
    std::memcpy(data + position, static_cast<const uint8_t*>(buffer) + bufferOffset, count);
    position += count;
    // Writing inside the existing bytes leaves length as it was; only writing past the end extends
    // it.
    length = std::max(length, position);
    return int32_t(count);
}

uint32_t MemoryStream::GrownCapacity(uint32_t capacity, uint64_t needed)
{
    constexpr uint64_t kMaximum = std::numeric_limits<uint32_t>::max();
    if (needed > kMaximum)
        return 0;
    // A capacity of 0 starts doubling from 1: needing 5 bytes gives 1, 2, 4, 8, so 8.
    uint64_t grown = std::max<uint64_t>(capacity, 1);
    while (grown < needed)
        grown *= 2;
    return uint32_t(std::min(grown, kMaximum));
}

void MemoryStream::Reserve(uint32_t n)
{
    // The caller's bytes are never grown (nor freed).
    if (borrowed || capacity >= n)
        return;
    auto* grown = new uint8_t[n];
    // Only the first length bytes carry data; the rest of the old capacity is not copied.
    if (length != 0)
        std::memcpy(grown, data, length);
    delete[] data;
    data = grown;
    capacity = n;
}

std::vector<uint8_t> MemoryStream::ToVector() const
{
    return std::vector<uint8_t>(data, data + length);
}

} // namespace Quorvale
