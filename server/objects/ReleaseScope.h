// ReleaseScope: while one lives on this thread, the objects torn down here go as released
// ones do: no script runs for them now (a character leaves its anchor, whose Exited waits
// for the next safe point). The code that holds one tears objects down where no script
// may run (a destructor, a scene's unload); the components that care ask IsOpen.
#pragma once

namespace Quorvale::Server {

class ReleaseScope
{
public:
    ReleaseScope();
    ~ReleaseScope();
    ReleaseScope(const ReleaseScope&) = delete;
    ReleaseScope& operator=(const ReleaseScope&) = delete;

    static bool IsOpen();
};

} // namespace Quorvale::Server
