// How far down the native stack a call into the VM may go: to the end of the calling
// thread's own stack, less a margin for what runs between two of the VM's checks. The
// thread's bounds are read once per thread, so a host may call from any thread, one at a
// time; where they cannot be read, a fixed budget below the outermost call holds instead.
#pragma once

#include <cstdint>

#if defined(_MSC_VER)
#include <intrin.h>
#endif

namespace Quorvale::Lua {

// Where the native stack may end when a thread's bounds are unknown: this far below where
// the outermost call into the VM stood. It leaves half of a main thread's usual 8 MiB for
// the call that passes last and for reporting the refusal.
inline constexpr uintptr_t kNativeStackBudget = uintptr_t(4) << 20;

// The room kept above the end of a thread's stack. Every call into script code, protected
// call and instantiation checks the stack; past the last check that passed, Luau may still
// nest up to its own bound of 200 native calls, the value stream up to its 200 nested
// tables, a host function adds its own frames, and the refusal is reported (traceback and
// log callback included). Measured at their deepest: 197 nested string.gsub callbacks,
// the heaviest of Luau's nesting calls, take 320 KiB in the release build and 545 KiB
// under AddressSanitizer; the value stream's 200 levels 26 and 166 KiB; reporting the
// refusal 3 and 4 KiB. The sanitizer's frames are much larger, and an unoptimised build's
// larger still (the same gsub chain takes 1.6 MiB there, 8 KiB a level), so each build
// keeps the margin its own frames need rather than every build paying for the largest;
// each leaves some 190 KiB or more over the deepest of these for a host function's frames.
#if defined(__SANITIZE_ADDRESS__)
#define QV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_ADDRESS_SANITIZER 1
#endif
#endif
#if (defined(__GNUC__) && !defined(__OPTIMIZE__)) || (defined(_MSC_VER) && defined(_DEBUG))
inline constexpr uintptr_t kNativeStackMargin = uintptr_t(2) << 20;
#elif defined(QV_ADDRESS_SANITIZER)
inline constexpr uintptr_t kNativeStackMargin = uintptr_t(768) << 10;
#else
inline constexpr uintptr_t kNativeStackMargin = uintptr_t(512) << 10;
#endif
#undef QV_ADDRESS_SANITIZER

// The address of the calling frame; stacks grow down.
inline uintptr_t NativeStackPosition()
{
#if defined(_MSC_VER)
    return reinterpret_cast<uintptr_t>(_AddressOfReturnAddress());
#else
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
#endif
}

// The usable part of the calling thread's stack, [low, high), read on the thread's first
// outermost call; empty until then, and where the platform does not tell it.
struct ThreadStack
{
    uintptr_t low = 0;
    uintptr_t high = 0;
    bool read = false;
};
inline thread_local ThreadStack callingThreadStack;

// The limit where the calling thread's bounds do not hold position: on its first call,
// from the bounds it reads then; else the fixed budget below position.
uintptr_t NativeStackLimitOffTheThreadStack(uintptr_t position);

// The lowest address a call may start at, for an outermost call into the VM standing at
// position on the calling thread: the end of that thread's stack plus the margin, or the
// fixed budget below position where the thread's bounds are unknown or do not hold
// position (a host running the VM on a stack of its own making).
inline uintptr_t NativeStackLimit(uintptr_t position)
{
    const ThreadStack& stack = callingThreadStack;
    if (stack.low < position && position < stack.high)
        return stack.low + kNativeStackMargin;
    return NativeStackLimitOffTheThreadStack(position);
}

} // namespace Quorvale::Lua
