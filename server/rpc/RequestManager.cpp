// RequestManager: sending, answer delivery and the time-out sweep.
#include "server/rpc/RequestManager.h"

#include "schema/EnvelopeBuilder.h"
#include "script/VM.h"
#include "server/rpc/RequestEnvelope.h"

#include <chrono>
#include <ratio>
#include <utility>
#include <vector>

namespace Quorvale::Server::RPC {

namespace {

// Reads the steady clock in 100 ns ticks (10,000,000 per second), truncated by the cast; only the
// difference between two readings is used.
int64_t SteadyTicks()
{
    using Ticks = std::chrono::duration<int64_t, std::ratio<1, RequestManager::kTicksPerSecond>>;
    return std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One clock shared by every manager in the process; SetClock swaps it, for example to drive
// time-outs by hand.
RequestManager::Clock currentClock = &SteadyTicks;

} // namespace

RequestManager::Clock RequestManager::SetClock(Clock clock)
{
    // A null argument restores SteadyTicks, so currentClock is never null when Send or
    // ExpireRequests call it.
    return std::exchange(currentClock, clock != nullptr ? clock : &SteadyTicks);
}

void RequestManager::Send(uint64_t requestId, std::unique_ptr<BaseRequest> request)
{
    if (!request)
        return;
    // The payload is serialized first and the envelope after it, as flatbuffers builds each child
    // table before its parent.
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    auto payload = request->Serialize(builder);
    auto envelope = CreateRpcRequestEnvelope(builder, requestId, request->type, payload);
    auto message = std::make_unique<Message>(MessageKindEnvelope, FinishEnvelopeBytes(builder, envelope));

    // Pending before the message leaves, so an answer delivered from inside the send
    // callback finds its request.
    pending.insert_or_assign(requestId, PendingRequest{std::move(request), currentClock()});
    // Without a send callback the message is dropped, but the request stays pending and fails at
    // the next sweep after its time-out.
    if (sendCallback)
        sendCallback(std::move(message));
}

void RequestManager::HandleResponse(lua_State* L, const Wire::RpcResponseEnvelope* envelope)
{
    if (!envelope)
        return;
    uint64_t requestId = envelope->request_id();
    auto found = pending.find(requestId);
    if (found == pending.end())
        return;
    // The request is moved out and its entry erased before the handler runs, so a handler that
    // sends under the same id cannot destroy the running request.
    std::unique_ptr<BaseRequest> request = std::move(found->second.request);
    pending.erase(found);
    RunHandler(L, requestId, *request, envelope, false);
}

void RequestManager::Update(lua_State* L)
{
    // Pre-increment, so the sweep runs on updates 10, 20, 30 and so on, never on the first.
    if (++updateCount % TimeoutSweepInterval == 0)
        ExpireRequests(L, RequestTimeoutSeconds);
}

void RequestManager::ExpireRequests(lua_State* L, int seconds)
{
    // Read once, so every entry in this pass is aged against the same instant.
    int64_t now = currentClock();
    // Whole seconds, truncated toward zero: a clock that went back gives an age below 1.
    auto isExpired = [&](const PendingRequest& entry) { return (now - entry.sentAt) / kTicksPerSecond >= seconds; };

    // Ids are gathered first because handlers may insert into or erase from pending, which could
    // invalidate a live iterator. Example with 5 seconds: an entry aged 49,999,999 ticks gives 4
    // and stays; one aged 50,000,000 gives 5 and fails.
    std::vector<uint64_t> expired;
    for (const auto& [requestId, entry] : pending)
    {
        if (isExpired(entry))
            expired.push_back(requestId);
    }
    for (uint64_t requestId : expired)
    {
        // An earlier handler may have answered this id, or sent a fresh request under it.
        auto found = pending.find(requestId);
        if (found == pending.end() || !isExpired(found->second))
            continue;
        std::unique_ptr<BaseRequest> request = std::move(found->second.request);
        pending.erase(found);
        RunHandler(L, requestId, *request, nullptr, true);
    }
}

void RequestManager::RunHandler(lua_State* L, uint64_t requestId, BaseRequest& request,
                                const Wire::RpcResponseEnvelope* envelope, bool failed)
{
    // Without a VM on L the handler is skipped, and the request is destroyed when the caller's
    // pointer goes out of scope.
    Lua::VM* vm = L != nullptr ? Lua::VM::TryFromState(L) : nullptr;
    if (vm == nullptr)
        return;
    vm->Protected(L, 0, 0, [&](lua_State* state) { request.HandleResponse(state, requestId, envelope, failed); });
}

} // namespace Quorvale::Server::RPC
