// The stand-in back end's inventory: holders' items in memory, read by item and by
// page, changed by transactions that apply whole or not at all and can be rolled back.
#pragma once

#include "tools/backend/StandInBackEnd.h"

namespace Quorvale::Tools::BackEnd {

void InstallInventory(StandInBackEnd& backEnd);

} // namespace Quorvale::Tools::BackEnd
