// The services of the stand-in back end. Each service's answers live in a file of their
// own (<Service>Answers.cpp) and are installed here with one line.
#include "tools/backend/HTTPAnswers.h"
#include "tools/backend/LeaderboardAnswers.h"
#include "tools/backend/ModerationAnswers.h"
#include "tools/backend/PaymentsAnswers.h"
#include "tools/backend/StandInBackEnd.h"

namespace Quorvale::Tools::BackEnd {

void InstallServices(StandInBackEnd& backEnd)
{
    InstallModeration(backEnd);
    InstallLeaderboards(backEnd);
    InstallPayments(backEnd);
    InstallHTTP(backEnd);
}

} // namespace Quorvale::Tools::BackEnd
