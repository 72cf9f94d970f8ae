// The stand-in back end's ticket event. Every user starts with no tickets, rank 1, no
// lucky tokens, full energy and no event items; a batch of changes applies to a copy of
// the user's standing and replaces it only when every change could be made.
#include "tools/backend/TicketsAnswers.h"
#include "tools/backend/AnswerSupport.h"

#include "schema/rpc/tickets_generated.h"
#include "server/rpc/InternalTicketsErrors.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Quorvale::Tools::BackEnd {
namespace {

namespace Tickets = Wire::rpc::tickets;
using Kind = Tickets::TicketsActionType;

// Error bytes in the ChangeInventory response: kFailed when no user is named, kRefused when any
// action in the batch could not be made.
constexpr uint8_t kFailed = 1;
constexpr uint8_t kRefused = 3;

// Each 100 tickets adds one rank on top of rank 1.
constexpr uint32_t kTicketsPerRank = 100;
constexpr uint16_t kEnergyMaximum = 10;
// Reported only while energy is below the maximum; at full energy the increment time is written as
// 0.
constexpr uint16_t kEnergyIncrementSeconds = 60;
constexpr uint16_t kEnergyPerSecond = 1;
constexpr float kBoostLuckyTokens = 1.5f;
constexpr float kBoostItems = 1.0f;
constexpr float kBoostSuper = 2.0f;
// The item kind written for every event item in a status.
constexpr uint8_t kEventItemKind = 6;

struct Standing
{
    uint32_t tickets = 0;
    uint32_t luckyTokens = 0;
    uint16_t energy = kEnergyMaximum;
    // Event item counts by id. They are signed, so Subtract also refuses a count that is negative.
    std::map<std::string, int32_t> items;

    // Example: 250 tickets gives rank 1 + 2 = 3, while 99 tickets is still rank 1.
    uint32_t Rank() const { return 1 + tickets / kTicketsPerRank; }
};

class TicketsStore : public Store
{
public:
    // Keyed by user id; a user absent here reads as a default Standing.
    std::map<std::string, Standing> standings;
};

// Adds without passing maximum; false when the sum would.
template <class T> bool Add(T& value, uint64_t amount, uint64_t maximum)
{
    // The sum is taken in 64 bits so it cannot wrap. Example: 4294967200 tickets plus 100 exceeds
    // UINT32_MAX, so the add is refused and the value left untouched.
    if (uint64_t(value) + amount > maximum)
        return false;
    value = T(uint64_t(value) + amount);
    return true;
}

template <class T> bool Subtract(T& value, uint64_t amount)
{
    // Refuses a negative value or one smaller than the amount, so a success never goes below 0.
    // Example: 3 energy less 5 fails and stays 3.
    if (value < 0 || uint64_t(value) < amount)
        return false;
    value = T(uint64_t(value) - amount);
    return true;
}

bool Apply(Standing& standing, const Tickets::TicketsActionEntry& entry)
{
    // action_as_X returns non-null only for the matching action type, so at most one of these is
    // set. item covers both item kinds, and amount covers whichever amount kind the entry holds.
    const Tickets::EventItemActionTable* item =
        entry.action_as_GiveEventItem() ? entry.action_as_GiveEventItem() : entry.action_as_TakeEventItem();
    const Tickets::AmountActionTable* amounts[] = {
        entry.action_as_GiveTickets(),
        entry.action_as_TakeEnergy(),
        entry.action_as_GiveLuckyTokens(),
        entry.action_as_TakeLuckyTokens(),
    };
    const Tickets::AmountActionTable* amount = nullptr;
    for (const Tickets::AmountActionTable* table : amounts)
        if (table != nullptr)
            amount = table;
    switch (entry.action_type())
    {
    case Kind::GiveEventItem:
        // operator[] adds an unknown item at 0 before the change, so giving creates it. Taking
        // from an unknown item fails unless the amount is 0.
        return item != nullptr && Add(standing.items[TextOf(item->item_id())], item->amount(), INT32_MAX);
    case Kind::TakeEventItem:
        return item != nullptr && Subtract(standing.items[TextOf(item->item_id())], item->amount());
    case Kind::GiveTickets:
        return amount != nullptr && Add(standing.tickets, amount->amount(), UINT32_MAX);
    case Kind::TakeEnergy:
        return amount != nullptr && Subtract(standing.energy, amount->amount());
    case Kind::GiveLuckyTokens:
        return amount != nullptr && Add(standing.luckyTokens, amount->amount(), UINT32_MAX);
    case Kind::TakeLuckyTokens:
        return amount != nullptr && Subtract(standing.luckyTokens, amount->amount());
    // Any other action type fails the whole batch.
    default:
        return false;
    }
}

flatbuffers::Offset<Tickets::TicketEventUserStatusTable> WriteStatus(flatbuffers::FlatBufferBuilder& builder,
                                                                     const Standing& standing)
{
    std::vector<flatbuffers::Offset<Tickets::TicketEventItemTable>> items;
    // Items come out in id order, with the id's string offset reused for the item's second text
    // field.
    for (const auto& [id, owned] : standing.items)
    {
        auto idText = builder.CreateString(id);
        items.push_back(Tickets::CreateTicketEventItemTable(builder, idText, kEventItemKind, owned, idText,
                                                            builder.CreateString(""), builder.CreateString("")));
    }
    auto energy = Tickets::CreateTicketEnergyTable(builder, standing.energy,
                                                   standing.energy < kEnergyMaximum ? kEnergyIncrementSeconds : 0,
                                                   kEnergyMaximum, kEnergyPerSecond);
    auto balances = Tickets::CreateTicketBalancesTable(builder, standing.luckyTokens, energy);
    return Tickets::CreateTicketEventUserStatusTable(builder, kBoostLuckyTokens, kBoostItems, kBoostSuper,
                                                     standing.tickets, standing.Rank(), builder.CreateVector(items),
                                                     balances);
}

std::string Describe(const std::string& user, const Standing& standing)
{
    return "'" + user + "' has " + std::to_string(standing.tickets) + " tickets, rank " +
           std::to_string(standing.Rank()) + ", " + std::to_string(standing.energy) + " energy";
}

Reply ChangeInventory(TicketsStore& store, const Wire::RpcRequestEnvelope& request)
{
    const auto* asked = RequestPayload<Tickets::ChangeInventoryRequest>(request);
    std::string user = asked != nullptr ? TextOf(asked->user_id()) : "";
    uint8_t error = user.empty() ? kFailed : 0;
    // Actions change this copy; the stored standing stays as it was until the whole batch
    // succeeds. For a named user, operator[] also enters a new user with a default standing.
    Standing changed = error == 0 ? store.standings[user] : Standing{};
    if (error == 0 && asked->actions() != nullptr)
        for (const Tickets::TicketsActionEntry* entry : *asked->actions())
            if (!Apply(changed, *entry))
                error = kRefused;

    flatbuffers::FlatBufferBuilder builder;
    flatbuffers::Offset<Tickets::ChangeInventoryResult> result;
    std::string summary;
    if (error == 0)
    {
        // The rank change must be taken before the standing is replaced, because the old rank is
        // lost afterwards. Example: 180 tickets (rank 2) given 150 reach 330 (rank 4), so 2 ranks
        // advanced.
        int32_t ranksAdvanced = int32_t(changed.Rank()) - int32_t(store.standings[user].Rank());
        store.standings[user] = changed;
        result = Tickets::CreateChangeInventoryResult(builder, ranksAdvanced, WriteStatus(builder, changed));
        summary = "changed: " + Describe(user, changed);
    }
    else
        summary = "refused changes for '" + user + "': " +
                  ScriptError(error, Server::RPC::kInternalTicketsErrors, Server::RPC::kInternalTicketsOtherError,
                              Server::RPC::kInternalTicketsErrorNames);
    // On a refusal result stays a null offset, so the response carries only the error byte.
    auto response = Tickets::CreateChangeInventoryResponse(builder, result, error);
    return Answer(builder, request.request_id(), response, summary);
}

Reply GetStatusForUser(TicketsStore& store, const Wire::RpcRequestEnvelope& request)
{
    const auto* asked = RequestPayload<Tickets::GetStatusForUserRequest>(request);
    std::string user = asked != nullptr ? TextOf(asked->user_id()) : "";
    auto found = store.standings.find(user);
    // find is used rather than operator[], so asking about an unknown user adds nothing and
    // reports a default standing. An empty user id is answered the same way.
    Standing standing = found != store.standings.end() ? found->second : Standing{};
    flatbuffers::FlatBufferBuilder builder;
    auto result = Tickets::CreateGetStatusForUserResult(builder, WriteStatus(builder, standing));
    auto response = Tickets::CreateGetStatusForUserResponse(builder, result);
    return Answer(builder, request.request_id(), response, "status: " + Describe(user, standing));
}

} // namespace

void InstallInternalTickets(StandInBackEnd& backEnd)
{
    // Both handlers share the one TicketsStore.
    TicketsStore& store = backEnd.GetStore<TicketsStore>();
    HandleWith(backEnd, Wire::RpcRequestPayload::ChangeInventory, store, ChangeInventory);
    HandleWith(backEnd, Wire::RpcRequestPayload::GetStatusForUser, store, GetStatusForUser);
}

} // namespace Quorvale::Tools::BackEnd
