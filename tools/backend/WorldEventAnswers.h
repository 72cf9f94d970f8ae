// The stand-in back end's world events: every event a world emits is accepted and
// delivered back to that world (host envelope WorldEvent) a few frames later, the one
// world this back end serves standing for every target.
#pragma once

#include "tools/backend/StandInBackEnd.h"

namespace Quorvale::Tools::BackEnd {

void InstallWorldEvents(StandInBackEnd& backEnd);

} // namespace Quorvale::Tools::BackEnd
