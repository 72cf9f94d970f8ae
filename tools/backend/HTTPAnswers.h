// The stand-in back end's HTTP calls answered locally, never over a connection, with a canned reply that echoes the request.
#pragma once

#include "tools/backend/StandInBackEnd.h"

namespace Quorvale::Tools::BackEnd {

void InstallHTTP(StandInBackEnd& backEnd);

} // namespace Quorvale::Tools::BackEnd
