// StorageErrors: the storage service's error enum as scripts see it (the global
// StorageError) and what each answer's error byte means in it, as plain data beside the
// service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace Quorvale::Server::RPC {

// The script's error values, numbered as the global StorageError numbers them.
enum class StorageError : uint16_t
{
    None = 0,
    InternalError = 1,
    RequestThrottled = 2,
    InvalidKey = 3,
    InvalidValue = 4,
    ValueTooLarge = 5,
    InvalidAttributes = 6,
    AttributesTooLarge = 7,
    ConcurrentModification = 8,
    CursorInvalidLimit = 9,
    CursorInvalid = 10,
    CursorNoMoreValues = 11, // no answer maps to it
    TooManyQueuedUpdates = 12,
    UnknownError = 13,
    Timeout = 14,
    ModifierOwnerDestroyed = 15,
};

inline constexpr const char* kStorageErrorEnum = "StorageError";
inline constexpr const char* kStorageErrorNames[] = {
    "None",
    "InternalError",
    "RequestThrottled",
    "InvalidKey",
    "InvalidValue",
    "ValueTooLarge",
    "InvalidAttributes",
    "AttributesTooLarge",
    "ConcurrentModification",
    "CursorInvalidLimit",
    "CursorInvalid",
    "CursorNoMoreValues",
    "TooManyQueuedUpdates",
    "UnknownError",
    "Timeout",
    "ModifierOwnerDestroyed",
};
static_assert(std::size(kStorageErrorNames) == size_t(StorageError::ModifierOwnerDestroyed) + 1);

// The error of a request that got no answer, or an answer without a table of its kind.
inline constexpr uint16_t kStorageTimeout = uint16_t(StorageError::Timeout);

// Indexed by the error byte; a byte past the end is UnknownError. The same byte means
// different things to different requests.
inline constexpr uint16_t kSetValueErrors[] = {
    uint16_t(StorageError::None),
    uint16_t(StorageError::InternalError),
    uint16_t(StorageError::RequestThrottled),
    uint16_t(StorageError::InvalidKey),
    uint16_t(StorageError::InvalidValue),
    uint16_t(StorageError::ValueTooLarge),
    uint16_t(StorageError::InvalidAttributes),
    uint16_t(StorageError::AttributesTooLarge),
    uint16_t(StorageError::ConcurrentModification),
};
inline constexpr uint16_t kGetOrDeleteValueErrors[] = {
    uint16_t(StorageError::None),
    uint16_t(StorageError::InternalError),
    uint16_t(StorageError::RequestThrottled),
    uint16_t(StorageError::InvalidKey),
};
inline constexpr uint16_t kIncrementValueErrors[] = {
    uint16_t(StorageError::None),
    uint16_t(StorageError::InternalError),
    uint16_t(StorageError::RequestThrottled),
    uint16_t(StorageError::InvalidKey),
    uint16_t(StorageError::InvalidValue),
    uint16_t(StorageError::InvalidAttributes),
    uint16_t(StorageError::AttributesTooLarge),
};
inline constexpr uint16_t kSearchValueErrors[] = {
    uint16_t(StorageError::None),
    uint16_t(StorageError::InternalError),
    uint16_t(StorageError::RequestThrottled),
    uint16_t(StorageError::CursorInvalidLimit),
    uint16_t(StorageError::CursorInvalid),
    uint16_t(StorageError::InvalidKey),
};

inline constexpr uint16_t kStorageOtherError = uint16_t(StorageError::UnknownError);

} // namespace Quorvale::Server::RPC
