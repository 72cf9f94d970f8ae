// Placing and checking the bytes of a flatbuffer before any field is read.
#include "schema/VerifiedBuffer.h"

#include <cstring>

namespace Quorvale {

namespace {
constexpr size_t kScalarAlignment = 8;
} // namespace

VerifiedBuffer VerifiedBuffer::Place(const uint8_t* data, size_t size)
{
    VerifiedBuffer buffer;
    // The verifier's own limit; anything this large is no message of ours.
    if (!data || size == 0 || size >= FLATBUFFERS_MAX_BUFFER_SIZE)
        return buffer;
    buffer.size_ = size;
    if (reinterpret_cast<uintptr_t>(data) % kScalarAlignment == 0)
    {
        buffer.data_ = data;
        return buffer;
    }
    auto storage = std::make_shared<uint64_t[]>((size + kScalarAlignment - 1) / kScalarAlignment);
    std::memcpy(storage.get(), data, size);
    buffer.data_ = reinterpret_cast<const uint8_t*>(storage.get());
    buffer.copy_ = std::move(storage);
    return buffer;
}

flatbuffers::Verifier::Options VerifiedBuffer::VerifierOptions()
{
    flatbuffers::Verifier::Options options;
    // Nested messages are verified one at a time by their readers, with a depth bound
    // of their own, never recursively inside the outer check.
    options.check_nested_flatbuffers = false;
    return options;
}

} // namespace Quorvale
