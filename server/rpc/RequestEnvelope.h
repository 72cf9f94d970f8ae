// CreateRpcRequestEnvelope: the envelope the request manager wraps around a request
// table before it goes into a host envelope of type RpcRequest.
#pragma once

#include "schema/Wire.h"

#include <flatbuffers/flatbuffers.h>

#include <cstdint>

namespace Quorvale::Server::RPC {

// Fields at their defaults (id 0, type 0, a null payload) are left out, as the
// generated builders do.
flatbuffers::Offset<Wire::RpcRequestEnvelope> CreateRpcRequestEnvelope(flatbuffers::FlatBufferBuilder& builder,
                                                                       uint64_t requestId, uint8_t payloadType,
                                                                       flatbuffers::Offset<void> payload);

} // namespace Quorvale::Server::RPC
