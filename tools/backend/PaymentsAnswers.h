// The stand-in back end's payments: a few products of its own, the purchases it was told
// of, and their acknowledgements; and the purchase notification a host pushes to a world.
#pragma once

#include "tools/backend/StandInBackEnd.h"

#include <string>

namespace Quorvale::Tools::BackEnd {

void InstallPayments(StandInBackEnd& backEnd);

// Records a purchase of the product by the user and queues its notification (host
// envelope Payment) for the world; returns the purchase's id.
std::string NotifyPurchase(StandInBackEnd& backEnd, const std::string& userId, const std::string& productId);

} // namespace Quorvale::Tools::BackEnd
