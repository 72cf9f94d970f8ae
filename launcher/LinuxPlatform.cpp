// POSIX shared memory and posix_spawn behind the launcher's platform interface.
#include "launcher/LinuxPlatform.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "launcher/GameCommandLine.h"

extern "C" char** environ;

namespace Quorvale {

namespace {

// A handle carries the descriptor plus one, since descriptor 0 is valid and None is 0.
Handle HandleOf(int descriptor)
{
    return static_cast<Handle>(static_cast<std::uintptr_t>(descriptor) + 1);
}

int DescriptorOf(Handle handle)
{
    return static_cast<int>(static_cast<std::uintptr_t>(handle) - 1);
}

}  // namespace

Handle LinuxPlatform::OpenMapping(const char* name)
{
    // shm_open marks the descriptor close-on-exec, so a started game does not inherit it.
    const std::string path = std::string("/") + name;
    const int descriptor = shm_open(path.c_str(), O_RDWR, 0);
    return descriptor < 0 ? Handle::None : HandleOf(descriptor);
}

std::uint8_t* LinuxPlatform::MapView(Handle mapping, std::size_t size)
{
    // Touching pages past the end of a shorter object would raise SIGBUS; refuse instead.
    const int descriptor = DescriptorOf(mapping);
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || status.st_size < static_cast<off_t>(size))
        return nullptr;
    void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    return view == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(view);
}

void LinuxPlatform::UnmapView(std::uint8_t* view, std::size_t size)
{
    munmap(view, size);
}

void LinuxPlatform::Close(Handle handle)
{
    if (handle != Handle::None)
        close(DescriptorOf(handle));
}

Window LinuxPlatform::FindTopLevelWindow(const char*, const char*)
{
    return Window::None;
}

void LinuxPlatform::ShowWindowState(Window, int)
{
}

void LinuxPlatform::BringToForeground(Window)
{
}

std::optional<StartedProcess> LinuxPlatform::StartProcess(const std::string& applicationPath, std::string& commandLine)
{
    std::vector<std::string> arguments = SplitCommandLine(commandLine);
    std::vector<char*> argumentPointers;
    for (std::string& argument : arguments)
        argumentPointers.push_back(argument.data());
    argumentPointers.push_back(nullptr);

    // posix_spawn, not posix_spawnp: the path is taken as it stands. The child is not
    // waited for; it is left to be adopted when the launcher ends.
    pid_t child = 0;
    if (posix_spawn(&child, applicationPath.c_str(), nullptr, nullptr, argumentPointers.data(), environ) != 0)
        return std::nullopt;
    // A process id is not a handle: there is nothing to close.
    return StartedProcess{};
}

}  // namespace Quorvale
