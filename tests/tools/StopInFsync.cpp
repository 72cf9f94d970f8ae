// A preloaded fsync for the tests of a tool ended by a signal in the middle of a write:
// with QV_STOP_IN_FSYNC set, the process stops itself (SIGSTOP) as it first flushes a
// file to disk, so that a test can see the file half made and send its signal then, every
// time, before the process goes on.
#include <csignal>
#include <cstdlib>

#include <sys/syscall.h>
#include <unistd.h>

// Exported whatever the build's default visibility: it stands in for the C library's.
extern "C" __attribute__((visibility("default"))) int fsync(int fd)
{
    static bool stopped = false;
    if (!stopped && getenv("QV_STOP_IN_FSYNC") != nullptr)
    {
        stopped = true;
        raise(SIGSTOP);
    }
    return int(syscall(SYS_fsync, fd));
}
