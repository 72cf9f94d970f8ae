// WorldEventErrors: the world events' error enum as scripts see it (the global
// EmitWorldEventError) and the codes an answer's failure gives, as plain data beside the
// service. A script's callback receives the code, not the member: the kinds are numbered
// as the enum numbers them, and each carries a code of the back end's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace Quorvale::Server::RPC {

// Numbered as the answer's failure kinds are.
enum class EmitWorldEventError : uint16_t
{
    None,
    InternalError,
    RequestThrottled,
    InvalidEventError,
    InvalidPayloadError,
};

inline constexpr const char* kEmitWorldEventErrorEnum = "EmitWorldEventError";
inline constexpr const char* kEmitWorldEventErrorNames[] = {"None", "InternalError", "RequestThrottled",
                                                            "InvalidEventError", "InvalidPayloadError"};
static_assert(std::size(kEmitWorldEventErrorNames) == size_t(EmitWorldEventError::InvalidPayloadError) + 1);

// The code a time-out gives: the kind InternalError's number.
inline constexpr uint16_t kWorldEventTimeout = uint16_t(EmitWorldEventError::InternalError);
// The failure kinds' codes when the answer gives none (the schema's defaults); an
// unknown kind counts as an internal error.
inline constexpr uint16_t kInternalErrorCode = 500;
inline constexpr uint16_t kRequestThrottledCode = 429;
inline constexpr uint16_t kInvalidEventCode = 1300;
inline constexpr uint16_t kInvalidPayloadCode = 1301;

} // namespace Quorvale::Server::RPC
