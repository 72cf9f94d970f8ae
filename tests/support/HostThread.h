// The stacks a host may call the library on: a worker thread with a stack of the size the
// host chose, a fiber on a stack the host made, and a signal handler on an alternate signal
// stack. Each runs one piece of work at a time while the caller waits, so the library is
// still called from one thread at a time, as the interface asks, while the stack it is
// called on changes.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace Quorvale::Test {

// A stack the host maps itself, with a guard page below it.
class MappedStack;

class HostThread
{
public:
    explicit HostThread(size_t stackSize);
    ~HostThread();
    HostThread(const HostThread&) = delete;
    HostThread& operator=(const HostThread&) = delete;

    // Runs work on the thread and returns once it has run.
    void Run(std::function<void()> work);

private:
    static void* Main(void* self);

    // Mapped here rather than left to the thread library, which may hand a new thread a
    // larger stack it kept from an earlier one.
    std::unique_ptr<MappedStack> stack;
    pthread_t thread{};
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> pending; // handed over, not yet taken
    bool busy = false;             // work handed over and not yet finished
    bool stopping = false;
};

// Runs work on a fiber with a stack of stackSize bytes (makecontext) and returns once it
// has run; the calling thread waits in swapcontext meanwhile.
void RunOnFiber(size_t stackSize, const std::function<void()>& work);

// Runs work in a handler of a signal raised on the calling thread, on an alternate signal
// stack of stackSize bytes, and returns once it has run.
void RunOnSignalStack(size_t stackSize, const std::function<void()>& work);

} // namespace Quorvale::Test
