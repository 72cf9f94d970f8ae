// ServiceHost: what a back-end service sees of the world server it runs in. A service
// (a pair server/rpc/<Service>.{h,cpp}) never includes the server: it finds the host from
// a state with ServiceHost::Of, sends its requests and game messages through it, and
// keeps its per-world state in a Service object the host holds for it.
#pragma once

#include "game/core/Message.h"
#include "server/rpc/Request.h"

#include <lua.h>

#include <cstdint>
#include <memory>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

namespace Quorvale::Server::RPC {

// The base of a service's per-world object.
class Service
{
public:
    Service() = default;
    virtual ~Service() = default;
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;
};

// The service objects of one world, one per class, made on first use and destroyed with
// the world.
class ServiceRegistry
{
public:
    template <class S> S& Get()
    {
        static_assert(std::is_base_of_v<Service, S>, "a service object derives from Service");
        std::unique_ptr<Service>& slot = services[std::type_index(typeid(S))];
        if (!slot)
            slot = std::make_unique<S>();
        return static_cast<S&>(*slot);
    }

private:
    std::unordered_map<std::type_index, std::unique_ptr<Service>> services;
};

class ServiceHost
{
public:
    // The world server of L's game; raises "not supported on client" on a client and where
    // there is no game.
    static ServiceHost& Of(lua_State* L);
    // The same, null instead of raising.
    static ServiceHost* TryOf(lua_State* L);

    // Sends the request under an id taken from the game's counter, recording the callback
    // (a reference on L, 0: none) under it as a pending callback of the calling script.
    virtual void SendRequest(lua_State* L, int32_t callbackRef, std::unique_ptr<BaseRequest> request) = 0;
    // Sends the request under an id the caller took itself.
    virtual void SendRequestWithId(uint64_t requestId, std::unique_ptr<BaseRequest> request) = 0;
    // Queues a game message for one connected player.
    virtual void SendToPlayer(std::unique_ptr<Message> message, uint32_t playerId) = 0;
    virtual ServiceRegistry& Services() = 0;

    // The world's object of the service S, made on first use.
    template <class S> S& GetService() { return Services().Get<S>(); }

protected:
    ~ServiceHost() = default;
};

} // namespace Quorvale::Server::RPC
