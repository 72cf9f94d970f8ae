// RemoteFunction: a named request/response channel between the world server and its
// clients. The receiving side runs the handler its script installed and the results
// travel back to the callback the caller gave; the game keeps the pending callbacks by
// request id.
#pragma once

#include "game/core/Object.h"

#include <lua.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Quorvale {

class Player;

class RemoteFunction : public Object
{
public:
    static const TypeName typeName;
    static void Register(lua_State* L);

    RemoteFunction(const std::shared_ptr<Object>& owner, const char* name, void* hostObject);
    ~RemoteFunction() override;

    void Dispose() override;

    static std::shared_ptr<RemoteFunction> Create(const std::shared_ptr<Object>& owner, const char* name,
                                                  void* hostObject);

    // Calls the handler with the nargs values on top of L; all its results stay on the
    // stack and their number is returned (0, arguments removed, without a handler or
    // when the call fails).
    int CallHandler(lua_State* L, int32_t functionRef, int nargs);
    int CallOnInvokeClient(lua_State* L, int nargs) { return CallHandler(L, onInvokeClient, nargs); }
    int CallOnInvokeServer(lua_State* L, int nargs) { return CallHandler(L, onInvokeServer, nargs); }
    void ReleaseHandlers();

    // One request with the count values from firstIndex; a trailing function is the
    // callback of the reply.
    void InvokeClient(lua_State* L, const Player& player, int firstIndex, int count);
    void InvokeServer(lua_State* L, int firstIndex, int count);

    const std::string& GetName() const { return name; }
    int32_t GetOnInvokeClient() const { return onInvokeClient; }
    int32_t GetOnInvokeServer() const { return onInvokeServer; }
    // Replace a handler reference, releasing the previous one.
    void SetOnInvokeClient(int32_t functionRef);
    void SetOnInvokeServer(int32_t functionRef);

private:
    std::string name;
    int32_t onInvokeClient = 0;
    int32_t onInvokeServer = 0;
};

std::shared_ptr<RemoteFunction> CheckRemoteFunction(lua_State* L, int index);

inline constexpr const char* kInvokeClientNeedsNetworkId = "RemoteFunction must be networked to call InvokeClient";
inline constexpr const char* kInvokeServerNeedsNetworkId = "RemoteFunction must be networked to call InvokeServer";

} // namespace Quorvale
