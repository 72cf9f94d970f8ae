// The stand-in back end's bans kept with their users and the user who banned, mutes, kicks, and the ban list in pages.
#pragma once

#include "tools/backend/StandInBackEnd.h"

namespace Quorvale::Tools::BackEnd {

void InstallModeration(StandInBackEnd& backEnd);

} // namespace Quorvale::Tools::BackEnd
