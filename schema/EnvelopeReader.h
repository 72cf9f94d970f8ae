// EnvelopeReader: the one way the world server reads a host envelope. The bytes are
// verified as a ServerEnvelope (back-end payloads included, as the tables their union
// type names) before anything is read; the game message an envelope carries is verified
// when it is taken out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "schema/GameMessageReader.h"
#include "schema/VerifiedBuffer.h"
#include "schema/Wire.h"

namespace Quorvale {

class EnvelopeReader
{
public:
    EnvelopeReader() = default;
    // The caller keeps the bytes alive as long as the reader and what is read from it.
    EnvelopeReader(const uint8_t* data, size_t size);
    explicit EnvelopeReader(const std::vector<uint8_t>& bytes) : EnvelopeReader(bytes.data(), bytes.size()) {}
    // The reader points into the bytes, so it cannot be made from a temporary.
    explicit EnvelopeReader(std::vector<uint8_t>&&) = delete;

    bool IsValid() const { return root_ != nullptr; }
    // NONE also when the type byte names a member whose table is absent (the verifier lets
    // that pass), so a handler chosen by Type() always has its table.
    Wire::ServerEnvelopeType Type() const
    {
        return root_ && root_->value() ? root_->value_type() : Wire::ServerEnvelopeType::NONE;
    }

    // The type byte as written, also when its member table is absent: for the kinds whose
    // arrival alone says something.
    Wire::ServerEnvelopeType DeclaredType() const
    {
        return root_ ? root_->value_type() : Wire::ServerEnvelopeType::NONE;
    }

    // The member table when the type byte names T and the value is present; else null.
    template <class T>
    const T* As() const
    {
        if (!root_ || root_->value_type() != Wire::ServerEnvelopeTypeTraits<T>::enum_value)
            return nullptr;
        return static_cast<const T*>(root_->value());
    }

    // The game message of a ClientMessage or ForwardToPlayers, verified on its own.
    GameMessageReader Message(const Wire::MessageBytes* message) const;

    // The payload of a back-end response when its type is T's number in
    // RpcResponsePayload; null otherwise. The envelope must come from a valid reader:
    // verifying the root checked the payload as the table its type names.
    template <class T>
    static const T* Payload(const Wire::RpcResponseEnvelope* envelope)
    {
        if (!envelope || envelope->payload_type() != Wire::RpcResponsePayloadTraits<T>::enum_value)
            return nullptr;
        return static_cast<const T*>(envelope->payload());
    }

    const VerifiedBuffer& Buffer() const { return buffer_; }

private:
    VerifiedBuffer buffer_;
    const Wire::ServerEnvelope* root_ = nullptr;
};

} // namespace Quorvale
