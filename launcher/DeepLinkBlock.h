// The 256-byte shared block through which a deep link reaches the running game.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace Quorvale {

// The game creates the block under this name, open to its own user only (mode 0600 on
// Linux); the launcher only opens it.
inline constexpr char DeepLinkBlockName[] = "LunaveilDeepLink";

inline constexpr std::size_t DeepLinkBlockSize = 256;
// Link bytes, followed by a zero byte when the link is shorter than the area.
inline constexpr std::size_t DeepLinkTextSize = 254;
// Always zero after a write, so a reader finds a terminator even after a cut link.
inline constexpr std::size_t DeepLinkTerminatorOffset = 254;
// Bumped by every write (wrapping); the game polls it to notice a new link.
inline constexpr std::size_t DeepLinkCounterOffset = 255;

using DeepLinkBlock = std::span<std::uint8_t, DeepLinkBlockSize>;

// Stores the link (cut to the text area, never refused) and then bumps the counter.
// Bytes behind the new terminator are left as they were.
void WriteDeepLink(DeepLinkBlock block, std::string_view link);

} // namespace Quorvale
