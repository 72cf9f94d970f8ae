// WorldEvent: sending world events, their answers, the listener and incoming events.
#include "server/rpc/WorldEvent.h"

#include "game/core/Game.h"
#include "game/core/Object.h"
#include "game/network/Event.h"
#include "game/streams/LuaJson.h"
#include "game/streams/LuaSerializer.h"
#include "script/Environment.h"
#include "script/VM.h"
#include "server/rpc/EnumTable.h"
#include "server/rpc/ServiceSupport.h"

#include <lualib.h>

#include <string_view>
#include <utility>

namespace Quorvale::Server::RPC {
namespace {

constexpr int32_t kWarningLevel = 1;

// The failure's code; its kind's default when the table or its code is absent (the
// accessor answers the schema's default, the same number, for an absent field).
template <class Failure> uint16_t CodeOf(const Failure* failure, uint16_t kindDefault)
{
    return failure != nullptr ? failure->code() : kindDefault;
}

// Every value of the targets table, in traversal order, as text; keys are ignored.
std::vector<std::string> CheckTargets(lua_State* L, int index)
{
    luaL_argcheck(L, lua_istable(L, index), index, kTableExpected);
    std::vector<std::string> targets;
    lua_checkstack(L, 2);
    lua_pushnil(L);
    while (lua_next(L, index) != 0)
    {
        int type = lua_type(L, -1);
        if (type != LUA_TSTRING && type != LUA_TNUMBER)
            luaL_argerror(L, index, kTargetNotText);
        size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length); // a number turns into its text in place
        targets.emplace_back(text, length);
        lua_pop(L, 1);
    }
    return targets;
}

} // namespace

uint16_t EmitWorldEventResponse::GetError() const
{
    if (table == nullptr)
        return kWorldEventTimeout;
    switch (table->error_type())
    {
    case Events::EmitWorldEventFailure::NONE:
        return 0;
    case Events::EmitWorldEventFailure::InternalError:
        return CodeOf(table->error_as_InternalError(), kInternalErrorCode);
    case Events::EmitWorldEventFailure::RequestThrottled:
        return CodeOf(table->error_as_RequestThrottled(), kRequestThrottledCode);
    case Events::EmitWorldEventFailure::InvalidEvent:
        return CodeOf(table->error_as_InvalidEvent(), kInvalidEventCode);
    case Events::EmitWorldEventFailure::InvalidPayload:
        return CodeOf(table->error_as_InvalidPayload(), kInvalidPayloadCode);
    default:
        return kInternalErrorCode; // a kind this library does not know
    }
}

EmitWorldEventRequest::EmitWorldEventRequest(Callback handler, std::string name, std::vector<uint8_t> bytes,
                                             std::vector<std::string> targetList, bool withTargets)
    : Request(std::move(handler))
    , eventName(std::move(name))
    , payload(std::move(bytes))
    , targets(std::move(targetList))
    , hasTargets(withTargets)
{
}

flatbuffers::Offset<void> EmitWorldEventRequest::Build(flatbuffers::FlatBufferBuilder& builder)
{
    auto nameOffset = builder.CreateString(eventName);
    auto payloadOffset = builder.CreateVector(payload);
    flatbuffers::Offset<Events::EmitWorldEventTargets> targetsOffset;
    if (hasTargets)
        targetsOffset = Events::CreateEmitWorldEventTargets(builder, builder.CreateVectorOfStrings(targets));
    return Events::CreateEmitWorldEventRequest(builder, nameOffset, payloadOffset, targetsOffset).Union();
}

WorldEvent::~WorldEvent()
{
    ReleaseListener();
}

void WorldEvent::RegisterErrors(lua_State* L)
{
    RegisterTwoWayEnum(L, kEmitWorldEventErrorEnum, kEmitWorldEventErrorNames);
}

int WorldEvent::SendWorldEvent(lua_State* L)
{
    ServiceHost::Of(L);
    size_t length = 0;
    const char* name = luaL_checklstring(L, 1, &length);
    if (lua_gettop(L) < 2)
        lua_settop(L, 2); // no payload: nil
    std::vector<uint8_t> payload;
    LuaSerializer::Serialize(payload, L, 2, 1);
    // The targets go whenever they are given, with or without a callback: leaving them
    // out would send the event to every world.
    bool hasTargets = !lua_isnoneornil(L, 4);
    std::vector<std::string> targets;
    if (hasTargets)
        targets = CheckTargets(L, 4);
    ScriptCallback callback = OptCallback(L, 3);
    SendRequest(L, callback,
                std::make_unique<EmitWorldEventRequest>(&HandleEmitWorldEventResponse, std::string(name, length),
                                                        std::move(payload), std::move(targets), hasTargets));
    return 0;
}

void WorldEvent::HandleEmitWorldEventResponse(lua_State* L, uint64_t requestId,
                                              std::unique_ptr<EmitWorldEventResponse> response)
{
    ResolveWithError(L, requestId, ErrorOf(response, kWorldEventTimeout), 1);
}

int WorldEvent::OnWorldEvent(lua_State* L)
{
    WorldEvent& service = ServiceHost::Of(L).GetService<WorldEvent>();
    // The old listener goes first, so a wrong argument leaves none.
    service.ReleaseListener();
    if (lua_isnil(L, 1))
        return 0;
    luaL_checktype(L, 1, LUA_TFUNCTION);
    // The owner first: a function no behaviour owns raises before it is referenced.
    std::shared_ptr<Behaviour> owner = GetFunctionOwnerBehaviourAt(L, 1);
    service.vm = &Lua::VM::FromState(L);
    service.listenerRef = Lua::Ref(L, 1);
    service.listenerOwner = std::move(owner);
    return 0;
}

void WorldEvent::ReleaseListener()
{
    if (listenerRef != 0 && vm != nullptr)
        vm->Unref(listenerRef);
    listenerRef = 0;
    listenerOwner.reset();
}

void WorldEvent::HandleWorldEventMessage(lua_State* L, const Wire::WorldEventEnvelope* envelope)
{
    if (envelope == nullptr || listenerRef == 0 || !listenerOwner || listenerOwner->GetType() == nullptr)
        return;
    std::shared_ptr<Lua::Environment> environment = listenerOwner->GetEnvironment();
    Lua::VM* running = Lua::VM::TryFromState(L);
    if (!environment || running == nullptr)
        return;
    if (envelope->name() == nullptr)
    {
        running->Log(L, kWarningLevel, "%s", kWorldEventWithoutName);
        return;
    }
    // Another world's payload is decoded under a protected call of its own: one that does
    // not decode is logged there, leaves the stack as it found it and calls nothing.
    int32_t listener = listenerRef;
    running->Protected(L, 0, 0, [&](lua_State* S) {
        lua_checkstack(S, 3);
        lua_pushlstring(S, envelope->name()->c_str(), envelope->name()->size());
        lua_pushboolean(S, envelope->flag());
        int count = 2;
        const flatbuffers::Vector<uint8_t>* payload = envelope->payload();
        if (envelope->payload_is_json())
        {
            std::string text = payload != nullptr ? std::string(payload->begin(), payload->end()) : std::string();
            count += LuaJson::Decode(S, text, false);
        }
        else if (payload != nullptr)
            count += LuaSerializer::Deserialize(S, payload->data(), payload->size());
        environment->CallRef(S, listener, count, 0);
    });
    running->TakeLastStatus();
}

} // namespace Quorvale::Server::RPC
