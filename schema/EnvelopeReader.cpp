// EnvelopeReader: verified reading of host envelopes.
#include "schema/EnvelopeReader.h"

namespace Quorvale {

// Members initialise in declaration order, so buffer_ is verified before root_ is taken from it.
EnvelopeReader::EnvelopeReader(const uint8_t* data, size_t size)
    : buffer_(VerifiedBuffer::Verify<Wire::ServerEnvelope>(data, size)),
      root_(buffer_.GetRoot<Wire::ServerEnvelope>())
{
}

GameMessageReader EnvelopeReader::Message(const Wire::MessageBytes* message) const
{
    // An invalid envelope, an absent table or absent bytes give an invalid reader.
    if (!root_ || !message || !message->bytes())
        return GameMessageReader{};
    const auto* bytes = message->bytes();
    // Depth 0: the carried message starts its own nesting count.
    return GameMessageReader(buffer_.VerifyNested<Wire::GameMessage>(bytes->data(), bytes->size()), 0);
}

} // namespace Quorvale
