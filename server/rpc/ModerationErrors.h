// ModerationErrors: the moderation service's error enum as scripts see it (the global
// ModerationError) and what each answer's error byte means in it, as plain data beside
// the service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace Quorvale::Server::RPC {

enum class ModerationError : uint16_t
{
    None,
    InternalError,
    RequestThrottled,
    InvalidUserId,
    InsufficientPermissions,
    CursorInvalidLimit,
    CursorInvalid,
    UnknownError,
    Timeout, // no answer, or an answer without a table of the request's kind
};

inline constexpr const char* kModerationErrorEnum = "ModerationError";
inline constexpr const char* kModerationErrorNames[] = {
    "None",          "InternalError",      "RequestThrottled", "InvalidUserId", "InsufficientPermissions",
    "CursorInvalidLimit", "CursorInvalid", "UnknownError",     "Timeout",
};
static_assert(std::size(kModerationErrorNames) == size_t(ModerationError::Timeout) + 1);

inline constexpr uint16_t kModerationMissingResponse = uint16_t(ModerationError::Timeout);

// Indexed by the error byte; a byte past the end is UnknownError. The five actions (ban,
// unban, kick, mute, unmute) share one numbering, the ban list has its own.
inline constexpr uint16_t kModerationActionErrors[] = {
    uint16_t(ModerationError::None),
    uint16_t(ModerationError::InternalError),
    uint16_t(ModerationError::RequestThrottled),
    uint16_t(ModerationError::InvalidUserId),
    uint16_t(ModerationError::InsufficientPermissions),
};
inline constexpr uint16_t kGetBannedUsersErrors[] = {
    uint16_t(ModerationError::None),
    uint16_t(ModerationError::InternalError),
    uint16_t(ModerationError::RequestThrottled),
    uint16_t(ModerationError::CursorInvalidLimit),
    uint16_t(ModerationError::CursorInvalid),
    uint16_t(ModerationError::InvalidUserId),
    uint16_t(ModerationError::InsufficientPermissions),
};

inline constexpr uint16_t kModerationOtherError = uint16_t(ModerationError::UnknownError);

} // namespace Quorvale::Server::RPC
