// The stand-in back end's ticket event: each user's tickets, rank, lucky tokens, energy
// and event items in memory, changed by batches that apply whole or not at all.
#pragma once

#include "tools/backend/StandInBackEnd.h"

namespace Quorvale::Tools::BackEnd {

void InstallInternalTickets(StandInBackEnd& backEnd);

} // namespace Quorvale::Tools::BackEnd
