// The stand-in back end's leaderboards of entries ranked by score, read one at a time or in pages from a rank.
#pragma once

#include "tools/backend/StandInBackEnd.h"

namespace Quorvale::Tools::BackEnd {

void InstallLeaderboards(StandInBackEnd& backEnd);

} // namespace Quorvale::Tools::BackEnd
