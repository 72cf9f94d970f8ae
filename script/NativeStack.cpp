// Reading the calling thread's stack bounds, once per thread, where the platform tells them.
#include "script/NativeStack.h"

#include <Luau/NativeStack.h>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <pthread.h>
#endif

namespace Quorvale::Lua {

namespace {

#if defined(_WIN32)
// The limits include the guard pages at the low end, which the margin covers.
ThreadStack ReadThreadStack()
{
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    return {uintptr_t(low), uintptr_t(high), true};
}
#elif defined(__linux__)
// The reported stack leaves out the guard below it; for the main thread it is the size the
// stack may grow to, not what is mapped so far.
ThreadStack ReadThreadStack()
{
    ThreadStack stack{0, 0, true};
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return stack;
    void* address = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attributes, &address, &size) == 0 && address != nullptr)
        stack = {reinterpret_cast<uintptr_t>(address), reinterpret_cast<uintptr_t>(address) + size, true};
    pthread_attr_destroy(&attributes);
    return stack;
}
#else
ThreadStack ReadThreadStack()
{
    return {0, 0, true};
}
#endif

} // namespace

void SetNativeStackBoundOffTheThreadStack(NativeStackBound& bound, uintptr_t position)
{
    ThreadStack& stack = callingThreadStack;
    if (!stack.read)
    {
        stack = ReadThreadStack();
        SetNativeStackBoundAt(bound, position);
        return;
    }
    SetNativeStackBound(bound, position, position > kUnknownNativeStack ? kUnknownNativeStack : position);
}

void InstallSourceStackLimitHandler()
{
    // A function-local static: set once a process, whichever thread comes first, and never
    // at load time, where the library does nothing.
    static const bool installed = [] {
        Luau::nativeStackLimitHandler() = [](uintptr_t position) { return SourceStackLimitAt(position); };
        return true;
    }();
    (void)installed;
}

} // namespace Quorvale::Lua
