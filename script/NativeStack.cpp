// Reading the calling thread's stack bounds, once per thread, where the platform tells them.
#include "script/NativeStack.h"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <pthread.h>
#endif

namespace Quorvale::Lua {

namespace {

// The usable part of a thread's stack, [low, high); both 0 when unknown.
struct StackBounds
{
    uintptr_t low = 0;
    uintptr_t high = 0;
    bool read = false;
};

#if defined(_WIN32)
// The limits include the guard pages at the low end, which the margin covers.
StackBounds ReadStackBounds()
{
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    return {uintptr_t(low), uintptr_t(high), true};
}
#elif defined(__linux__)
// The reported stack leaves out the guard below it; for the main thread it is the size the
// stack may grow to, not what is mapped so far.
StackBounds ReadStackBounds()
{
    StackBounds bounds{0, 0, true};
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return bounds;
    void* address = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attributes, &address, &size) == 0 && address != nullptr)
        bounds = {reinterpret_cast<uintptr_t>(address), reinterpret_cast<uintptr_t>(address) + size, true};
    pthread_attr_destroy(&attributes);
    return bounds;
}
#else
StackBounds ReadStackBounds()
{
    return {0, 0, true};
}
#endif

thread_local StackBounds threadStack;

} // namespace

uintptr_t NativeStackLimit(uintptr_t position)
{
    if (!threadStack.read)
        threadStack = ReadStackBounds();
    if (threadStack.low < position && position < threadStack.high)
        return threadStack.low + kNativeStackMargin;
    return position > kNativeStackBudget ? position - kNativeStackBudget : 0;
}

} // namespace Quorvale::Lua
