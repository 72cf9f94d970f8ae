// InventoryErrors: the inventory service's error enum as scripts see it (the global
// InventoryError) and what each answer's error byte means in it, as plain data beside the
// service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace Quorvale::Server::RPC {

// The values scripts receive; numbered as the global InventoryError numbers them.
enum class InventoryError : uint16_t
{
    None,
    InternalError,
    RequestThrottled,
    InvalidItemId,
    InvalidHolderId,
    InvalidReservationId,
    CursorInvalidLimit,
    CursorInvalid,
    CursorNoMoreValues, // no answer maps to it
    TransactionError,
    TooManyActions,
    NoActions,
    UnknownTransaction,
    UnknownError,
    Timeout, // no answer, or an answer without a table of the request's kind
};

inline constexpr const char* kInventoryErrorEnum = "InventoryError";
inline constexpr const char* kInventoryErrorNames[] = {
    "None", "InternalError", "RequestThrottled", "InvalidItemId", "InvalidHolderId",
    "InvalidReservationId", "CursorInvalidLimit", "CursorInvalid", "CursorNoMoreValues",
    "TransactionError", "TooManyActions", "NoActions", "UnknownTransaction", "UnknownError",
    "Timeout",
};

static_assert(std::size(kInventoryErrorNames) == size_t(InventoryError::Timeout) + 1);

// Indexed by the error byte; a byte past the end is UnknownError. The same byte means
// different things to different requests.
inline constexpr uint16_t kGetHolderItemErrors[] = {
    uint16_t(InventoryError::None),
    uint16_t(InventoryError::InternalError),
    uint16_t(InventoryError::RequestThrottled),
    uint16_t(InventoryError::InvalidItemId),
    uint16_t(InventoryError::InvalidHolderId),
};
inline constexpr uint16_t kGetHolderItemsErrors[] = {
    uint16_t(InventoryError::None),
    uint16_t(InventoryError::InternalError),
    uint16_t(InventoryError::RequestThrottled),
    uint16_t(InventoryError::CursorInvalidLimit),
    uint16_t(InventoryError::CursorInvalid),
    uint16_t(InventoryError::InvalidHolderId),
};
inline constexpr uint16_t kCommitTransactionErrors[] = {
    uint16_t(InventoryError::None),
    uint16_t(InventoryError::InternalError),
    uint16_t(InventoryError::RequestThrottled),
    uint16_t(InventoryError::TransactionError),
    uint16_t(InventoryError::TooManyActions),
    uint16_t(InventoryError::NoActions),
    uint16_t(InventoryError::InvalidItemId),
    uint16_t(InventoryError::InvalidHolderId),
    uint16_t(InventoryError::InvalidReservationId),
};
inline constexpr uint16_t kRollbackTransactionErrors[] = {
    uint16_t(InventoryError::None),
    uint16_t(InventoryError::InternalError),
    uint16_t(InventoryError::RequestThrottled),
    uint16_t(InventoryError::UnknownTransaction),
    uint16_t(InventoryError::TransactionError),
};

inline constexpr uint16_t kInventoryOtherError = uint16_t(InventoryError::UnknownError);

} // namespace Quorvale::Server::RPC
