// POSIX shared memory and posix_spawn behind the launcher's platform interface.
#include "launcher/LinuxPlatform.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <utility>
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

// Every user can create objects in the shared-memory folder, so a block under the game's
// name may be another user's, set there to read links or to keep the game from starting.
// Only the user's own block, closed to everyone else, is the game's.
bool IsPrivateToUser(const struct stat& object)
{
    return S_ISREG(object.st_mode) && object.st_uid == geteuid() && (object.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

bool IsProcessId(const char* name)
{
    return name[0] != 0 && std::strspn(name, "0123456789") == std::strlen(name);
}

// A line of /proc/<pid>/maps: range, permissions, offset, device (hex major:minor), inode.
bool MapsShowObject(const std::string& mapsPath, const struct stat& object)
{
    std::FILE* maps = std::fopen(mapsPath.c_str(), "re");
    if (maps == nullptr)
        return false;
    bool shown = false;
    char line[512];
    while (!shown && std::fgets(line, sizeof(line), maps) != nullptr)
    {
        unsigned deviceMajor = 0;
        unsigned deviceMinor = 0;
        unsigned long long inode = 0;
        shown = std::sscanf(line, "%*s %*s %*s %x:%x %llu", &deviceMajor, &deviceMinor, &inode) == 3 &&
                inode == object.st_ino && deviceMajor == major(object.st_dev) && deviceMinor == minor(object.st_dev);
        // A line longer than the buffer (a long path) goes on in the next read; skip its rest.
        while (std::strchr(line, '\n') == nullptr && std::fgets(line, sizeof(line), maps) != nullptr)
        {
        }
    }
    std::fclose(maps);
    return shown;
}

// Whether a process of this user has the object mapped. The game keeps its block mapped
// while it runs, to poll the counter; POSIX shared memory outlives the game, where a
// Windows mapping ends with its last handle, so a block nobody maps is one a game left
// behind when it ended, and the game is to be started again.
bool IsMappedByAnyProcess(const struct stat& object)
{
    DIR* processes = opendir("/proc");
    // With nothing to tell by, the block is taken as the running game's, as it always was.
    if (processes == nullptr)
        return true;
    const uid_t user = geteuid();
    bool mapped = false;
    while (!mapped)
    {
        const dirent* entry = readdir(processes);
        if (entry == nullptr)
            break;
        struct stat process
        {
        };
        if (!IsProcessId(entry->d_name) || fstatat(dirfd(processes), entry->d_name, &process, 0) != 0 ||
            process.st_uid != user)
            continue;
        mapped = MapsShowObject(std::string("/proc/") + entry->d_name + "/maps", object);
    }
    closedir(processes);
    return mapped;
}

} // namespace

Handle LinuxPlatform::OpenMapping(const char* name)
{
    // shm_open marks the descriptor close-on-exec, so a started game does not inherit it,
    // and follows no symbolic link.
    const std::string path = std::string("/") + name;
    const int descriptor = shm_open(path.c_str(), O_RDWR, 0);
    if (descriptor < 0)
        return Handle::None;
    struct stat object
    {
    };
    if (fstat(descriptor, &object) != 0 || !IsPrivateToUser(object) || !IsMappedByAnyProcess(object))
    {
        close(descriptor);
        return Handle::None;
    }
    return HandleOf(descriptor);
}

std::uint8_t* LinuxPlatform::MapView(Handle mapping, std::size_t size)
{
    // Touching pages past the end of a shorter object would raise SIGBUS; refuse instead.
    const int descriptor = DescriptorOf(mapping);
    struct stat status
    {
    };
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

void LinuxPlatform::ShowWindowState(Window, int) {}

void LinuxPlatform::BringToForeground(Window) {}

std::optional<StartedProcess> LinuxPlatform::StartProcess(const std::string& applicationPath, std::string& commandLine)
{
    // The command line holds no program name, and a Linux program takes its options after
    // its name: the game's path goes first, then the command line's arguments.
    std::vector<std::string> arguments{applicationPath};
    for (std::string& argument : SplitCommandLine(commandLine))
        arguments.push_back(std::move(argument));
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

} // namespace Quorvale
