// The launcher's platform on Windows: file mappings, window activation, CreateProcessA.
#pragma once

#include "launcher/Platform.h"

namespace Quorvale {

// Each member makes one Windows call and converts between the interface's integer handles and the
// native ones. Unlike the Linux platform, this one does no further checks on the mapping:
// OpenMapping returns whatever OpenFileMappingA gives.
class WindowsPlatform final : public Platform
{
public:
    Handle OpenMapping(const char* name) override;
    std::uint8_t* MapView(Handle mapping, std::size_t size) override;
    void UnmapView(std::uint8_t* view, std::size_t size) override;
    void Close(Handle handle) override;

    Window FindTopLevelWindow(const char* className, const char* title) override;
    void ShowWindowState(Window window, int showState) override;
    void BringToForeground(Window window) override;

    std::optional<StartedProcess> StartProcess(const std::string& applicationPath, std::string& commandLine) override;
};

} // namespace Quorvale
