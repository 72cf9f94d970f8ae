// BaseRequest and Request<>: a back-end request as the request manager keeps it. Each
// request knows its payload type, writes its own request table and hands the answer, or
// its failure, to the service's response handler.
#pragma once

#include "schema/EnvelopeReader.h"
#include "schema/Wire.h"

#include <flatbuffers/flatbuffers.h>
#include <lua.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace Quorvale::Server::RPC {

// Always owned through a unique pointer: the sending script function creates it, the
// manager keeps it until its handler has run (or it is replaced or dropped unanswered).
class BaseRequest
{
public:
    explicit BaseRequest(uint8_t payloadType)
        : type(payloadType)
    {
    }
    virtual ~BaseRequest() = default;
    BaseRequest(const BaseRequest&) = delete;
    BaseRequest& operator=(const BaseRequest&) = delete;

    // The request table, written into builder as the envelope's payload.
    flatbuffers::Offset<void> Serialize(flatbuffers::FlatBufferBuilder& builder) { return Build(builder); }

    // Runs the response handler once: with the answer, or with no response when failed
    // (the request timed out). envelope may be null only when failed.
    virtual void HandleResponse(lua_State* L, uint64_t requestId, const Wire::RpcResponseEnvelope* envelope,
                                bool failed) = 0;

    // The RpcRequestPayload number of the request table; its answer carries the same one.
    const uint8_t type;

protected:
    virtual flatbuffers::Offset<void> Build(flatbuffers::FlatBufferBuilder& builder) = 0;
};

// Fbs is the service's request table, Resp the response class (a BaseResponse over the
// matching response table). Both payload numbers come from the unions, which number a
// request and its answer alike; a concrete request class supplies Build and its fields.
template <class Fbs, class Resp> class Request : public BaseRequest
{
public:
    using Callback = std::function<void(lua_State* L, uint64_t requestId, std::unique_ptr<Resp> response)>;

    static constexpr uint8_t kPayloadType = static_cast<uint8_t>(Wire::RpcRequestPayloadTraits<Fbs>::enum_value);
    static_assert(kPayloadType != 0, "the request table must be a member of RpcRequestPayload");
    static_assert(kPayloadType ==
                      static_cast<uint8_t>(Wire::RpcResponsePayloadTraits<typename Resp::Table>::enum_value),
                  "a request and its response share one payload number");

    explicit Request(Callback handler)
        : BaseRequest(kPayloadType)
        , callback(std::move(handler))
    {
    }

    void HandleResponse(lua_State* L, uint64_t requestId, const Wire::RpcResponseEnvelope* envelope, bool failed) final
    {
        std::unique_ptr<Resp> response = failed ? nullptr : CreateResponse(envelope);
        if (callback)
            callback(L, requestId, std::move(response));
        // Whatever the handler did not take is destroyed here, before the message's bytes.
    }

protected:
    // Never null: a delivered answer always reaches the handler as an object, whose table
    // is null when the payload is absent or of another type.
    virtual std::unique_ptr<Resp> CreateResponse(const Wire::RpcResponseEnvelope* envelope) const
    {
        return std::make_unique<Resp>(EnvelopeReader::Payload<typename Resp::Table>(envelope));
    }

    Callback callback;
};

} // namespace Quorvale::Server::RPC
