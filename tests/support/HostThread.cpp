// The stacks of a host: a worker thread of its own stack size, a fiber and a signal
// handler on stacks the host maps itself, each running one piece of work at a time.
#include "tests/support/HostThread.h"

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define QV_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_TEST_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(QV_TEST_ADDRESS_SANITIZER)
#include <sanitizer/common_interface_defs.h>
#endif

namespace Quorvale::Test {

class MappedStack
{
public:
    // The stack is size bytes above a page that may not be touched, so that running off
    // its end faults at once rather than writing over whatever lies below.
    explicit MappedStack(size_t size)
        : size(size)
        , guard(size_t(sysconf(_SC_PAGESIZE)))
        , mapping(mmap(nullptr, guard + size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))
        , base(static_cast<char*>(mapping) + guard)
    {
        if (mapping == MAP_FAILED || mprotect(mapping, guard, PROT_NONE) != 0)
            throw std::runtime_error("cannot map a host stack");
    }
    ~MappedStack() { munmap(mapping, guard + size); }
    MappedStack(const MappedStack&) = delete;
    MappedStack& operator=(const MappedStack&) = delete;

    const size_t size;
    const size_t guard;
    void* const mapping;
    void* const base;
};

HostThread::HostThread(size_t stackSize)
    : stack(std::make_unique<MappedStack>(stackSize))
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int failed = pthread_attr_setstack(&attributes, stack->base, stack->size);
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

namespace {

// The sanitizer follows each switch of stacks, so that it knows the frames of the one it
// lands on; elsewhere the calls do nothing.
void StartSwitch(void** fakeStack, const void* bottom, size_t size)
{
#if defined(QV_TEST_ADDRESS_SANITIZER)
    __sanitizer_start_switch_fiber(fakeStack, bottom, size);
#else
    (void)fakeStack, (void)bottom, (void)size;
#endif
}

void FinishSwitch(void* fakeStack, const void** bottom, size_t* size)
{
#if defined(QV_TEST_ADDRESS_SANITIZER)
    __sanitizer_finish_switch_fiber(fakeStack, bottom, size);
#else
    (void)fakeStack, (void)bottom, (void)size;
#endif
}

struct Fiber
{
    ucontext_t caller{};
    ucontext_t own{};
    const std::function<void()>* work = nullptr;
    const void* callerBottom = nullptr;
    size_t callerSize = 0;
};

// makecontext passes int arguments only: the fiber's address comes in two halves.
void FiberMain(unsigned high, unsigned low)
{
    Fiber& fiber = *reinterpret_cast<Fiber*>((uintptr_t(high) << 32) | uintptr_t(low));
    FinishSwitch(nullptr, &fiber.callerBottom, &fiber.callerSize);
    (*fiber.work)();
    // Returning resumes the caller through uc_link; the fiber's stack is done with.
    StartSwitch(nullptr, fiber.callerBottom, fiber.callerSize);
}

const std::function<void()>* signalWork = nullptr;

void SignalHandler(int)
{
    (*signalWork)();
}

} // namespace

void RunOnFiber(size_t stackSize, const std::function<void()>& work)
{
    MappedStack stack(stackSize);
    Fiber fiber;
    fiber.work = &work;
    if (getcontext(&fiber.own) != 0)
        throw std::runtime_error("cannot make a fiber");
    fiber.own.uc_stack.ss_sp = stack.base;
    fiber.own.uc_stack.ss_size = stack.size;
    fiber.own.uc_link = &fiber.caller;
    uintptr_t address = reinterpret_cast<uintptr_t>(&fiber);
    makecontext(&fiber.own, reinterpret_cast<void (*)()>(FiberMain), 2, unsigned(address >> 32), unsigned(address));
    void* fakeStack = nullptr;
    StartSwitch(&fakeStack, stack.base, stack.size);
    swapcontext(&fiber.caller, &fiber.own);
    FinishSwitch(fakeStack, nullptr, nullptr);
}

void RunOnSignalStack(size_t stackSize, const std::function<void()>& work)
{
    MappedStack stack(stackSize);
    stack_t alternate{};
    alternate.ss_sp = stack.base;
    alternate.ss_size = stack.size;
    stack_t previousStack{};
    if (sigaltstack(&alternate, &previousStack) != 0)
        throw std::runtime_error("cannot set a signal stack");
    struct sigaction action{};
    action.sa_handler = SignalHandler;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    struct sigaction previousAction{};
    sigaction(SIGUSR2, &action, &previousAction);
    signalWork = &work;
    // Delivered to this thread before pthread_kill returns.
    pthread_kill(pthread_self(), SIGUSR2);
    signalWork = nullptr;
    sigaction(SIGUSR2, &previousAction, nullptr);
    sigaltstack(&previousStack, nullptr);
}

} // namespace Quorvale::Test
