// GameMessageReader: the one way the system reads a game message. The bytes are
// verified as a GameMessage before anything is read; nested messages (MessageBytes)
// get readers of their own, verified in turn, down to kMaxMessageNesting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "schema/VerifiedBuffer.h"
#include "schema/Wire.h"

namespace Quorvale {

class GameMessageReader
{
public:
    // An invalid reader: Type() is NONE and every member reads as absent.
    GameMessageReader() = default;
    // Reads the bytes where they lie when they are aligned; the caller keeps them alive
    // as long as the reader, its nested readers and any table read from them.
    GameMessageReader(const uint8_t* data, size_t size);
    explicit GameMessageReader(const std::vector<uint8_t>& bytes) : GameMessageReader(bytes.data(), bytes.size()) {}
    // The reader points into the bytes, so it cannot be made from a temporary.
    explicit GameMessageReader(std::vector<uint8_t>&&) = delete;

    bool IsValid() const { return root_ != nullptr; }
    // NONE also when the type byte names a member whose table is absent (the verifier lets
    // that pass), so a handler chosen by Type() always has its table.
    Wire::GameMessageType Type() const
    {
        return root_ && root_->message() ? root_->message_type() : Wire::GameMessageType::NONE;
    }

    // The type byte as written, also when its member table is absent.
    Wire::GameMessageType DeclaredType() const
    {
        return root_ ? root_->message_type() : Wire::GameMessageType::NONE;
    }

    // The member table when the type byte names T (for the aliased members:
    // ValueUpdate, ChatChannel for ChatChannelCreated, DebugReply); null otherwise.
    template <class T>
    const T* As() const
    {
        if (!root_ || root_->message_type() != Wire::GameMessageTypeTraits<T>::enum_value)
            return nullptr;
        return static_cast<const T*>(root_->message());
    }

    // The same, but a type byte that names T without its table gives a table of T whose
    // fields all read as the schema's defaults: for a handler chosen by DeclaredType().
    template <class T>
    const T* AsOrDefault() const
    {
        if (!root_ || root_->message_type() != Wire::GameMessageTypeTraits<T>::enum_value)
            return nullptr;
        return root_->message() ? static_cast<const T*>(root_->message()) : flatbuffers::GetRoot<T>(EmptyTable());
    }

    // A message nested in this one. Invalid when absent, when it fails verification or
    // when it lies deeper than kMaxMessageNesting.
    GameMessageReader Nested(const Wire::MessageBytes* nested) const;

    int Depth() const { return depth_; }
    const VerifiedBuffer& Buffer() const { return buffer_; }

private:
    friend class EnvelopeReader;
    // A finished buffer whose root table has no fields: read as any table type, every
    // accessor gives its default.
    static const uint8_t* EmptyTable();

    GameMessageReader(VerifiedBuffer buffer, int depth);

    VerifiedBuffer buffer_;
    const Wire::GameMessage* root_ = nullptr;
    int depth_ = 0;
};

} // namespace Quorvale
