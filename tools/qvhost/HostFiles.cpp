// HostFiles: bounded reads and careful writes, on the system's calls, whose every error
// is reported rather than thrown.
#include "tools/qvhost/HostFiles.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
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

// The temporary a pack is writing, for a signal that ends the process to remove: set and
// cleared only while the signals are blocked, so the handler sees a whole path or none.
const char* volatile pendingTemporary = nullptr;

void RemoveTemporaryAndEnd(int signal)
{
    if (const char* path = pendingTemporary)
        unlink(path);
    // The signal then does what it would have done: it ends the process, as it tells.
    std::signal(signal, SIG_DFL);
    raise(signal);
}

// While it lives, SIGTERM and SIGINT remove the temporary before they end the process;
// a signal the process ignores stays ignored.
class TemporaryGuard
{
public:
    TemporaryGuard()
    {
        sigemptyset(&ending);
        for (size_t i = 0; i < kSignals.size(); ++i)
        {
            sigaddset(&ending, kSignals[i]);
            struct sigaction action = {};
            action.sa_handler = RemoveTemporaryAndEnd;
            sigemptyset(&action.sa_mask);
            sigaction(kSignals[i], nullptr, &earlier[i]);
            if (earlier[i].sa_handler != SIG_IGN)
                sigaction(kSignals[i], &action, nullptr);
        }
    }
    ~TemporaryGuard()
    {
        for (size_t i = 0; i < kSignals.size(); ++i)
            sigaction(kSignals[i], &earlier[i], nullptr);
    }
    TemporaryGuard(const TemporaryGuard&) = delete;
    TemporaryGuard& operator=(const TemporaryGuard&) = delete;

    // Makes the temporary of template (mkstemp's) and arms the handler with its path in
    // one step the signals cannot split; the descriptor, or -1 with errno set.
    int Make(char* path)
    {
        Block();
        int fd = mkstemp(path);
        int error = errno;
        if (fd >= 0)
            pendingTemporary = path;
        Unblock();
        errno = error;
        return fd;
    }
    // Renames the temporary over target when written, removes it otherwise (or when the
    // rename fails), and disarms the handler in the same step: whatever a signal finds
    // then is no temporary of the pack's. False with errno set when nothing was renamed.
    bool Finish(const char* target, bool written)
    {
        Block();
        const char* temporary = pendingTemporary;
        int error = errno;
        if (written && std::rename(temporary, target) != 0)
            written = false, error = errno;
        if (!written)
            unlink(temporary);
        pendingTemporary = nullptr;
        Unblock();
        errno = error;
        return written;
    }

private:
    static constexpr std::array<int, 2> kSignals = {SIGTERM, SIGINT};

    void Block() { sigprocmask(SIG_BLOCK, &ending, &before); }
    void Unblock() { sigprocmask(SIG_SETMASK, &before, nullptr); }

    sigset_t ending;
    sigset_t before;
    struct sigaction earlier[kSignals.size()];
};

// Writes through a temporary beside target and renames it over target once every byte
// is on disk. False with errno set; the temporary is gone either way, a SIGTERM or SIGINT
// during the write included.
bool ReplaceWhole(const std::string& target, const std::vector<uint8_t>& bytes,
                  const std::optional<struct stat>& replaced)
{
    std::string temporary = target + ".XXXXXX";
    TemporaryGuard guard;
    int fd = guard.Make(temporary.data());
    if (fd < 0)
        return false;
    bool written = SetModeAndOwner(fd, replaced) && WriteAll(fd, bytes) && fsync(fd) == 0;
    int error = written ? 0 : errno;
    if (close(fd) != 0 && written)
        written = false, error = errno;
    errno = error;
    return guard.Finish(target.c_str(), written);
}

// The count bytes of the file open on fd from offset, read without moving its offset:
// through fd, or where it was opened only to write, through a descriptor of its own for
// reading. False with the reason in error when they cannot be read whole: the bundle
// would overwrite what could not be put back.
bool ReadCovered(int fd, off_t offset, size_t count, std::vector<uint8_t>& covered, std::string& error)
{
    covered.resize(count);
    if (count == 0)
        return true;
    int from = fd;
    if ((fcntl(fd, F_GETFL) & O_ACCMODE) == O_WRONLY)
        from = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
    size_t done = 0;
    while (from >= 0 && done < count)
    {
        ssize_t got = pread(from, covered.data() + done, count - done, offset + off_t(done));
        if (got > 0)
            done += size_t(got);
        else if (got == 0)
            errno = EIO;
        if (got == 0 || (got < 0 && errno != EINTR))
            break;
    }
    int failure = errno;
    if (from != fd && from >= 0)
        close(from);
    if (done == count)
        return true;
    error = std::string(kCoveredUnreadable) + std::strerror(failure);
    return false;
}

// Writes covered back at offset, as it was before a write that failed.
void PutBack(int fd, off_t offset, const std::vector<uint8_t>& covered)
{
    for (size_t done = 0; done < covered.size();)
    {
        ssize_t wrote = pwrite(fd, covered.data() + done, covered.size() - done, offset + off_t(done));
        if (wrote > 0)
            done += size_t(wrote);
        else if (wrote == 0 || errno != EINTR)
            return;
    }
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
    // Any other name of the regular file open on the standard output or error: the shell
    // opened it for the bundle (qvhost pack DIR build.log >> build.log). A name of any
    // other file is what it names, wherever the streams lead: /dev/null is a device.
    if (!S_ISREG(status->st_mode))
        return place;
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
    // What a regular file held before the pack, to put back when the write fails
    // part-way: its length, and where it was not opened to append, its offset and the
    // bytes the bundle will cover there.
    bool regular = S_ISREG(open.st_mode);
    bool appends = (fcntl(fd, F_GETFL) & O_APPEND) != 0;
    off_t offset = regular && !appends ? lseek(fd, 0, SEEK_CUR) : -1;
    std::vector<uint8_t> covered;
    off_t coveredLength = offset >= 0 ? std::clamp<off_t>(open.st_size - offset, 0, off_t(bytes.size())) : 0;
    if (!ReadCovered(fd, offset, size_t(coveredLength), covered, error))
        return false;
    bool written = WriteAll(fd, bytes);
    int failure = errno;
    if (!written && regular)
    {
        struct stat now;
        if (fstat(fd, &now) == 0 && now.st_size > open.st_size)
            (void)!ftruncate(fd, open.st_size);
        if (offset >= 0)
        {
            PutBack(fd, offset, covered);
            lseek(fd, offset, SEEK_SET);
        }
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
