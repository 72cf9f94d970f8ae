// RequestManager: the back-end requests of one world server. It wraps each request into
// an RpcRequestEnvelope inside a host envelope, keeps it pending by id until the
// RpcResponseEnvelope with that id comes back, and fails it when no answer came in time.
//
// Handlers run Lua code, which may send new requests or deliver other answers while a
// handler runs: an entry leaves the table before its handler is called, and the expiry
// sweep collects the expired ids before it runs any handler, so nothing a handler does
// can disturb the walk or destroy the request whose handler is running.
#pragma once

#include "game/core/Message.h"
#include "schema/Wire.h"
#include "server/rpc/Request.h"

#include <lua.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

namespace Quorvale::Server::RPC {

struct PendingRequest
{
    std::unique_ptr<BaseRequest> request;
    int64_t sentAt; // clock ticks of 100 ns
};

class RequestManager
{
public:
    using SendCallback = std::function<void(std::unique_ptr<Message> message)>;
    // Ticks of 100 ns on a steady clock; only differences are used.
    using Clock = int64_t (*)();

    static constexpr int RequestTimeoutSeconds = 5;
    // The expiry runs on every tenth update, so a pass over the pending table is not paid
    // every frame; a request fails between 5 seconds and 5 seconds plus 10 updates late.
    static constexpr uint64_t TimeoutSweepInterval = 10;
    static constexpr int64_t kTicksPerSecond = 10'000'000;

    RequestManager() = default;
    // Pending requests are destroyed without their handlers.
    ~RequestManager() = default;
    RequestManager(const RequestManager&) = delete;
    RequestManager& operator=(const RequestManager&) = delete;

    // Hands the request on as a host envelope of type RpcRequest and keeps it pending under
    // requestId. A request already pending under that id is destroyed without its handler.
    void Send(uint64_t requestId, std::unique_ptr<BaseRequest> request);
    // Delivers one answer, from an envelope the caller read with a verifying reader. An id
    // that is not pending is dropped without any other effect.
    void HandleResponse(lua_State* L, const Wire::RpcResponseEnvelope* envelope);
    void SetSendCallback(SendCallback callback) { sendCallback = std::move(callback); }
    // One server update; every TimeoutSweepInterval-th runs the expiry.
    void Update(lua_State* L);
    // Fails every request pending for at least seconds whole seconds.
    void ExpireRequests(lua_State* L, int seconds);

    bool IsPending(uint64_t requestId) const { return pending.contains(requestId); }
    size_t PendingCount() const { return pending.size(); }

    // Replaces the clock of every manager (null restores the steady clock); returns the
    // previous one.
    static Clock SetClock(Clock clock);

private:
    // Runs the handler of a request already taken out of the table, under the VM's
    // protected call: a Luau error or C++ exception is logged there and goes no further.
    static void RunHandler(lua_State* L, uint64_t requestId, BaseRequest& request,
                           const Wire::RpcResponseEnvelope* envelope, bool failed);

    std::unordered_map<uint64_t, PendingRequest> pending;
    SendCallback sendCallback;
    uint64_t updateCount = 0;
};

} // namespace Quorvale::Server::RPC
