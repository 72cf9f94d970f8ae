// What the client does with each game message its server sends, and in what order the
// host sees it. Every message is verified before it is read, nested ones (the entries of
// a Welcome or a SceneState) each on its own, no deeper than kMaxMessageNesting and within
// the top-level message's NestedMessageBudget. Each message runs under a protected call
// of its own (Game::HandleIncoming for a queued one, HandleNested for an entry): one that
// raises is logged and dropped, and the next follows. A message is dispatched on its type
// byte, an absent member table reading as the schema's defaults. A message that names an
// event, value, remote function, object or player this client does not know skips its
// native work and still reaches the host.
#include "client/GameClient.h"

#include "client/ClientPlayer.h"
#include "game/core/Object.h"
#include "game/network/Event.h"
#include "game/network/Player.h"
#include "game/network/Receive.h"
#include "game/network/SideSetup.h"
#include "game/network/WorldInstanceInfo.h"
#include "schema/GameMessageReader.h"
#include "script/Environment.h"
#include "script/VM.h"

namespace Quorvale::Client {

using GameMessageType = Wire::GameMessageType;

void GameClient::HandleMessage(Message* message)
{
    if (message == nullptr || message->kind != MessageKindGame)
        return;
    GameMessageReader reader(message->bytes);
    if (!reader.IsValid())
    {
        GetVM()->LogError(MainState(), kDroppedServerMessage);
        return;
    }
    NestedMessageBudget budget(reader.Buffer().Size());
    Dispatch(reader, budget);
    if (budget.IsSpent())
        GetVM()->LogError(MainState(), kNestedBudgetSpent);
}

void GameClient::HandleNested(const GameMessageReader& outer, const Wire::MessageBytes* entry,
                              NestedMessageBudget& budget)
{
    size_t size = entry != nullptr && entry->bytes() != nullptr ? entry->bytes()->size() : 0;
    // Charged before it is verified: verifying is work in proportion to the bytes too.
    if (!budget.Charge(outer.Depth() + 1, size))
        return;
    GameMessageReader nested = outer.Nested(entry);
    if (!nested.IsValid())
    {
        GetVM()->LogError(MainState(), kDroppedServerMessage);
        return;
    }
    GetVM()->Protected(MainState(), 0, 0, [&](lua_State*) { Dispatch(nested, budget); });
    GetVM()->TakeLastStatus();
}

void GameClient::PassToHost(const GameMessageReader& message)
{
    MessageBuffer buffer{};
    buffer.size = int32_t(message.Buffer().Size());
    buffer.data = message.Buffer().Data();
    messageCallback(MainState(), &buffer);
}

// For most kinds the client's own state changes and its listeners run before the host
// sees the message; a SceneState and a CharacterChanged go to the host first, since the
// host makes the engine objects their work refers to. A Welcome, a remote call or result
// and a debug request never reach the host as they stand (a Welcome does from inside its
// handling, a debug answer in the next update).
void GameClient::Dispatch(const GameMessageReader& message, NestedMessageBudget& budget)
{
    lua_State* L = MainState();
    switch (message.DeclaredType())
    {
    case GameMessageType::PlayerJoined:
        HandlePlayerJoined(message.AsOrDefault<Wire::PlayerJoined>());
        break;
    case GameMessageType::EventFired:
        // The server always writes the arguments; a message without them is skipped.
        if (const auto* fired = message.AsOrDefault<Wire::EventFired>(); fired->args() != nullptr)
            ReceiveEventFired(*this, fired, 0);
        break;
    case GameMessageType::PlayerLeft:
        HandlePlayerLeft(message.AsOrDefault<Wire::PlayerLeft>()->player_id());
        break;
    case GameMessageType::ValueChanged:
        ReceiveGameMessage(*this, message, 0);
        break;
    case GameMessageType::Welcome:
        HandleWelcome(message, message.AsOrDefault<Wire::Welcome>(), budget);
        return;
    case GameMessageType::RemoteInvoke:
        // Absent arguments are no arguments: peers leave an empty list out.
        if (std::unique_ptr<Message> answer = ReceiveRemoteInvoke(*this, message.AsOrDefault<Wire::RemoteInvoke>(), 0))
            SendToHost(L, *answer);
        return;
    case GameMessageType::RemoteResult:
        HandleRemoteResult(L, 0, message.AsOrDefault<Wire::RemoteResult>());
        return;
    case GameMessageType::OwnershipResult: {
        const auto* result = message.AsOrDefault<Wire::OwnershipResult>();
        HandleOwnershipResult(result->request_id(), result->granted());
        break;
    }
    case GameMessageType::OwnerChanged: {
        const auto* changed = message.AsOrDefault<Wire::OwnerChanged>();
        HandleOwnerChanged(changed->network_id(), changed->owner_id());
        break;
    }
    case GameMessageType::TimeSync: {
        const auto* sync = message.AsOrDefault<Wire::TimeSync>();
        Time().AddSample(sync->server_time(), sync->client_time());
        break;
    }
    case GameMessageType::DebugRequest:
        // Answered through the incoming queue, so the answer reaches the host next update.
        if (std::unique_ptr<Message> answer = ReceiveDebugRequest(*this, message.AsOrDefault<Wire::DebugRequest>()))
            QueueIncomingMessage(std::move(answer));
        return;
    case GameMessageType::WorldInfo:
        if (info)
            info->Apply(message.AsOrDefault<Wire::WorldInfo>());
        break;
    case GameMessageType::SceneState:
        PassToHost(message);
        HandleSceneState(message, message.AsOrDefault<Wire::SceneState>(), budget);
        return;
    case GameMessageType::CharacterChanged: {
        PassToHost(message);
        const auto* changed = message.AsOrDefault<Wire::CharacterChanged>();
        HandleCharacterChanged(changed->player_id(), changed->network_id());
        return;
    }
    default:
        break;
    }
    PassToHost(message);
}

void GameClient::Announce(Event& event, const std::shared_ptr<Player>& player)
{
    FireForEachPlayer(MainState(), event, {player}, -1);
}

void GameClient::HandlePlayerJoined(const Wire::PlayerJoined* joined)
{
    std::shared_ptr<Player> player = GetPlayer(joined->player_id());
    if (!player)
    {
        player = ClientPlayer::FromJoin(GetVM()->RootEnvironment(), *joined, false);
        AddPlayer(MainState(), player);
    }
    // A player known already is announced again, as the same object.
    Announce(*playerConnected, player);
}

void GameClient::HandlePlayerLeft(uint32_t playerId)
{
    std::shared_ptr<Player> player = GetPlayer(playerId);
    if (!player)
        return;
    Announce(*playerDisconnected, player);
    RemovePlayer(MainState(), player);
}

// The local player exists before the host sees the Welcome, so the host finds it while it
// handles the message; the entries are replayed after it, the local player's own
// PlayerJoined (entry 0) announcing it, and then the first time-sync request goes out.
// Only entry 0 joining the Welcome's own player id makes the local player, and a client
// has one: a Welcome after it is ignored.
void GameClient::HandleWelcome(const GameMessageReader& message, const Wire::Welcome* welcome,
                               NestedMessageBudget& budget)
{
    if (localPlayer)
    {
        GetVM()->LogError(MainState(), kWelcomeAfterLocalPlayer);
        return;
    }
    localPlayerId = welcome->player_id();
    const auto* entries = welcome->messages();
    if (welcome->is_spectator() == 0)
    {
        GameMessageReader first = entries != nullptr && entries->size() > 0 ? message.Nested(entries->Get(0))
                                                                             : GameMessageReader{};
        const auto* joined = first.As<Wire::PlayerJoined>();
        if (joined != nullptr && joined->player_id() == localPlayerId)
        {
            localPlayer = ClientPlayer::FromJoin(GetVM()->RootEnvironment(), *joined, true);
            AddPlayer(MainState(), localPlayer);
        }
        else
        {
            GetVM()->LogError(MainState(), kWelcomeWithoutLocalPlayer);
        }
    }
    PassToHost(message);
    if (entries != nullptr)
        for (const Wire::MessageBytes* entry : *entries)
            HandleNested(message, entry, budget);
    SendTimeSyncRequest();
}

// After the host has made the scene's objects: the scene's scripts meet every player
// present, then the scene's state is replayed. The server always writes the list; a
// state without one does nothing more.
void GameClient::HandleSceneState(const GameMessageReader& message, const Wire::SceneState* state,
                                  NestedMessageBudget& budget)
{
    const auto* entries = state->messages();
    if (entries == nullptr)
        return;
    FireForEachPlayer(MainState(), *playerConnected, GetPlayers(), state->scene_number());
    for (const Wire::MessageBytes* entry : *entries)
        HandleNested(message, entry, budget);
}

// Only an ownership request's callback is taken: the one counter serves remote calls and
// ownership requests alike, and each answer takes only an entry of its own kind.
void GameClient::HandleOwnershipResult(uint32_t requestId, bool granted)
{
    if (!Pending().Has(requestId, PendingKind::Ownership))
        return;
    lua_State* L = MainState();
    std::shared_ptr<Object> owner = Pending().Take(L, requestId);
    std::shared_ptr<Lua::Environment> environment = owner ? owner->GetEnvironment() : nullptr;
    if (environment && lua_isfunction(L, -1))
    {
        int32_t functionRef = Lua::Ref(L, -1);
        lua_checkstack(L, 2);
        owner->Push(L, false);
        lua_pushboolean(L, granted);
        environment->CallRef(L, functionRef, 2, 0);
        GetVM()->Unref(functionRef);
    }
    lua_pop(L, 1);
}

void GameClient::HandleOwnerChanged(uint32_t networkId, uint32_t ownerId)
{
    if (std::shared_ptr<Object> object = GetRegistry()->FindObject(networkId))
        object->SetOwnerId(ownerId);
}

void GameClient::HandleCharacterChanged(uint32_t playerId, uint32_t networkId)
{
    std::shared_ptr<Player> player = GetPlayer(playerId);
    if (player)
        player->SetCharacter(MainState(), GetRegistry()->FindObject(networkId), true);
}

} // namespace Quorvale::Client
