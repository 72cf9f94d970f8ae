// A host's worker thread with a stack of the size the host chose. The host hands it one
// piece of work at a time and waits for it, so the library is still called from one
// thread at a time, as the interface asks, while the thread it is called from changes.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace Quorvale::Test {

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

    pthread_t thread{};
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> pending; // handed over, not yet taken
    bool busy = false;             // work handed over and not yet finished
    bool stopping = false;
};

} // namespace Quorvale::Test
