// HostFiles: bounded reads and careful writes, on the system's calls, whose every error
// is reported rather than thrown.
#include "tools/qvhost/HostFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

namespace Quorvale::Tools {
namespace {

constexpr size_t kReadChunk = size_t(64) << 10;
// As many links as the system follows in one path.
constexpr int kMaxLinks = 40;

// What a link that a path passes through is: a name of an open descriptor of this
// process, a link of /proc that is no such name (another process's descriptor, its
// executable), or any other link, which leads on by its text.
enum class LinkKind
{
    Name,
    Descriptor,
    ElsewhereInProc,
};

// The kind of the link (or missing entry) at path, by the directory it is in; descriptor
// is set for a Descriptor. /dev/fd and /dev/stdin lead into /proc/self/fd, which is the
// directory /proc/PID/fd of this process.
LinkKind KindOfLink(const std::string& path, int& descriptor)
{
#ifdef __linux__
    std::filesystem::path link(path);
    std::string directory = link.has_parent_path() ? link.parent_path().string() : ".";
    struct statfs system;
    if (statfs(directory.c_str(), &system) != 0 || system.f_type != PROC_SUPER_MAGIC)
        return LinkKind::Name;
    std::optional<FileIdentity> place = IdentityOf(directory);
    for (const char* own : {"/proc/self/fd", "/proc/thread-self/fd"})
    {
        if (!place || IdentityOf(own) != place)
            continue;
        std::string name = link.filename().string();
        if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos)
            return LinkKind::ElsewhereInProc;
        descriptor = std::stoi(name);
        return LinkKind::Descriptor;
    }
    return LinkKind::ElsewhereInProc;
#else
    (void)path;
    (void)descriptor;
    return LinkKind::Name;
#endif
}

// Follows the chain of symbolic links that starts at target, leaving target at its end;
// status is that file's, or empty when none exists there yet. A link of this process's
// descriptors ends the chain with descriptor set (its text would name a pipe or a deleted
// file, which no name reaches); a name there that is no open descriptor, and any other
// link of /proc, fail.
bool FollowLinks(std::string& target, std::optional<struct stat>& status, std::optional<int>& descriptor,
                 std::string& error)
{
    for (int links = 0;; ++links)
    {
        struct stat found;
        int number = -1;
        if (lstat(target.c_str(), &found) != 0)
        {
            if (errno != ENOENT)
            {
                error = std::strerror(errno);
                return false;
            }
            if (KindOfLink(target, number) == LinkKind::Descriptor)
            {
                error = std::strerror(EBADF);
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
        switch (KindOfLink(target, number))
        {
        case LinkKind::Descriptor:
            if (fcntl(number, F_GETFD) == -1)
            {
                error = std::strerror(EBADF);
                return false;
            }
            descriptor = number;
            return true;
        case LinkKind::ElsewhereInProc:
            error = kOutputElsewhereInProc;
            return false;
        case LinkKind::Name:
            break;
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

OutputPlace OutputAt(const char* path)
{
    OutputPlace place;
    std::string target = path;
    std::optional<struct stat> status;
    if (!FollowLinks(target, status, place.descriptor, place.refusal) || place.descriptor || !status)
        return place;
    // Any other name of the file open on the standard output or error: the shell opened
    // it for the bundle (qvhost pack DIR build.log >> build.log).
    for (int fd : {STDOUT_FILENO, STDERR_FILENO})
    {
        if (IdentityOfDescriptor(fd) == FileIdentity{status->st_dev, status->st_ino})
        {
            place.descriptor = fd;
            break;
        }
    }
    return place;
}

std::optional<FileIdentity> IdentityOfDescriptor(int fd)
{
    struct stat open;
    if (fstat(fd, &open) != 0)
        return std::nullopt;
    return FileIdentity{open.st_dev, open.st_ino};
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
    // What a regular file held before the pack, to cut back to when the write fails
    // part-way; its offset where it was not opened to append.
    bool regular = S_ISREG(open.st_mode);
    off_t offset = regular ? lseek(fd, 0, SEEK_CUR) : -1;
    bool written = WriteAll(fd, bytes);
    int failure = errno;
    if (!written && regular)
    {
        struct stat now;
        if (fstat(fd, &now) == 0 && now.st_size > open.st_size)
            (void)!ftruncate(fd, open.st_size);
        if (offset >= 0 && (fcntl(fd, F_GETFL) & O_APPEND) == 0)
            lseek(fd, offset, SEEK_SET);
    }
    if (!written)
        error = std::strerror(failure);
    return written;
}

bool WriteOutputFile(const char* path, const std::vector<uint8_t>& bytes, const std::vector<KeptFile>& kept,
                     std::string& error)
{
    std::string target = path;
    std::optional<struct stat> existing;
    std::optional<int> descriptor;
    if (!FollowLinks(target, existing, descriptor, error))
        return false;
    // OutputAt has sent a descriptor's path to WriteToStream; one met here was made since.
    if (descriptor)
    {
        error = kOutputNotARegularFile;
        return false;
    }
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
    bool written = ReplaceWhole(target, bytes, existing);
    if (!written)
        error = std::strerror(errno);
    return written;
}

} // namespace Quorvale::Tools
