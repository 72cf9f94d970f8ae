// LeaderboardErrors: the leaderboard service's error enum as scripts see it (the global
// LeaderboardError) and what each answer's error byte means in it, as plain data beside
// the service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace Quorvale::Server::RPC {

// No answer, an answer without a table of its kind and any byte its request does not list
// are InternalError; nothing reports Timeout.
enum class LeaderboardError : uint16_t
{
    None,
    InternalError,
    RequestThrottled,
    InvalidID,
    InvalidEntryID,
    InvalidEntryName,
    Timeout,
};

inline constexpr const char* kLeaderboardErrorEnum = "LeaderboardError";
inline constexpr const char* kLeaderboardErrorNames[] = {
    "None", "InternalError", "RequestThrottled", "InvalidID", "InvalidEntryID", "InvalidEntryName", "Timeout",
};
static_assert(std::size(kLeaderboardErrorNames) == size_t(LeaderboardError::Timeout) + 1);

inline constexpr uint16_t kLeaderboardMissingResponse = uint16_t(LeaderboardError::InternalError);

// Indexed by the error byte; a byte past the end is InternalError. A byte a request lists
// is the member of the same number, so an entry's errors mean nothing to a request on a
// whole board. The reads and deletes of one entry:
inline constexpr uint16_t kLeaderboardEntryErrors[] = {
    uint16_t(LeaderboardError::None),
    uint16_t(LeaderboardError::InternalError),
    uint16_t(LeaderboardError::RequestThrottled),
    uint16_t(LeaderboardError::InvalidID),
    uint16_t(LeaderboardError::InvalidEntryID),
};
// A board's entries and its reset:
inline constexpr uint16_t kWholeLeaderboardErrors[] = {
    uint16_t(LeaderboardError::None),
    uint16_t(LeaderboardError::InternalError),
    uint16_t(LeaderboardError::RequestThrottled),
    uint16_t(LeaderboardError::InvalidID),
};
// A score set or added:
inline constexpr uint16_t kModifyLeaderboardEntryErrors[] = {
    uint16_t(LeaderboardError::None),
    uint16_t(LeaderboardError::InternalError),
    uint16_t(LeaderboardError::RequestThrottled),
    uint16_t(LeaderboardError::InvalidID),
    uint16_t(LeaderboardError::InvalidEntryID),
    uint16_t(LeaderboardError::InvalidEntryName),
};

inline constexpr uint16_t kLeaderboardOtherError = uint16_t(LeaderboardError::InternalError);

} // namespace Quorvale::Server::RPC
