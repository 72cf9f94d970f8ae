// The operating-system calls the launcher makes, behind an interface of our own so that
// its logic runs (and is tested) without them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace Quorvale {

// Opaque operating-system handles; None means "no such object".
enum class Handle : std::uintptr_t
{
    None = 0
};
enum class Window : std::uintptr_t
{
    None = 0
};

// What a started process leaves for its starter to close.
struct StartedProcess
{
    Handle process = Handle::None;
    Handle thread = Handle::None;
};

class Platform
{
public:
    virtual ~Platform() = default;

    // Opens an existing named mapping with full access; the handle is not inherited by
    // child processes. None when no mapping of that name exists; on Linux also when the
    // one there is not the user's own and closed to all others, or no process maps it
    // any longer (a game that ended left it behind).
    virtual Handle OpenMapping(const char* name) = 0;
    // Maps the first `size` bytes of the mapping for reading and writing; null on failure.
    virtual std::uint8_t* MapView(Handle mapping, std::size_t size) = 0;
    virtual void UnmapView(std::uint8_t* view, std::size_t size) = 0;
    virtual void Close(Handle handle) = 0;

    virtual Window FindTopLevelWindow(const char* className, const char* title) = 0;
    virtual void ShowWindowState(Window window, int showState) = 0;
    virtual void BringToForeground(Window window) = 0;

    // Starts the program at `applicationPath` exactly as given (no search) with the whole
    // command line, inheriting no handles, with the caller's environment and current
    // directory. Does not wait for it. Nothing when the program could not be started.
    // The command line carries no program name: Windows hands it to the game as it
    // stands; Linux gives the game its path as its name and the command line's arguments
    // after it.
    virtual std::optional<StartedProcess> StartProcess(const std::string& applicationPath,
                                                       std::string& commandLine) = 0;
};

} // namespace Quorvale
