// The receive layer: decoding a message's arguments, the call it asks for, and the reply.
#include "game/network/Receive.h"

#include "game/core/Game.h"
#include "game/core/Object.h"
#include "game/network/Event.h"
#include "game/network/Player.h"
#include "game/network/RemoteFunction.h"
#include "game/network/Value.h"
#include "game/streams/LuaSerializer.h"
#include "schema/GameMessageReader.h"
#include "schema/Wire.h"
#include "schema/WireBuilder.h"
#include "script/VM.h"

#include <lua.h>

#include <vector>

namespace Quorvale {

namespace {

// Runs body(L) on the game's main state under a protected call of its own. A failure
// has been logged there and ends here, so no script the caller runs later is unwound
// by it. False when the body failed or the game has no VM.
template <class Body> bool RunReceived(Game& game, Body&& body)
{
    Lua::VM* vm = game.GetVM();
    if (vm == nullptr)
        return false;
    if (vm->Protected(vm->State(), 0, 0, body) == LUA_OK)
        return true;
    vm->TakeLastStatus();
    return false;
}

int DecodeArgs(lua_State* L, const flatbuffers::Vector<uint8_t>* bytes)
{
    return bytes != nullptr ? LuaSerializer::Deserialize(L, bytes->data(), bytes->size()) : 0;
}

template <class T> std::shared_ptr<T> FindNetworked(Game& game, uint32_t networkId)
{
    return game.GetRegistry() ? game.GetRegistry()->FindTyped<T>(networkId) : nullptr;
}

std::unique_ptr<Message> BuildRemoteResult(uint32_t requestId, uint32_t networkId, const std::vector<uint8_t>& results)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    flatbuffers::Offset<flatbuffers::Vector<uint8_t>> resultsOffset;
    if (!results.empty())
        resultsOffset = builder.CreateVector(results);
    auto member = Wire::CreateRemoteResult(builder, requestId, networkId, resultsOffset);
    return GameMessage(FinishGameMessageBytes(builder, member));
}

void ReceiveValueUpdate(Game& game, const Wire::ValueUpdate* update)
{
    RunReceived(game, [&](lua_State* L) {
        if (std::shared_ptr<Value> value = FindNetworked<Value>(game, update->network_id()))
            value->Apply(L, update);
    });
}

} // namespace

bool NestedMessageBudget::Charge(int depth, size_t size)
{
    // No reader opens a message nested deeper than that: it is refused as such, for free.
    if (depth < 1 || depth > kMaxMessageNesting)
        return !spent;
    if (spent || size > limit - used[size_t(depth)])
    {
        spent = true;
        return false;
    }
    used[size_t(depth)] += size;
    return true;
}

// A kind the game does not know (an absent request reads as kind 0) is answered too,
// without a reply table, so that a debugger gets one answer per request.
std::unique_ptr<Message> ReceiveDebugRequest(Game& game, const Wire::DebugRequest* request)
{
    std::unique_ptr<Message> reply;
    RunReceived(game, [&](lua_State* L) {
        flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
        flatbuffers::Offset<void> table = game.HandleDebugRequest(L, request, builder);
        reply = GameMessage(FinishBytes(
            builder, CreateUnionTable(builder, uint8_t(Wire::GameMessageType::DebugResponse), table)));
    });
    return reply;
}

void ReceiveEventFired(Game& game, const Wire::EventFired* fired, uint32_t)
{
    if (fired == nullptr)
        return;
    RunReceived(game, [&](lua_State* L) {
        if (std::shared_ptr<Event> event = FindNetworked<Event>(game, fired->network_id()))
            event->Invoke(L, DecodeArgs(L, fired->args()), -1);
    });
}

void ReceiveServerEventFired(Game& game, const Wire::ServerEventFired* fired, uint32_t senderId)
{
    if (fired == nullptr)
        return;
    RunReceived(game, [&](lua_State* L) {
        std::shared_ptr<Event> event = FindNetworked<Event>(game, fired->network_id());
        if (!event)
            return;
        PushObjectOrNil(L, game.GetPlayer(senderId));
        event->Invoke(L, DecodeArgs(L, fired->args()) + 1, -1);
    });
}

std::unique_ptr<Message> ReceiveRemoteInvoke(Game& game, const Wire::RemoteInvoke* invoke, uint32_t senderId)
{
    if (invoke == nullptr)
        return nullptr;
    std::unique_ptr<Message> reply;
    RunReceived(game, [&](lua_State* L) {
        std::shared_ptr<RemoteFunction> function = FindNetworked<RemoteFunction>(game, invoke->network_id());
        if (!function)
            return;
        bool server = game.IsServer();
        int top = lua_gettop(L);
        if (server)
            PushObjectOrNil(L, game.GetPlayer(senderId));
        DecodeArgs(L, invoke->args());
        int nargs = lua_gettop(L) - top;
        int count = server ? function->CallOnInvokeServer(L, nargs) : function->CallOnInvokeClient(L, nargs);
        std::vector<uint8_t> results;
        LuaSerializer::Serialize(results, L, top + 1, count);
        lua_settop(L, top);
        reply = BuildRemoteResult(invoke->request_id(), invoke->network_id(), results);
    });
    return reply;
}

std::unique_ptr<Message> ReceiveGameMessage(Game& game, const GameMessageReader& reader, uint32_t senderId)
{
    if (const auto* fired = reader.As<Wire::EventFired>())
        ReceiveEventFired(game, fired, senderId);
    else if (const auto* serverFired = reader.As<Wire::ServerEventFired>())
        ReceiveServerEventFired(game, serverFired, senderId);
    else if (const auto* invoke = reader.As<Wire::RemoteInvoke>())
        return ReceiveRemoteInvoke(game, invoke, senderId);
    else if (const auto* result = reader.As<Wire::RemoteResult>())
        game.HandleRemoteResult(game.MainState(), senderId, result);
    else if (const auto* update = reader.As<Wire::ValueUpdate>())
        ReceiveValueUpdate(game, update);
    else if (const auto* request = reader.As<Wire::DebugRequest>())
        return ReceiveDebugRequest(game, request);
    return nullptr;
}

} // namespace Quorvale
