// Stream: the byte-stream interface that the value stream and the bundle readers walk.
// MemoryStream is its only implementation.
#pragma once

#include <cstdint>

namespace Quorvale {

class Stream
{
public:
    virtual uint32_t GetPosition() = 0;
    virtual uint32_t GetLength() = 0;
    // origin 0: from the start, 1: from the position, 2: back from the end; the result is
    // kept within [0, length] and returned.
    virtual uint32_t Seek(int32_t offset, int32_t origin) = 0;
    // Both return the number of bytes actually moved.
    virtual int32_t Read(void* buffer, int32_t bufferOffset, uint32_t count) = 0;
    virtual int32_t Write(const void* buffer, int32_t bufferOffset, uint32_t count) = 0;

protected:
    // Streams are always destroyed as what they are, never through this interface.
    ~Stream() = default;
};

} // namespace Quorvale
