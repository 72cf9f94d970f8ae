// The worker thread of a host: its own stack size, one piece of work at a time.
#include "tests/support/HostThread.h"

#include <stdexcept>
#include <utility>

namespace Quorvale::Test {

HostThread::HostThread(size_t stackSize)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int failed = pthread_attr_setstacksize(&attributes, stackSize);
    if (failed == 0)
        failed = pthread_create(&thread, &attributes, Main, this);
    pthread_attr_destroy(&attributes);
    if (failed != 0)
        throw std::runtime_error("cannot start a host thread");
}

HostThread::~HostThread()
{
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    pthread_join(thread, nullptr);
}

void HostThread::Run(std::function<void()> work)
{
    std::unique_lock lock(mutex);
    pending = std::move(work);
    busy = true;
    changed.notify_all();
    changed.wait(lock, [this] { return !busy; });
}

void* HostThread::Main(void* self)
{
    HostThread& host = *static_cast<HostThread*>(self);
    std::unique_lock lock(host.mutex);
    for (;;)
    {
        host.changed.wait(lock, [&] { return host.stopping || host.pending; });
        if (!host.pending)
            return nullptr;
        std::function<void()> work = std::exchange(host.pending, nullptr);
        lock.unlock();
        work();
        lock.lock();
        host.busy = false;
        host.changed.notify_all();
    }
}

} // namespace Quorvale::Test
