// The stand-in back end's bans kept with their users and the user who banned, mutes, kicks
// that remove the user from the world, and the ban list in pages.
#pragma once

#include "tools/backend/StandInBackEnd.h"

namespace Quorvale::Tools::BackEnd {

void InstallModeration(StandInBackEnd& backEnd);

} // namespace Quorvale::Tools::BackEnd
