// ReleaseScope: the count of scopes open on this thread.
#include "server/objects/ReleaseScope.h"

#include <cstdint>

namespace Quorvale::Server {
namespace {

// The release scopes open on this thread (a game runs on one thread at a time).
thread_local int32_t releaseScopeDepth = 0;

} // namespace

ReleaseScope::ReleaseScope()
{
    ++releaseScopeDepth;
}

ReleaseScope::~ReleaseScope()
{
    --releaseScopeDepth;
}

bool ReleaseScope::IsOpen()
{
    return releaseScopeDepth > 0;
}

} // namespace Quorvale::Server
