// HostFiles: bounded reads and careful writes, on the system's calls, whose every error
// is reported rather than thrown.
#include "tools/qvhost/HostFiles.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quorvale::Tools {
namespace {

constexpr size_t kReadChunk = size_t(64) << 10;
// As many links as the system follows in one path.
constexpr int kMaxLinks = 40;

// Follows the chain of symbolic links that starts at target, leaving target at its end;
// status is that file's, or empty when none exists there yet.
bool FollowLinks(std::string& target, std::optional<struct stat>& status, std::string& error)
{
    for (int links = 0;; ++links)
    {
        struct stat found;
        if (lstat(target.c_str(), &found) != 0)
        {
            if (errno != ENOENT)
            {
                error = std::strerror(errno);
                return false;
            }
            status.reset();
            return true;
        }
        if (!S_ISLNK(found.st_mode))
        {
            status = found;
            return true;
        }
        std::error_code failure;
        std::filesystem::path next = std::filesystem::read_symlink(target, failure);
        if (links == kMaxLinks || failure)
        {
            error = std::strerror(links == kMaxLinks ? ELOOP : failure.value());
            return false;
        }
        // A relative link leads on from the directory the link is in.
        if (next.is_relative())
            next = std::filesystem::path(target).parent_path() / next;
        target = next.string();
    }
}

// The temporary takes what the file it replaces had; a new file gets what any new file
// would (mkstemp makes it private).
bool SetModeAndOwner(int fd, const std::optional<struct stat>& replaced)
{
    if (!replaced)
    {
        mode_t mask = umask(0);
        umask(mask);
        return fchmod(fd, 0666 & ~mask) == 0;
    }
    // Only the owner may be kept where the process may not give files away. The set-id
    // bits are not kept: they would give whoever runs the new bytes another's rights.
    (void)!fchown(fd, replaced->st_uid, replaced->st_gid);
    return fchmod(fd, replaced->st_mode & 07777 & ~mode_t(S_ISUID | S_ISGID)) == 0;
}

bool WriteAll(int fd, const std::vector<uint8_t>& bytes)
{
    for (size_t done = 0; done < bytes.size();)
    {
        ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote > 0)
            done += size_t(wrote);
        else if (wrote == 0)
            return errno = EIO, false;
        else if (errno != EINTR)
            return false;
    }
    return true;
}

// Writes through a temporary beside target and renames it over target once every byte
// is on disk. False with errno set; the temporary is gone either way.
bool ReplaceWhole(const std::string& target, const std::vector<uint8_t>& bytes,
                  const std::optional<struct stat>& replaced)
{
    std::string temporary = target + ".XXXXXX";
    int fd = mkstemp(temporary.data());
    if (fd < 0)
        return false;
    bool written = SetModeAndOwner(fd, replaced) && WriteAll(fd, bytes) && fsync(fd) == 0;
    int error = written ? 0 : errno;
    if (close(fd) != 0 && written)
        written = false, error = errno;
    if (written && std::rename(temporary.c_str(), target.c_str()) != 0)
        written = false, error = errno;
    if (!written)
    {
        unlink(temporary.c_str());
        errno = error;
    }
    return written;
}

} // namespace

std::optional<std::vector<uint8_t>> ReadInputFile(const char* path, std::string& error)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        error = std::strerror(errno);
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    struct stat status;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
    {
        if (uint64_t(status.st_size) > kMaxInputFileSize)
        {
            close(fd);
            error = kInputTooLarge;
            return std::nullopt;
        }
        bytes.reserve(size_t(status.st_size));
    }
    // Read in chunks up to one byte past the bound, so a file that has more is known
    // whatever it is (a device, a pipe, a file still growing).
    bool whole = false;
    while (bytes.size() <= kMaxInputFileSize)
    {
        size_t offset = bytes.size();
        bytes.resize(offset + std::min(kReadChunk, kMaxInputFileSize + 1 - offset));
        ssize_t got = read(fd, bytes.data() + offset, bytes.size() - offset);
        bytes.resize(offset + size_t(std::max<ssize_t>(got, 0)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            error = std::strerror(errno);
            break;
        }
        if (got == 0)
        {
            whole = true;
            break;
        }
    }
    close(fd);
    if (!whole && error.empty())
        error = kInputTooLarge;
    if (!whole)
        return std::nullopt;
    return bytes;
}

std::optional<FileIdentity> IdentityOf(const std::string& path)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return FileIdentity{status.st_dev, status.st_ino};
}

std::optional<int> StandardStreamAt(const char* path)
{
    // The system follows /dev/stdout and /proc/self/fd/N to the file open there, a pipe
    // or a socket too, so the file's identity tells the descriptor whatever the path.
    std::optional<FileIdentity> identity = IdentityOf(path);
    if (!identity)
        return std::nullopt;
    for (int fd : {STDOUT_FILENO, STDERR_FILENO})
    {
        struct stat open;
        if (fstat(fd, &open) == 0 && FileIdentity{open.st_dev, open.st_ino} == *identity)
            return fd;
    }
    return std::nullopt;
}

bool WriteToStream(int fd, const std::vector<uint8_t>& bytes, const std::vector<KeptFile>& kept, std::string& error)
{
    struct stat open;
    if (fstat(fd, &open) != 0)
    {
        error = std::strerror(errno);
        return false;
    }
    for (const KeptFile& file : kept)
    {
        if (file.identity == FileIdentity{open.st_dev, open.st_ino})
        {
            error = "it is " + file.name + kReadByThePack;
            return false;
        }
    }
    // A closed pipe and a file-size limit fail the write rather than end the process.
    struct sigaction ignore = {}, previousPipe = {}, previousSize = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previousPipe);
    sigaction(SIGXFSZ, &ignore, &previousSize);
    bool written = WriteAll(fd, bytes);
    int failure = errno;
    sigaction(SIGXFSZ, &previousSize, nullptr);
    sigaction(SIGPIPE, &previousPipe, nullptr);
    if (!written)
        error = std::strerror(failure);
    return written;
}

bool WriteOutputFile(const char* path, const std::vector<uint8_t>& bytes, const std::vector<KeptFile>& kept,
                     std::string& error)
{
    std::string target = path;
    std::optional<struct stat> existing;
    if (!FollowLinks(target, existing, error))
        return false;
    // A link whose text names nothing (/dev/stdout to a pipe, "pipe:[N]") may still lead
    // somewhere for the system, which follows it: to no regular file.
    struct stat followed;
    if (!existing && stat(path, &followed) == 0 && !S_ISREG(followed.st_mode))
    {
        error = kOutputNotARegularFile;
        return false;
    }
    if (existing)
    {
        FileIdentity identity{existing->st_dev, existing->st_ino};
        for (const KeptFile& file : kept)
        {
            if (file.identity == identity)
            {
                error = "it is " + file.name + kReadByThePack;
                return false;
            }
        }
        if (!S_ISREG(existing->st_mode))
        {
            error = kOutputNotARegularFile;
            return false;
        }
        // The rename would replace a file its folder lets us remove but the file does not
        // let us write (another user's read-only file).
        if (access(target.c_str(), W_OK) != 0)
        {
            error = std::strerror(errno);
            return false;
        }
    }
    // A file-size limit must fail the write, not end the process before it can remove
    // the temporary.
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &previous);
    bool written = ReplaceWhole(target, bytes, existing);
    int failure = errno;
    sigaction(SIGXFSZ, &previous, nullptr);
    if (!written)
        error = std::strerror(failure);
    return written;
}

} // namespace Quorvale::Tools
