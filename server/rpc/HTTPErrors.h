// HTTPErrors: the HTTP client's error enum as scripts see it (the global HTTPError) and
// what an answer's error byte means in it, as plain data beside the service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace Quorvale::Server::RPC {

// No answer, an answer without its table and any unlisted error byte are InternalError;
// there is no time-out of its own.
enum class HTTPError : uint16_t
{
    None,
    InternalError,
    RequestThrottled,
    InvalidURL,
    RequestTooLarge,
    ResponseTooLarge,
};

inline constexpr const char* kHTTPErrorEnum = "HTTPError";
inline constexpr const char* kHTTPErrorNames[] = {"None",       "InternalError",   "RequestThrottled",
                                                  "InvalidURL", "RequestTooLarge", "ResponseTooLarge"};
static_assert(std::size(kHTTPErrorNames) == size_t(HTTPError::ResponseTooLarge) + 1);

inline constexpr uint16_t kHTTPMissingResponse = uint16_t(HTTPError::InternalError);

// Indexed by the error byte; a byte past the end is InternalError.
inline constexpr uint16_t kExecuteHTTPErrors[] = {
    uint16_t(HTTPError::None),
    uint16_t(HTTPError::InternalError),
    uint16_t(HTTPError::RequestThrottled),
    uint16_t(HTTPError::InvalidURL),
    uint16_t(HTTPError::RequestTooLarge),
    uint16_t(HTTPError::ResponseTooLarge),
};
inline constexpr uint16_t kHTTPOtherError = uint16_t(HTTPError::InternalError);

} // namespace Quorvale::Server::RPC
