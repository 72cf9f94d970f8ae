// CallbackGuard: what every callback a stand-in host hands the library runs its body
// through. The library calls a callback from its own frames, which are C frames to the
// host: an exception unwinding through them would free what the library still holds. A
// callback that cannot finish (memory it could not get, above all) keeps the fact and
// returns what it returns when it does nothing; the host ends its run at its next frame,
// outside the library, and tells it with TellShortOfMemory. A script that ran out of
// memory, as the library logs it, ends the run the same way: memory is short.
#pragma once

#include <atomic>
#include <new>
#include <string_view>
#include <utility>

#include <unistd.h>

namespace Quorvale::Tools {

// The one line a tool writes when it ran out of memory.
inline constexpr char kNotEnoughMemory[] = "qvhost: not enough memory\n";

// The library's line for a script whose run ended for want of memory (Luau's status 4),
// and for an export whose native work found none (the C++ failure's own text).
inline constexpr std::string_view kScriptOutOfMemory = "unknown error from pcall (4)";
inline constexpr std::string_view kExportOutOfMemory = "std::bad_alloc";

// Set once a guarded callback failed, a script ran out of memory, or the host's allocator
// found none; never cleared: the run ends.
inline std::atomic<bool> shortOfMemory{false};

inline void MarkShortOfMemory()
{
    shortOfMemory.store(true, std::memory_order_relaxed);
}

// body(), or fallback where it threw.
template <class Result, class Body> Result Guarded(Result fallback, Body&& body) noexcept
{
    try
    {
        return std::forward<Body>(body)();
    }
    catch (...)
    {
        MarkShortOfMemory();
        return fallback;
    }
}

template <class Body> void Guarded(Body&& body) noexcept
{
    try
    {
        std::forward<Body>(body)();
    }
    catch (...)
    {
        MarkShortOfMemory();
    }
}

inline bool ShortOfMemory()
{
    return shortOfMemory.load(std::memory_order_relaxed);
}

// Notes an error the library logged (its text, without a level): the run ends after a
// script or an export that ran out of memory.
inline void NoteLoggedError(std::string_view text)
{
    if (text == kScriptOutOfMemory || text == kExportOutOfMemory)
        MarkShortOfMemory();
}

// Ends the run where it stands, outside the library, as memory the host could not get
// itself would: the host's main tells it.
inline void EndIfShortOfMemory()
{
    if (ShortOfMemory())
        throw std::bad_alloc();
}

// Writes kNotEnoughMemory to the standard error as it stands: it needs no memory, so it
// is told when none is left.
inline void TellShortOfMemory() noexcept
{
    (void)!write(STDERR_FILENO, kNotEnoughMemory, sizeof(kNotEnoughMemory) - 1);
}

} // namespace Quorvale::Tools
