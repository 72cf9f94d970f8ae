// What the stand-in services' answers share: reading a request's texts, wrapping a
// response table into the reply, the answer that carries nothing but its error byte, and
// installing a store's answer functions.
#pragma once

#include "server/rpc/ErrorByte.h"
#include "tools/backend/StandInBackEnd.h"

#include <span>
#include <string>
#include <utility>

namespace Quorvale::Tools::BackEnd {

// A request text; empty when absent.
inline std::string TextOf(const flatbuffers::String* text)
{
    return text != nullptr ? text->str() : std::string();
}

// The name a script reads for an answer's error byte: the member of its service's error
// enum (names) that the answer's map gives the byte, as the world will map it.
inline const char* ScriptError(uint8_t byte, std::span<const uint16_t> map, uint16_t other,
                               std::span<const char* const> names)
{
    return names[Server::RPC::MapErrorByte(byte, map, other)];
}

// The reply of one response envelope: the table response, built in builder, answering
// the request requestId, and the summary the host shows.
template <class Response>
Reply Answer(flatbuffers::FlatBufferBuilder& builder, uint64_t requestId, flatbuffers::Offset<Response> response,
             std::string summary)
{
    return {{ResponseEnvelope(builder, requestId, response)}, std::move(summary)};
}

// A response table of the Response class with its error byte only (0: success without a
// result).
template <class Response>
Reply ErrorReply(const Wire::RpcRequestEnvelope& request, uint8_t error, std::string summary)
{
    flatbuffers::FlatBufferBuilder builder;
    typename Response::Builder response(builder);
    response.add_error(error);
    return Answer(builder, request.request_id(), response.Finish(), std::move(summary));
}

// The answer to a request whose table is missing: the empty response of its kind.
inline Reply NoRequestTable(const Wire::RpcRequestEnvelope& request)
{
    return {{EmptyResponse(request)}, "answered a request without its table with an empty reply"};
}

// Answers the requests of the type with answer(owner, request); the owner (a store of
// the back end, or the back end itself) outlives the handler.
template <class Owner>
void HandleWith(StandInBackEnd& backEnd, Wire::RpcRequestPayload type, Owner& owner,
                Reply (*answer)(Owner&, const Wire::RpcRequestEnvelope&))
{
    backEnd.Handle(type, [&owner, answer](const Wire::RpcRequestEnvelope& request) { return answer(owner, request); });
}

} // namespace Quorvale::Tools::BackEnd
