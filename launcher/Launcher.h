// The launcher's operations: hand a deep link to the running game, or start the game with it.
#pragma once

#include <string>
#include <string_view>

#include "launcher/DeepLinkBlock.h"
#include "launcher/Platform.h"

namespace Quorvale {

inline constexpr char GameWindowClass[] = "UnityWndClass";
inline constexpr char GameWindowTitle[] = "Lunaveil";
// The show state that restores a minimised or maximised window to its normal place.
inline constexpr int ShowStateRestore = 9;

// The program's whole run: arguments are the link and, optionally, the game's path.
// Silent, and always 0. The block is the game's own unless a test names another.
int RunLauncher(Platform& platform, int argumentCount, const char* const* arguments,
                const char* blockName = DeepLinkBlockName) noexcept;

// Writes the link into the first 256 bytes of the mapping; nothing when they cannot be
// mapped. The mapping stays open.
void WriteDeepLinkBlock(Platform& platform, Handle mapping, std::string_view link);

// Restores the game's window and brings it to the front, when there is one.
void RaiseGameWindow(Platform& platform);

// Starts the game with "--deep-link" and the link, without waiting for it.
void LaunchGame(Platform& platform, const std::string& gamePath, std::string_view link);

} // namespace Quorvale
