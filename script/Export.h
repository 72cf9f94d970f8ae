// The host boundary: the export macro, and the one guard every export runs its body
// through, so that no C++ exception or Luau error ever reaches the host. A failure is
// logged through the VM's log callback when there is a VM to log through, and the
// export returns its failure value.
#pragma once

#include <lua.h>

#include <exception>
#include <type_traits>

#if defined(_WIN32)
#define QV_EXPORT extern "C" __declspec(dllexport)
#else
#define QV_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace Quorvale {

// Logs a failure caught at the boundary; restores L's stack to top when L is given.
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

} // namespace Quorvale
