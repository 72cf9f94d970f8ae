// CreateRpcRequestEnvelope: the request envelope over an untyped payload.
#include "server/rpc/RequestEnvelope.h"

namespace Quorvale::Server::RPC {

// Wraps a request table already built in this builder, passed as an untyped offset, with its id
// and payload type; the payload has to be finished before this envelope table is started.
flatbuffers::Offset<Wire::RpcRequestEnvelope> CreateRpcRequestEnvelope(flatbuffers::FlatBufferBuilder& builder,
                                                                       uint64_t requestId, uint8_t payloadType,
                                                                       flatbuffers::Offset<void> payload)
{
    // The payload type byte is cast to the union enum as it is, so it must be the union value that
    // matches the table in payload.
    return Wire::CreateRpcRequestEnvelope(
        builder, requestId, static_cast<Wire::RpcRequestPayload>(payloadType), payload);
}

} // namespace Quorvale::Server::RPC
