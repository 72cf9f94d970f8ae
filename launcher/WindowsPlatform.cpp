// The Windows calls behind the launcher's platform interface.
#include "launcher/WindowsPlatform.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

namespace Quorvale {

namespace {

// Keeps the pointer's integer value, so a null HANDLE becomes Handle::None; OpenFileMappingA
// returns null on failure, so a missing mapping reaches the launcher as None.
Handle HandleOf(HANDLE handle)
{
    return static_cast<Handle>(reinterpret_cast<std::uintptr_t>(handle));
}

// The reverse of HandleOf: Handle::None gives back a null HANDLE.
HANDLE NativeHandle(Handle handle)
{
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle));
}

HWND NativeWindow(Window window)
{
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
}

} // namespace

// FALSE keeps the handle from being inherited by child processes, as the interface requires.
Handle WindowsPlatform::OpenMapping(const char* name)
{
    return HandleOf(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name));
}

// Offset 0, given as high and low words, then `size` bytes; MapViewOfFile's null on failure passes
// through as the null the interface promises.
std::uint8_t* WindowsPlatform::MapView(Handle mapping, std::size_t size)
{
    return static_cast<std::uint8_t*>(MapViewOfFile(NativeHandle(mapping), FILE_MAP_ALL_ACCESS, 0, 0, size));
}

// UnmapViewOfFile needs only the view's base address, so the size goes unused here.
void WindowsPlatform::UnmapView(std::uint8_t* view, std::size_t)
{
    UnmapViewOfFile(view);
}

void WindowsPlatform::Close(Handle handle)
{
    if (handle != Handle::None)
        CloseHandle(NativeHandle(handle));
}

Window WindowsPlatform::FindTopLevelWindow(const char* className, const char* title)
{
    return static_cast<Window>(reinterpret_cast<std::uintptr_t>(FindWindowA(className, title)));
}

void WindowsPlatform::ShowWindowState(Window window, int showState)
{
    ShowWindow(NativeWindow(window), showState);
}

void WindowsPlatform::BringToForeground(Window window)
{
    SetForegroundWindow(NativeWindow(window));
}

// The command line comes by non-const reference because CreateProcessA may write into its buffer.
// Giving the path as the application name means no search. FALSE inherits no handles, and a null
// environment and directory give the caller's own.
std::optional<StartedProcess> WindowsPlatform::StartProcess(const std::string& applicationPath,
                                                            std::string& commandLine)
{
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(applicationPath.c_str(),
                        commandLine.data(),
                        nullptr,
                        nullptr,
                        FALSE,
                        0,
                        nullptr,
                        nullptr,
                        &startup,
                        &process))
        return std::nullopt;
    // Both handles now belong to the caller, which must close them.
    return StartedProcess{HandleOf(process.hProcess), HandleOf(process.hThread)};
}

} // namespace Quorvale
