// HostFiles: the files qvhost's command line names. Each is read whole under a size bound
// with every failure reported, and a bundle is written so that nothing changes but the
// file it is written to: never a file the pack reads, nothing that is no regular file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Quorvale::Tools {

// The most bytes qvhost reads from one file its command line names (a bundle, a script):
// far above any world's bundle, so that a device or a stray file of any size
// (/dev/zero) is refused rather than read until memory runs out.
inline constexpr size_t kMaxInputFileSize = size_t(256) << 20;
inline constexpr const char* kInputTooLarge = "it holds more than the 256 MiB qvhost reads from a file";

// Why an output file is refused, after "cannot write OUT: ".
inline constexpr const char* kOutputNotARegularFile = "it is not a regular file";
inline constexpr const char* kReadByThePack = ", which the pack reads";
inline constexpr const char* kOutputElsewhereInProc = "it is a link of /proc to what is no descriptor of this process";
// Before the system's reason: the bytes a write through a descriptor would cover, which it
// keeps to put back should it fail, cannot be read.
inline constexpr const char* kCoveredUnreadable = "the bytes the bundle would cover cannot be read to be kept: ";

// The file's bytes, at most kMaxInputFileSize of them; nothing, with the reason in error
// (the system's, or kInputTooLarge), when it cannot be read whole.
std::optional<std::vector<uint8_t>> ReadInputFile(const char* path, std::string& error);

// What a file is, whatever path names it (a symbolic link, a ".." step, a hard link).
struct FileIdentity
{
    dev_t device;
    ino_t inode;

    bool operator==(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
};

// The identity of the file path leads to (links followed); nothing when there is none.
std::optional<FileIdentity> IdentityOf(const std::string& path);

// A file an output must not replace, and how the refusal names it.
struct KeptFile
{
    FileIdentity identity;
    std::string name;
};

// Where an OUT leads: to an open descriptor of this process, which takes the bytes as it
// stands, or else to a file by its name.
struct OutputPlace
{
    // The descriptor path leads to: through /dev/fd/N, /dev/stdin, /dev/stdout,
    // /dev/stderr, /proc/self/fd/N, /proc/PID/fd/N of this process, or any link to one of
    // them, taken as the descriptor it is and never by the link's text (a pipe's
    // "pipe:[N]", a deleted file's "G (deleted)"); or any name of the regular file open on
    // descriptor 1 or 2. Nothing when path leads to none.
    std::optional<int> descriptor;
    // Why path can be written neither way (a name in this process's descriptor directory
    // that is no open descriptor, a link of /proc to what is not this process's own); empty
    // when it can.
    std::string refusal;
};

OutputPlace OutputAt(const char* path);

// The identity of the file open on descriptor fd; nothing when fd is not open.
std::optional<FileIdentity> IdentityOfDescriptor(int fd);

// Writes bytes to the open descriptor fd as it stands: at its offset, appended where it
// was opened to append, into a pipe where it is one. Nothing is replaced or renamed. A
// write that fails part-way into a regular file leaves it as it was: cut back to the
// length it had and, where it was not opened to append, the bytes the bundle covered
// within that length written back and the offset back where it stood (refused when those
// bytes cannot be read first). Refused with nothing written when its file is
// one of kept. False with the reason in error. The process ignores SIGPIPE and SIGXFSZ,
// so a reader gone and a file-size limit fail the write rather than end the process.
bool WriteToStream(int fd, const std::vector<uint8_t>& bytes, const std::vector<KeptFile>& kept, std::string& error);

// Writes bytes to the file path names; through a symbolic link, to the link's final
// target, and the link stays. The bytes go to a temporary file beside the target, renamed
// over it once all are on disk, so a write that fails (a full disk, a file-size limit,
// with SIGXFSZ ignored) leaves an earlier file as it was and removes the temporary. An
// existing target keeps its mode but for the set-user-id and set-group-id bits and, where
// the process may set it, its owner; a new one gets the mode any new file would. A SIGTERM
// or SIGINT during the write removes the temporary before it ends the process. Refused with nothing written
// when the target exists and is no regular file (a directory, a device, a FIFO, a pipe
// reached through /dev/stdout), is one of kept, may not be written by this user, or is
// reached through a link of /proc (which OutputAt tells as a descriptor or refuses). False
// with the reason in error.
bool WriteOutputFile(const char* path, const std::vector<uint8_t>& bytes, const std::vector<KeptFile>& kept,
                     std::string& error);

} // namespace Quorvale::Tools
