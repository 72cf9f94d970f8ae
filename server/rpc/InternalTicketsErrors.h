// InternalTicketsErrors: the tickets service's error enum as scripts see it (the global
// InternalTicketsError) and what an answer's error byte means in it, as plain data beside
// the service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace Quorvale::Server::RPC {

// Every back-end error, no answer and an incomplete answer are InternalError; nothing
// reports UnknownError.
enum class InternalTicketsError : uint16_t
{
    None,
    InternalError,
    UnknownError,
};

inline constexpr const char* kInternalTicketsErrorEnum = "InternalTicketsError";
inline constexpr const char* kInternalTicketsErrorNames[] = {"None", "InternalError", "UnknownError"};
static_assert(std::size(kInternalTicketsErrorNames) == size_t(InternalTicketsError::UnknownError) + 1);

// Indexed by the error byte: 0 is None, every other byte InternalError.
inline constexpr uint16_t kInternalTicketsErrors[] = {uint16_t(InternalTicketsError::None)};
inline constexpr uint16_t kInternalTicketsOtherError = uint16_t(InternalTicketsError::InternalError);

} // namespace Quorvale::Server::RPC
