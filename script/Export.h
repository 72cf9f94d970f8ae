// The host boundary: the export macro, and the one guard every export runs its body
// through, so that no C++ exception or Luau error ever reaches the host. A failure is
// logged through the VM's log callback when there is a VM to log through, and the
// export returns its failure value.
#pragma once

#include <lua.h>

#include <exception>
#include <type_traits>
#include <utility>

#if defined(_WIN32)
#define QV_EXPORT extern "C" __declspec(dllexport)
#else
#define QV_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace Quorvale {

// Logs a failure caught at the boundary (recorded for the calling script like any other);
// restores L's stack to top when L is given.
void ReportBoundaryFailure(lua_State* L, int top, const char* what) noexcept;

template <class Result, class Body> Result Guarded(lua_State* L, Result failure, Body&& body) noexcept
{
    int top = L != nullptr ? lua_gettop(L) : 0;
    try
    {
        return body();
    }
    catch (const std::exception& error)
    {
        ReportBoundaryFailure(L, top, error.what());
    }
    catch (...)
    {
        ReportBoundaryFailure(L, top, nullptr);
    }
    return failure;
}

// The guard of an export that needs a state: without one there is no VM to log through,
// so a null state just gives the failure value.
template <class Result, class Body> Result GuardedState(lua_State* L, Result failure, Body&& body) noexcept
{
    if (L == nullptr)
        return failure;
    return Guarded<Result>(L, failure, std::forward<Body>(body));
}

template <class Body> void Guarded(lua_State* L, Body&& body) noexcept
{
    int top = L != nullptr ? lua_gettop(L) : 0;
    try
    {
        body();
    }
    catch (const std::exception& error)
    {
        ReportBoundaryFailure(L, top, error.what());
    }
    catch (...)
    {
        ReportBoundaryFailure(L, top, nullptr);
    }
}

template <class Body> void GuardedState(lua_State* L, Body&& body) noexcept
{
    if (L != nullptr)
        Guarded(L, std::forward<Body>(body));
}

} // namespace Quorvale
