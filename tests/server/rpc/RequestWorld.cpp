// The service tests' world: a server, the stand-in back end, one player, a hand clock.
#include "tests/server/rpc/RequestWorld.h"

#include "schema/EnvelopeReader.h"
#include "server/rpc/RequestManager.h"

#include <gtest/gtest.h>

namespace Quorvale::Test {
namespace {

using Server::RPC::RequestManager;

// Enough frames for an answer, a request its callback sends, and that one's answer.
constexpr int kAnswerFrames = 4;

// The hand clock's tick count, shared by every RequestWorld in the process; TimeOut is the only
// code here that moves it, and nothing here sets it back to zero.
int64_t clockNow = 0;

// Handed to RequestManager as its clock, so the age of every request is measured in clockNow's
// ticks and never by real time.
int64_t HandClock()
{
    return clockNow;
}

} // namespace

RequestWorld::RequestWorld()
    : host(ArchiveWorld())
    , link(host)
{
    // The clock is installed before the first update and before any script runs, so every request
    // this world sends is stamped with hand-clock ticks.
    RequestManager::SetClock(HandClock);
    host.Update();
    JoinOptions options;
    options.userId = kUserId;
    options.name = "Ada";
    // The join goes in as a host envelope, and one link step lets the world take it in before the
    // script below looks player 1 up.
    host.Push(PlayerJoined(kPlayerId, options));
    link.Step();
    // Binds the global me that tests' sources use; if player 1 is missing, the assert makes the
    // run fail.
    EXPECT_TRUE(host.Run("me = game.players[1] assert(me ~= nil)"));
}

RequestWorld::~RequestWorld()
{
    RequestManager::SetClock(nullptr);
}

// Keeps only ForwardToPlayers envelopes that carry message bytes; requests, answers and envelopes
// without a message are dropped, and a missing player list leaves playerIds empty.
std::vector<Forwarded> RequestWorld::Forward(const std::vector<Bytes>& envelopes)
{
    std::vector<Forwarded> forwarded;
    for (const Bytes& bytes : envelopes)
    {
        EnvelopeReader reader(bytes);
        const auto* forward = reader.As<Wire::ForwardToPlayers>();
        if (forward == nullptr || forward->message() == nullptr || forward->message()->bytes() == nullptr)
            continue;
        Forwarded item;
        if (forward->player_ids() != nullptr)
            item.playerIds.assign(forward->player_ids()->begin(), forward->player_ids()->end());
        item.message.assign(forward->message()->bytes()->begin(), forward->message()->bytes()->end());
        forwarded.push_back(std::move(item));
    }
    return forwarded;
}

void RequestWorld::TakeLinkRequests()
{
    const std::vector<Bytes>& sent = link.Requests();
    // linkRequestsTaken counts the link's requests already copied, so each call appends only new
    // ones: with 5 sent and 3 taken, it copies 3 and 4 and leaves the count at 5.
    for (; linkRequestsTaken < sent.size(); ++linkRequestsTaken)
        requests.push_back(sent[linkRequestsTaken]);
}

std::vector<Forwarded> RequestWorld::Run(const std::string& source)
{
    EXPECT_TRUE(host.Run(source)) << source;
    // What the script queued is collected before the steps; the steps then deliver it and return
    // what answers and callbacks produced.
    std::vector<Bytes> others = link.Pop();
    for (Bytes& envelope : link.Steps(kAnswerFrames))
        others.push_back(std::move(envelope));
    // Called after the steps, so requests that callbacks sent during them are recorded too.
    TakeLinkRequests();
    return Forward(others);
}

uint64_t RequestWorld::Ask(const std::string& source)
{
    EXPECT_TRUE(host.Run(source)) << source;
    uint64_t requestId = 0;
    int count = 0;
    // Popping the host directly keeps the request away from the link, so the back end never
    // answers it; envelopes that are not requests are dropped.
    for (Bytes& bytes : host.Pop())
    {
        EnvelopeReader reader(bytes);
        if (const auto* request = reader.As<Wire::RpcRequestEnvelope>())
        {
            requestId = request->request_id();
            ++count;
            requests.push_back(std::move(bytes));
        }
    }
    EXPECT_EQ(count, 1) << source;
    // With several requests the last one's id is kept, but only exactly one yields a nonzero
    // result.
    return count == 1 ? requestId : 0;
}

std::vector<Forwarded> RequestWorld::Answer(const Bytes& envelope)
{
    host.Push(envelope);
    host.Update();
    return host.PopForwarded();
}

std::vector<Forwarded> RequestWorld::TimeOut()
{
    // Moves the clock forward by exactly one time-out, then runs as many updates as the sweep
    // interval, collecting forwarded messages after each update.
    clockNow += RequestManager::RequestTimeoutSeconds * RequestManager::kTicksPerSecond;
    std::vector<Forwarded> forwarded;
    for (uint64_t i = 0; i < RequestManager::TimeoutSweepInterval; ++i)
    {
        host.Update();
        for (Forwarded& item : host.PopForwarded())
            forwarded.push_back(std::move(item));
    }
    return forwarded;
}

bool RequestWorld::Try(const std::string& source, std::vector<std::string>* errors)
{
    // Counting log lines first limits the error search to lines this run added; only lines that
    // begin with "error: " are taken.
    size_t before = ServerLog().size();
    bool ran = host.Run(source);
    if (errors != nullptr)
        for (size_t i = before; i < ServerLog().size(); ++i)
            if (ServerLog()[i].rfind("error: ", 0) == 0)
                errors->push_back(ServerLog()[i]);
    // What a failed script sent would be in the queue now.
    for (Bytes& bytes : host.Pop())
    {
        EnvelopeReader reader(bytes);
        if (reader.As<Wire::RpcRequestEnvelope>() != nullptr)
            requests.push_back(std::move(bytes));
    }
    return ran;
}

bool RequestWorld::Holds(const std::string& expression)
{
    // A false expression and a script error both make Run fail, so both give false.
    return host.Run("assert(" + expression + ")");
}

const Wire::RpcRequestEnvelope* RequestWorld::Request(size_t i) const
{
    if (i >= requests.size())
        return nullptr;
    return EnvelopeReader(requests[i]).As<Wire::RpcRequestEnvelope>();
}

std::vector<Forwarded> OfType(const std::vector<Forwarded>& forwarded, Wire::GameMessageType type)
{
    std::vector<Forwarded> found;
    for (const Forwarded& item : forwarded)
        if (item.Type() == type)
            found.push_back(item);
    return found;
}

} // namespace Quorvale::Test
