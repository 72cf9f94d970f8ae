// The launcher's platform on Linux: the block is POSIX shared memory of the same name,
// there is no game window to raise, and the game is started with posix_spawn.
#pragma once

#include "launcher/Platform.h"

namespace Quorvale {

class LinuxPlatform final : public Platform
{
public:
    Handle OpenMapping(const char* name) override;
    std::uint8_t* MapView(Handle mapping, std::size_t size) override;
    void UnmapView(std::uint8_t* view, std::size_t size) override;
    void Close(Handle handle) override;

    Window FindTopLevelWindow(const char* className, const char* title) override;
    void ShowWindowState(Window window, int showState) override;
    void BringToForeground(Window window) override;

    // The game's path is its name (argv[0]); the command line, split by the Windows rules,
    // gives the arguments after it: "--deep-link", then the link.
    std::optional<StartedProcess> StartProcess(const std::string& applicationPath, std::string& commandLine) override;
};

} // namespace Quorvale
