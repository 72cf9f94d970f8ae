// The launcher's dispatch and its three operations, over the platform interface.
#include "launcher/Launcher.h"

#include <optional>

#include "launcher/DeepLinkBlock.h"
#include "launcher/GameCommandLine.h"

namespace Quorvale {

int RunLauncher(Platform& platform, int argumentCount, const char* const* arguments, const char* blockName) noexcept
{
    if (argumentCount <= 1)
        return 0;
    try
    {
        const std::string_view link = arguments[1];
        const Handle mapping = platform.OpenMapping(blockName);
        if (mapping != Handle::None)
        {
            WriteDeepLinkBlock(platform, mapping, link);
            platform.Close(mapping);
            // The block exists, so the game runs: raise it even when the write failed.
            RaiseGameWindow(platform);
        }
        else if (argumentCount > 2)
        {
            LaunchGame(platform, arguments[2], link);
        }
    }
    catch (...)
    {
        // Nothing is ever reported: the launcher has no console to report to.
    }
    return 0;
}

void WriteDeepLinkBlock(Platform& platform, Handle mapping, std::string_view link)
{
    std::uint8_t* view = platform.MapView(mapping, DeepLinkBlockSize);
    if (view == nullptr)
        return;
    WriteDeepLink(DeepLinkBlock(view, DeepLinkBlockSize), link);
    platform.UnmapView(view, DeepLinkBlockSize);
}

void RaiseGameWindow(Platform& platform)
{
    const Window window = platform.FindTopLevelWindow(GameWindowClass, GameWindowTitle);
    if (window == Window::None)
        return;
    platform.ShowWindowState(window, ShowStateRestore);
    platform.BringToForeground(window);
}

void LaunchGame(Platform& platform, const std::string& gamePath, std::string_view link)
{
    std::string commandLine = BuildGameCommandLine(link);
    const std::optional<StartedProcess> started = platform.StartProcess(gamePath, commandLine);
    if (!started)
        return;
    // The game outlives the launcher; nothing here waits for it.
    platform.Close(started->process);
    platform.Close(started->thread);
}

} // namespace Quorvale
