// The services of the stand-in back end. Each service's answers live in a file of their
// own (<Service>Answers.cpp) and are installed here with one line.
#include "tools/backend/HTTPAnswers.h"
#include "tools/backend/InventoryAnswers.h"
#include "tools/backend/LeaderboardAnswers.h"
#include "tools/backend/ModerationAnswers.h"
#include "tools/backend/PaymentsAnswers.h"
#include "tools/backend/StandInBackEnd.h"
#include "tools/backend/StorageAnswers.h"
#include "tools/backend/TicketsAnswers.h"
#include "tools/backend/WalletAnswers.h"
#include "tools/backend/WorldEventAnswers.h"

namespace Quorvale::Tools::BackEnd {

void InstallServices(StandInBackEnd& backEnd)
{
    InstallStorage(backEnd);
    InstallWorldEvents(backEnd);
    InstallInventory(backEnd);
    InstallWallet(backEnd);
    InstallInternalTickets(backEnd);
    InstallModeration(backEnd);
    InstallLeaderboards(backEnd);
    InstallPayments(backEnd);
    InstallHTTP(backEnd);
}

} // namespace Quorvale::Tools::BackEnd
