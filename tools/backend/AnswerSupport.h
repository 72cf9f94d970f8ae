// What the stand-in services' answers share: reading a request's texts, and the answer
// that carries nothing but its error byte.
#pragma once

#include "tools/backend/StandInBackEnd.h"

#include <string>
#include <utility>

namespace Quorvale::Tools::BackEnd {

// A request text; empty when absent.
inline std::string TextOf(const flatbuffers::String* text)
{
    return text != nullptr ? text->str() : std::string();
}

// A response table of the Response class with its error byte only (0: success without a
// result).
template <class Response>
Reply ErrorReply(const Wire::RpcRequestEnvelope& request, uint8_t error, std::string summary)
{
    flatbuffers::FlatBufferBuilder builder;
    typename Response::Builder response(builder);
    response.add_error(error);
    return {{ResponseEnvelope(builder, request.request_id(), response.Finish())}, std::move(summary)};
}

// The answer to a request whose table is missing: the empty response of its kind.
inline Reply NoRequestTable(const Wire::RpcRequestEnvelope& request)
{
    return {{EmptyResponse(request)}, "answered a request without its table with an empty reply"};
}

} // namespace Quorvale::Tools::BackEnd
