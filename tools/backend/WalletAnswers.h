// The stand-in back end's world wallet: the world's gold in memory, read whole and paid
// out to users by transfers.
#pragma once

#include "tools/backend/StandInBackEnd.h"

namespace Quorvale::Tools::BackEnd {

void InstallWallet(StandInBackEnd& backEnd);

} // namespace Quorvale::Tools::BackEnd
