// VerifiedBuffer: the bytes of one finished flatbuffer that the verifier has accepted
// for its root type. Readers are built on it so no field is read from bytes that were
// not checked first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "flatbuffers/flatbuffers.h"

namespace Quorvale {

class VerifiedBuffer
{
public:
    VerifiedBuffer() = default;

    // The bytes are used where they lie when they are 8-byte aligned (the caller keeps
    // them alive as long as the buffer and anything read from it); misaligned bytes are
    // copied, since the tables' 8-byte scalars are read in place.
    template <class Root>
    static VerifiedBuffer Verify(const uint8_t* data, size_t size)
    {
        VerifiedBuffer buffer = Place(data, size);
        if (!buffer.data_)
            return VerifiedBuffer{};
        flatbuffers::Verifier verifier(buffer.data_, buffer.size_, VerifierOptions());
        if (!verifier.VerifyBuffer<Root>(nullptr))
            return VerifiedBuffer{};
        return buffer;
    }

    // The same for a buffer nested in this one: a copy made for this buffer stays alive
    // as long as the nested one does.
    template <class Root>
    VerifiedBuffer VerifyNested(const uint8_t* data, size_t size) const
    {
        VerifiedBuffer nested = Verify<Root>(data, size);
        if (nested.data_ && !nested.copy_)
            nested.copy_ = copy_;
        return nested;
    }

    bool IsValid() const { return data_ != nullptr; }
    const uint8_t* Data() const { return data_; }
    size_t Size() const { return size_; }

    template <class Root>
    const Root* GetRoot() const
    {
        return data_ ? flatbuffers::GetRoot<Root>(data_) : nullptr;
    }

    // Checks a table of this buffer whose type the schema leaves open (a back-end
    // payload) as the table type T. Null when the table is absent or fails.
    template <class T>
    const T* VerifyTableAs(const void* table) const
    {
        if (!data_ || !table)
            return nullptr;
        auto typed = static_cast<const T*>(table);
        flatbuffers::Verifier verifier(data_, size_, VerifierOptions());
        return verifier.VerifyTable(typed) ? typed : nullptr;
    }

private:
    static VerifiedBuffer Place(const uint8_t* data, size_t size);
    static flatbuffers::Verifier::Options VerifierOptions();

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    // Aligned storage of the bytes when they had to be copied (here or in an outer buffer).
    std::shared_ptr<const uint64_t[]> copy_;
};

} // namespace Quorvale
