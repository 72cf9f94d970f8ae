// WorldEvent: named events between worlds through the back end. A world script sends one
// with server.SendWorldEvent(name, payload, callback, targets) and the back end answers
// with an error code; events the back end delivers (host envelope WorldEvent) go to the
// one listener set with server.OnWorldEvent. The error codes are the back end's own
// (429, 1300, ...); EmitWorldEventError names the kinds.
#pragma once

#include "schema/Wire.h"
#include "server/rpc/Request.h"
#include "server/rpc/Response.h"
#include "server/rpc/ServiceHost.h"
#include "server/rpc/WorldEventErrors.h"

#include <lua.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Quorvale {
class Object;
namespace Lua {
class VM;
} // namespace Lua
} // namespace Quorvale

namespace Quorvale::Server::RPC {

namespace Events = Wire::rpc::events;

class EmitWorldEventResponse : public BaseResponse<Events::EmitWorldEventResponse>
{
public:
    using BaseResponse::BaseResponse;
    // 0, or the failure's code (its kind's default when it carries none).
    uint16_t GetError() const override;
};

class EmitWorldEventRequest : public Request<Events::EmitWorldEventRequest, EmitWorldEventResponse>
{
public:
    EmitWorldEventRequest(Callback handler, std::string eventName, std::vector<uint8_t> payload,
                          std::vector<std::string> targets, bool hasTargets);

protected:
    flatbuffers::Offset<void> Build(flatbuffers::FlatBufferBuilder& builder) override;

private:
    std::string eventName;
    std::vector<uint8_t> payload;
    std::vector<std::string> targets;
    bool hasTargets;
};

class WorldEvent : public Service
{
public:
    ~WorldEvent() override;

    // The global EmitWorldEventError.
    static void RegisterErrors(lua_State* L);
    // The bodies of the GameServer methods of those names; their arguments start at 1.
    static int SendWorldEvent(lua_State* L);
    static int OnWorldEvent(lua_State* L);
    static void HandleEmitWorldEventResponse(lua_State* L, uint64_t requestId,
                                             std::unique_ptr<EmitWorldEventResponse> response);

    // Calls the listener with (name, flag, payload values...) in its owner's environment.
    // A payload that does not decode is logged and dropped, as is an event without a name.
    void HandleWorldEventMessage(lua_State* L, const Wire::WorldEventEnvelope* envelope);

    bool HasListener() const { return listenerRef != 0; }

private:
    void ReleaseListener();

    // The world's VM while a listener is set; it outlives the world's service objects.
    Lua::VM* vm = nullptr;
    int32_t listenerRef = 0;
    std::shared_ptr<Object> listenerOwner;
};

inline constexpr const char* kTargetNotText = "targets must be strings or numbers";
inline constexpr const char* kWorldEventWithoutName = "dropped a world event without a name";

} // namespace Quorvale::Server::RPC
