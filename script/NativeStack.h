// How far down the native stack a call into the VM may go, and how deep Luau may nest
// native calls on its own below the last check: both follow from the stack the outermost
// call stands on. The calling thread's bounds are read once per thread, so a host may call
// from any thread, one at a time; where they cannot be read or do not hold the call (a
// fiber, a signal's alternate stack, a job system's own stacks), a small stack is assumed.
// A call nested on another stack than its chain's gets a bound of its own there.
#pragma once

#include <luaconf.h>

#include <cstdint>

#if defined(_MSC_VER)
#include <intrin.h>
#endif

namespace Quorvale::Lua {

// Every call into script code, protected call and instantiation checks the stack against
// the limit, which lies a margin above the stack's end. Past the last check that passed,
// Luau may still nest native calls up to its own count, a host function adds its own
// frames, Luau's pattern matcher may recurse 200 deep, and the refusal is reported
// (traceback and log callback included); the library's own recursions (the value stream,
// JSON, literal text) check the stack as they go. Measured at their deepest: a nested
// string.gsub callback, the heaviest of Luau's nesting calls, takes 1.6 KiB in the release
// build, 2.7 KiB under AddressSanitizer and 7.9 KiB unoptimised (a Luau metamethod 0.4,
// 1.0 and 7.0 KiB); the pattern matcher at its bound 8, 29 and 16 KiB; reporting the
// refusal 3, 4 and 4 KiB. The sanitizer's frames are larger and an unoptimised build's
// larger still, so each build keeps what its own frames need.
//
// kNativeCallCost is what one nested native call may take, kNativeStackReserve what else
// may run past the last check: 32 KiB of a host function's frames and the rest above.
// kSourceStackReserve is what Luau's parser, compiler and tree walks keep below their own
// limit (SourceStack.h): the deepest chain of frames between two of their checks, which
// sit where they recurse (every cycle of their calls passes one), and raising and
// catching the error past the last one. The source-depth test measures it over every
// shape it probes, on the smallest thread: at most 5.0 KiB in the release build (a
// compile, at a unary operator: the compiler's frames between two checks, the throw and
// its unwinding) and 9.3 KiB under AddressSanitizer; an unoptimised build's frames are
// about 3.7 times the release build's, so some 19 KiB. Each build keeps about three
// times its own.
// On a large stack the margin is kNativeStackMargin and Luau nests its full 200 calls within
// it, leaving more for the host's frames; on a smaller one the margin is three quarters of
// the room below the outermost call, and Luau's count starts higher, so that the calls it
// still allows fit the margin with the reserve.
#if defined(__SANITIZE_ADDRESS__)
#define QV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_ADDRESS_SANITIZER 1
#endif
#endif
#if (defined(__GNUC__) && !defined(__OPTIMIZE__)) || (defined(_MSC_VER) && defined(_DEBUG))
inline constexpr uintptr_t kNativeStackMargin = uintptr_t(2) << 20;
inline constexpr uintptr_t kNativeCallCost = uintptr_t(8704);
inline constexpr uintptr_t kNativeStackReserve = uintptr_t(64) << 10;
inline constexpr uintptr_t kSourceStackReserve = uintptr_t(64) << 10;
#elif defined(QV_ADDRESS_SANITIZER)
inline constexpr uintptr_t kNativeStackMargin = uintptr_t(768) << 10;
inline constexpr uintptr_t kNativeCallCost = uintptr_t(3072);
inline constexpr uintptr_t kNativeStackReserve = uintptr_t(96) << 10;
inline constexpr uintptr_t kSourceStackReserve = uintptr_t(28) << 10;
#else
inline constexpr uintptr_t kNativeStackMargin = uintptr_t(512) << 10;
inline constexpr uintptr_t kNativeCallCost = uintptr_t(1792);
inline constexpr uintptr_t kNativeStackReserve = uintptr_t(64) << 10;
inline constexpr uintptr_t kSourceStackReserve = uintptr_t(16) << 10;
#endif
#undef QV_ADDRESS_SANITIZER

// Fewer nested native calls than this run hardly a script (a call, a print, a host
// function and what it calls back), so a stack that allows fewer runs none.
inline constexpr int32_t kMinimumNativeCalls = 8;
// The room below the outermost call that a call needs: every smaller stack is refused.
inline constexpr uintptr_t kMinimumNativeStack =
    ((kNativeStackReserve + kMinimumNativeCalls * kNativeCallCost) * 4 / 3 + 1023) / 1024 * 1024;
// The room assumed below the outermost call where the stack's bounds are unknown: a stack
// of 256 KiB serves when the host's own frames above its first call take less than the rest.
inline constexpr uintptr_t kUnknownNativeStack = uintptr_t(192) << 10;
static_assert(kUnknownNativeStack >= kMinimumNativeStack);
static_assert(kNativeStackReserve + LUAI_MAXCCALLS * kNativeCallCost <= kNativeStackMargin);

// The address of the calling frame; stacks grow down.
inline uintptr_t NativeStackPosition()
{
#if defined(_MSC_VER)
    return reinterpret_cast<uintptr_t>(_AddressOfReturnAddress());
#else
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
#endif
}

// What a chain of calls into the VM may use, fixed as its outermost call begins.
struct NativeStackBound
{
    // The lowest address a call may start at; above every position on a stack too small.
    uintptr_t limit = 0;
    // Where Luau's count of nested native calls starts, so that it allows no more calls
    // than the margin holds.
    int32_t callFloor = 0;
    // The room below the outermost call.
    uintptr_t room = 0;
    // Where the outermost call stands.
    uintptr_t entry = 0;

    bool TooSmall() const { return room < kMinimumNativeStack; }
    // Whether position lies on the stack of this chain of calls: between the end of the
    // room and the outermost call, that is between the limit and the entry or below the
    // limit by no more than the margin, which holds whatever runs between two checks. A
    // position anywhere else is on another stack (a fiber, a signal's alternate stack)
    // that a host function switched to, which needs a bound of its own.
    bool Holds(uintptr_t position) const { return position <= entry && entry - position <= room; }
};

// Sets bound for an outermost call at position with room bytes of stack below it. Written
// field by field in place: every outermost call sets it, and a copy of a whole record
// just written would wait on the stores it reads.
inline void SetNativeStackBound(NativeStackBound& bound, uintptr_t position, uintptr_t room)
{
    constexpr uintptr_t kFullRoom = kNativeStackMargin / 3 * 4;
    bound.room = room;
    bound.entry = position;
    bound.callFloor = 0;
    if (room >= kFullRoom)
    {
        bound.limit = position - room + kNativeStackMargin;
        return;
    }
    if (room < kMinimumNativeStack)
    {
        bound.limit = UINTPTR_MAX;
        return;
    }
    uintptr_t margin = room / 4 * 3;
    uintptr_t calls = (margin - kNativeStackReserve) / kNativeCallCost;
    bound.limit = position - room + margin;
    bound.callFloor = calls < uintptr_t(LUAI_MAXCCALLS) ? LUAI_MAXCCALLS - int32_t(calls) : 0;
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

// The bound where the calling thread's bounds do not hold position: on its first call,
// from the bounds it reads then; else kUnknownNativeStack below position.
void SetNativeStackBoundOffTheThreadStack(NativeStackBound& bound, uintptr_t position);

// Sets bound for an outermost call into the VM standing at position on the calling
// thread: from the room down to the end of that thread's stack, or kUnknownNativeStack
// where the thread's bounds are unknown or do not hold position (a stack of the host's own
// making).
inline void SetNativeStackBoundAt(NativeStackBound& bound, uintptr_t position)
{
    const ThreadStack& stack = callingThreadStack;
    if (stack.low < position && position < stack.high)
        SetNativeStackBound(bound, position, position - stack.low);
    else
        SetNativeStackBoundOffTheThreadStack(bound, position);
}

// The room below position on the calling thread's stack, as an outermost call there finds
// it: work that runs no script (a compile) bounds itself by it.
inline uintptr_t NativeStackRoomAt(uintptr_t position)
{
    NativeStackBound bound;
    SetNativeStackBoundAt(bound, position);
    return bound.room;
}

// Gives Luau a handler that finds the calling thread's limit (SourceStackLimitAt) for a
// parse or a compile that begins where no call of ours set one; without it the checks of
// such a call pass, as Luau does alone. Once a process; every call of ours into Luau's
// parser and compiler comes here first (SourceStackScope), and the library does nothing as
// it is loaded.
void InstallSourceStackLimitHandler();

// The lowest address Luau's parser, compiler and tree walks may reach at position on the
// calling thread: kSourceStackReserve above the end of the room an outermost call there
// finds. Above position where the room is smaller than the reserve, so that the first
// check refuses.
inline uintptr_t SourceStackLimitAt(uintptr_t position)
{
    return position - NativeStackRoomAt(position) + kSourceStackReserve;
}

} // namespace Quorvale::Lua
