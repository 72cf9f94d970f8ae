// BaseResponse: the answer of one back-end request as its response handler sees it, a
// view of the response table inside the received host envelope.
#pragma once

#include <cstdint>

namespace Quorvale::Server::RPC {

// Fbs is the service's response table. The object lives only while one response handler
// runs: the table points into the bytes of the incoming message, which are freed once
// the message has been handled, so neither the object nor anything read through the
// table may be kept past the handler.
template <class Fbs> class BaseResponse
{
public:
    using Table = Fbs;

    explicit BaseResponse(const Fbs* responseTable)
        : table(responseTable)
    {
    }
    virtual ~BaseResponse() = default;
    BaseResponse(const BaseResponse&) = delete;
    BaseResponse& operator=(const BaseResponse&) = delete;

    // The service's Lua error value for the answer's error byte. Must not read through a
    // null table (an answer without a payload of the request's type).
    virtual uint16_t GetError() const = 0;

    // Null when the answer carried no payload of the request's type.
    const Fbs* const table;
};

} // namespace Quorvale::Server::RPC
