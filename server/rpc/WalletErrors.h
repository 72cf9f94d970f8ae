// WalletErrors: the wallet service's error enum as scripts see it (the global WalletError)
// and what each answer's error byte means in it, as plain data beside the service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace Quorvale::Server::RPC {

// No answer, an answer without its wallet and any unlisted error byte are InternalError.
enum class WalletError : uint16_t
{
    None,
    InternalError,
    RequestThrottled,
    UserNotFound,
    InsufficientResources,
};

inline constexpr const char* kWalletErrorEnum = "WalletError";
inline constexpr const char* kWalletErrorNames[] = {"None", "InternalError", "RequestThrottled", "UserNotFound",
                                                    "InsufficientResources"};
static_assert(std::size(kWalletErrorNames) == size_t(WalletError::InsufficientResources) + 1);

inline constexpr uint16_t kWalletMissingResponse = uint16_t(WalletError::InternalError);

// Indexed by the error byte; a byte past the end is InternalError.
inline constexpr uint16_t kGetWalletErrors[] = {
    uint16_t(WalletError::None),          uint16_t(WalletError::InternalError), uint16_t(WalletError::RequestThrottled),
    uint16_t(WalletError::InternalError), uint16_t(WalletError::InternalError),
};
inline constexpr uint16_t kTransferErrors[] = {
    uint16_t(WalletError::None),
    uint16_t(WalletError::InternalError),
    uint16_t(WalletError::RequestThrottled),
    uint16_t(WalletError::InsufficientResources),
    uint16_t(WalletError::UserNotFound),
};

} // namespace Quorvale::Server::RPC
