// PaymentsErrors: the payments service's error enum as scripts see it (the global
// PaymentsError) and what each answer's error byte means in it, as plain data beside the
// service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace Quorvale::Server::RPC {

// No answer, an answer without a table of its kind and any byte its request does not list
// are InternalError.
enum class PaymentsError : uint16_t
{
    None,
    InternalError,
    RequestThrottled,
    CursorInvalidLimit,
    CursorInvalid,
    CursorNoMoreValues, // no answer maps to it
    UnknownPayment,
    InvalidUserId,
    InvalidPurchaseId,
    InvalidProductId,
    PurchaseAlreadyAcknowledged,
};

inline constexpr const char* kPaymentsErrorEnum = "PaymentsError";
inline constexpr const char* kPaymentsErrorNames[] = {
    "None",           "InternalError", "RequestThrottled",  "CursorInvalidLimit", "CursorInvalid",
    "CursorNoMoreValues", "UnknownPayment", "InvalidUserId", "InvalidPurchaseId", "InvalidProductId",
    "PurchaseAlreadyAcknowledged",
};
static_assert(std::size(kPaymentsErrorNames) == size_t(PaymentsError::PurchaseAlreadyAcknowledged) + 1);

inline constexpr uint16_t kPaymentsMissingResponse = uint16_t(PaymentsError::InternalError);

// Indexed by the error byte; a byte past the end is InternalError. Past the first three,
// each request numbers its errors its own way.
inline constexpr uint16_t kAcknowledgePurchaseErrors[] = {
    uint16_t(PaymentsError::None),
    uint16_t(PaymentsError::InternalError),
    uint16_t(PaymentsError::RequestThrottled),
    uint16_t(PaymentsError::PurchaseAlreadyAcknowledged),
    uint16_t(PaymentsError::UnknownPayment),
    uint16_t(PaymentsError::InvalidPurchaseId),
};
inline constexpr uint16_t kGetProductPurchasesErrors[] = {
    uint16_t(PaymentsError::None),
    uint16_t(PaymentsError::InternalError),
    uint16_t(PaymentsError::RequestThrottled),
    uint16_t(PaymentsError::CursorInvalidLimit),
    uint16_t(PaymentsError::CursorInvalid),
    uint16_t(PaymentsError::InvalidUserId),
    uint16_t(PaymentsError::InvalidProductId),
};
inline constexpr uint16_t kGetProductErrors[] = {
    uint16_t(PaymentsError::None),
    uint16_t(PaymentsError::InternalError),
    uint16_t(PaymentsError::RequestThrottled),
    uint16_t(PaymentsError::InvalidProductId),
};
inline constexpr uint16_t kGetProductsErrors[] = {
    uint16_t(PaymentsError::None),
    uint16_t(PaymentsError::InternalError),
    uint16_t(PaymentsError::RequestThrottled),
    uint16_t(PaymentsError::CursorInvalidLimit),
    uint16_t(PaymentsError::CursorInvalid),
};

inline constexpr uint16_t kPaymentsOtherError = uint16_t(PaymentsError::InternalError);

} // namespace Quorvale::Server::RPC
