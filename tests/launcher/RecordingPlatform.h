// A platform for the launcher's tests: records every call as text, keeps the shared block
// in memory and fails whichever operation a test asks it to.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/DeepLinkBlock.h"
#include "launcher/Platform.h"

namespace Quorvale::Testing {

// Each override appends one text line to calls, and the four public flags choose which step fails;
// everything succeeds by default.
class RecordingPlatform final : public Platform
{
public:
    // Fixed, distinct handle values, so the expected call strings can name each handle by its
    // number.
    static constexpr Handle Mapping = static_cast<Handle>(11);
    static constexpr Handle Process = static_cast<Handle>(12);
    static constexpr Handle Thread = static_cast<Handle>(13);
    static constexpr Window GameWindow = static_cast<Window>(14);

    bool gameRunning = true;
    bool viewMaps = true;
    bool windowExists = true;
    bool processStarts = true;

    // Value-initialised to zeros, so a test sees only what it fills in itself and what the
    // launcher writes.
    std::array<std::uint8_t, DeepLinkBlockSize> block{};
    std::vector<std::string> calls;
    std::string startedCommandLine;

    Handle OpenMapping(const char* name) override
    {
        calls.push_back(std::string("OpenMapping ") + name);
        // Handle::None here is the launcher's only sign that no game is running.
        return gameRunning ? Mapping : Handle::None;
    }

    std::uint8_t* MapView(Handle mapping, std::size_t size) override
    {
        calls.push_back("MapView " + Text(mapping) + " " + std::to_string(size));
        // Hands out the in-memory block only for the handle OpenMapping returned and a size that
        // fits; otherwise the launcher sees a failed map.
        return viewMaps && mapping == Mapping && size <= block.size() ? block.data() : nullptr;
    }

    void UnmapView(std::uint8_t* view, std::size_t size) override
    {
        // Records whether the view being unmapped is the block that MapView handed out.
        calls.push_back(std::string("UnmapView ") + (view == block.data() ? "block " : "other ") +
                        std::to_string(size));
    }

    void Close(Handle handle) override { calls.push_back("Close " + Text(handle)); }

    Window FindTopLevelWindow(const char* className, const char* title) override
    {
        calls.push_back(std::string("FindTopLevelWindow ") + className + " " + title);
        return windowExists ? GameWindow : Window::None;
    }

    void ShowWindowState(Window window, int showState) override
    {
        calls.push_back("ShowWindowState " + Text(window) + " " + std::to_string(showState));
    }

    void BringToForeground(Window window) override { calls.push_back("BringToForeground " + Text(window)); }

    std::optional<StartedProcess> StartProcess(const std::string& applicationPath, std::string& commandLine) override
    {
        calls.push_back("StartProcess " + applicationPath);
        // The command line is saved before the failure check, so it can still be inspected when
        // the start fails.
        startedCommandLine = commandLine;
        if (!processStarts)
            return std::nullopt;
        return StartedProcess{Process, Thread};
    }

private:
    // Prints a Handle or Window as its integer value, going through uintptr_t.
    template <typename Opaque> static std::string Text(Opaque value)
    {
        return std::to_string(static_cast<std::uintptr_t>(value));
    }
};

} // namespace Quorvale::Testing
