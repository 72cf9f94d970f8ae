// What the world server does with what the host pushes: the loading-time peek, the
// dispatch of every host envelope and of every game message a client may send, and the
// players and spectators the host reports. Each queued envelope runs under a protected
// call of its own (Game::HandleIncoming), so a handler that raises costs only its own
// envelope; every envelope and nested game message is verified before it is read.
#include "server/GameServer.h"

#include "game/core/Object.h"
#include "game/network/Event.h"
#include "game/network/Player.h"
#include "game/network/Receive.h"
#include "game/network/WorldInstanceInfo.h"
#include "schema/AppearanceRecords.h"
#include "schema/PlayerPackers.h"
#include "schema/WireBuilder.h"
#include "script/VM.h"
#include "server/chat/ServerChat.h"
#include "server/objects/GameObject.h"
#include "server/players/ServerPlayer.h"
#include "server/rpc/Moderation.h"
#include "server/rpc/Payments.h"
#include "server/rpc/WorldEvent.h"
#include "server/scenes/Scene.h"

#include <lualib.h>

#include <algorithm>

namespace Quorvale::Server {
namespace {

using EnvelopeType = Wire::ServerEnvelopeType;
using GameMessageType = Wire::GameMessageType;

std::string Text(const flatbuffers::String* text)
{
    return text != nullptr ? text->str() : std::string();
}

const UserRecord* RecordOf(const Player& player)
{
    return player.GetUser() ? &player.GetUser()->GetRecord() : nullptr;
}

std::vector<uint8_t> TimeSyncBytes(double serverTime, double clientTime)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    return FinishGameMessageBytes(builder, Wire::CreateTimeSync(builder, serverTime, clientTime));
}

std::vector<uint8_t> SpectatorCountBytes(uint32_t count)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    return FinishGameMessageBytes(builder, Wire::CreateSpectatorCount(builder, count));
}

// The scene of the player's character: a Character attached to a game object that is in
// a scene; empty in every other case.
std::shared_ptr<Scene> CharacterScene(const Player& player)
{
    static const TypeName characterType("Character");
    const std::shared_ptr<Object>& character = player.GetCharacter();
    if (!character || !Type::IsA(character->GetType(), characterType))
        return nullptr;
    GameObject* node = SceneNodeOf(*character);
    std::shared_ptr<Scene> scene = node != nullptr ? AsScene(node->GetScene()) : nullptr;
    return scene && scene->IsLoaded() ? scene : nullptr;
}

std::vector<uint8_t> WorldInfoBytes(const WorldInstanceInfo& info)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    auto table = PackWorldInfo(builder, info.GetData());
    return FinishGameMessageBytes(builder, Wire::CreateWorldInfo(builder, table));
}

} // namespace

void GameServer::PushMessage(const MessageBuffer& buffer)
{
    auto message = std::make_unique<Message>(MessageKindEnvelope, buffer);
    // While the world loads, the world-instance facts are applied at once, so that the
    // joins waiting in the queue meet them already in place.
    if (loading)
    {
        EnvelopeReader reader(message->bytes);
        if (reader.IsValid() && reader.DeclaredType() == EnvelopeType::WorldInstance)
        {
            HandleInit(reader.As<Wire::WorldInstanceEnvelope>());
            return;
        }
    }
    QueueIncomingMessage(std::move(message));
}

void GameServer::HandleMessage(Message* message)
{
    if (message == nullptr || message->kind != MessageKindEnvelope)
        return;
    EnvelopeReader reader(message->bytes);
    if (!reader.IsValid())
    {
        LogLine(1, kDroppedEnvelope);
        return;
    }
    // The world-instance facts count as received even when their table is missing.
    if (reader.DeclaredType() == EnvelopeType::WorldInstance)
    {
        HandleInit(reader.As<Wire::WorldInstanceEnvelope>());
        return;
    }
    lua_State* L = MainState();
    switch (reader.Type())
    {
    case EnvelopeType::PlayerJoined:
        HandlePlayerJoined(L, reader.As<Wire::PlayerJoinedEnvelope>());
        break;
    case EnvelopeType::PlayerLeft:
        HandlePlayerLeft(L, reader.As<Wire::PlayerLeftEnvelope>());
        break;
    case EnvelopeType::ClientMessage:
        UnwrapClientMessage(L, reader);
        break;
    case EnvelopeType::AppearanceChanged:
        HandleAppearanceChanged(reader.As<Wire::OutfitUpdateData>());
        break;
    case EnvelopeType::RpcResponse:
        if (const auto* response = reader.As<Wire::RpcResponseEnvelope>())
            requestManager.HandleResponse(L, response);
        break;
    case EnvelopeType::PlayerDataChanged:
        HandlePlayerDataChanged(reader.As<Wire::PlayerDataChangedEnvelope>());
        break;
    case EnvelopeType::WorldEvent:
        GetService<RPC::WorldEvent>().HandleWorldEventMessage(L, reader.As<Wire::WorldEventEnvelope>());
        break;
    case EnvelopeType::Payment:
        Payments::HandlePurchaseMessage(L, reader.As<Wire::PaymentEnvelope>());
        break;
    default:
        // The server's own kinds (3, 6, 11) coming back.
        break;
    }
}

void GameServer::UnwrapClientMessage(lua_State* L, const EnvelopeReader& envelope)
{
    const auto* client = envelope.As<Wire::ClientMessage>();
    if (client == nullptr)
        return;
    GameMessageReader message = envelope.Message(client->message());
    if (!message.IsValid())
    {
        if (client->message() != nullptr)
            LogLine(1, kDroppedClientMessage);
        return;
    }
    HandleClientMessage(L, message, client->sender_id());
}

// Only the kinds a client sends are taken; a client that sends what only the server may
// send (EventFired, ValueChanged, PlayerJoined and the like) is ignored.
void GameServer::HandleClientMessage(lua_State* L, const GameMessageReader& message, uint32_t senderId)
{
    switch (message.Type())
    {
    case GameMessageType::ServerEventFired:
        ReceiveServerEventFired(*this, message.As<Wire::ServerEventFired>(), senderId);
        break;
    case GameMessageType::RemoteInvoke:
        HandleRemoteInvoke(L, message, senderId);
        break;
    case GameMessageType::RemoteResult:
        // Accepted only from the player the call went to (checked by the game).
        HandleRemoteResult(L, senderId, message.As<Wire::RemoteResult>());
        break;
    case GameMessageType::RequestOwnership:
        HandleRequestOwnership(message.As<Wire::RequestOwnership>(), senderId);
        break;
    case GameMessageType::ClearOwnership:
        HandleClearOwnership(message.As<Wire::ClearOwnership>(), senderId);
        break;
    case GameMessageType::TimeSyncRequest:
        HandleTimeSyncRequest(message.As<Wire::TimeSyncRequest>(), senderId);
        break;
    case GameMessageType::SetSyncedState:
        HandleSetSyncedState(message.As<Wire::SetSyncedState>(), senderId);
        break;
    case GameMessageType::DebugRequest:
        AnswerDebugRequest(L, message, senderId);
        break;
    case GameMessageType::SceneLoaded:
        HandleSceneLoaded(L, message, senderId);
        break;
    case GameMessageType::ChatText:
        chat->HandleTextMessage(L, message.As<Wire::ChatText>(), senderId);
        break;
    case GameMessageType::SetChatVoiceState:
        chat->HandleVoiceStateReport(L, message.As<Wire::SetChatVoiceState>(), senderId);
        break;
    case GameMessageType::SetChatSpeaker:
        chat->HandleSetChannelSpeaker(L, message.As<Wire::SetChatSpeaker>(), senderId);
        break;
    case GameMessageType::ModerationCommand:
        Moderation::HandleModerationMessage(L, message.As<Wire::ModerationCommand>(), senderId);
        break;
    default:
        break;
    }
}

void GameServer::HandleRemoteInvoke(lua_State*, const GameMessageReader& message, uint32_t senderId)
{
    // A spectator or an unknown sender gets no answer, and runs nothing.
    if (!GetPlayer(senderId))
        return;
    std::unique_ptr<Message> result = ReceiveRemoteInvoke(*this, message.As<Wire::RemoteInvoke>(), senderId);
    if (result)
        SendToPlayer(std::move(result), senderId);
}

void GameServer::HandleRequestOwnership(const Wire::RequestOwnership* request, uint32_t senderId)
{
    std::shared_ptr<Object> object = GetRegistry()->FindObject(request->network_id());
    std::shared_ptr<Player> player = GetPlayer(senderId);
    if (!object || !player)
        return;
    bool granted = object->HasAuthority(senderId);
    if (granted)
    {
        object->SetOwnerId(senderId);
        SendOwnerChanged(request->network_id(), senderId);
    }
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    auto result = Wire::CreateOwnershipResult(builder, request->network_id(), granted, request->request_id());
    SendToPlayer(GameMessage(FinishGameMessageBytes(builder, result)), senderId);
}

void GameServer::HandleClearOwnership(const Wire::ClearOwnership* request, uint32_t senderId)
{
    std::shared_ptr<Object> object = GetRegistry()->FindObject(request->network_id());
    if (!object || senderId == 0 || object->GetOwnerId() != senderId)
        return;
    object->SetOwnerId(0);
    SendOwnerChanged(request->network_id(), 0);
}

void GameServer::HandleTimeSyncRequest(const Wire::TimeSyncRequest* request, uint32_t senderId)
{
    SendToPlayer(GameMessage(TimeSyncBytes(Time().time, request->client_time())), senderId);
}

// The reply goes to the asker only: a heap snapshot holds every string of the heap.
void GameServer::AnswerDebugRequest(lua_State*, const GameMessageReader& message, uint32_t senderId)
{
    std::shared_ptr<Player> player = GetPlayer(senderId);
    if (!player || !player->HasRolePermission(kDebugPermission))
        return;
    std::unique_ptr<Message> reply = ReceiveGameMessage(*this, message, senderId);
    if (reply)
        SendToPlayer(std::move(reply), senderId);
}

// The state is stored and goes to the clients of the scene the player's character is in;
// a player without a character in a scene tells nobody.
void GameServer::HandleSetSyncedState(const Wire::SetSyncedState* request, uint32_t senderId)
{
    std::shared_ptr<Player> player = GetPlayer(senderId);
    if (!player || player->GetSyncedState() == request->state())
        return;
    player->SetSyncedState(request->state());
    std::shared_ptr<Scene> scene = CharacterScene(*player);
    std::vector<uint32_t> ids = scene ? scene->GetPlayerIds(0) : std::vector<uint32_t>{};
    if (ids.empty())
        return;
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    auto changed = Wire::CreateSyncedStateChanged(builder, senderId, player->GetSyncedState());
    SendToPlayers(GameMessage(FinishGameMessageBytes(builder, changed)), ids);
}

void GameServer::HandlePlayerJoined(lua_State* L, const Wire::PlayerJoinedEnvelope* joined)
{
    if (joined == nullptr)
        return;
    uint32_t id = joined->player_id();
    // Id 0 stands for nobody in the server's own lists (an object's owner, a scene's
    // members): a connection under it could be neither addressed nor told apart.
    if (id == 0)
    {
        LogLine(1, kJoinWithoutId);
        return;
    }
    std::shared_ptr<ServerPlayer> player;
    if (joined->is_spectator())
    {
        // A spectator id that joins twice is listed twice; its leave removes both.
        spectatorIds.push_back(id);
        const Wire::UserTable* user = joined->user();
        spectators[id] = {user ? Text(user->id()) : "", user ? Text(user->name()) : "", true};
    }
    else
    {
        // A second join under a connected player's id would announce a player the game
        // never holds.
        if (GetPlayer(id))
        {
            LogLine(1, kDuplicateJoin);
            return;
        }
        player = std::make_shared<ServerPlayer>(self->GetEnvironment(), id, joined->user(), joined->roles(),
                                                joined->data_flag(), joined->user_id_list_a(),
                                                joined->user_id_list_b());
        player->ApplyJoinData(joined);
        AddPlayer(L, player);
        SendPlayerJoinedToOthers(joined, player);
    }
    // A second join under a connected id (a spectator's) is the same connection.
    if (!connections.contains(id))
        connections.emplace(id, ++lastGeneration);
    SendWelcome(id, player);
    // A world without a world scene has no state to give.
    if (std::shared_ptr<Scene> world = worldScene)
        world->SendState(L, id);
    lua_checkstack(L, 1);
    if (player)
    {
        player->Push(L, false);
        playerConnected->Invoke(L, 1, -1);
        return;
    }
    // A spectator is shown the spectator scene once there is one.
    std::shared_ptr<Scene> scene = spectatorScene;
    if (!scene || !scene->IsLoaded())
        return;
    lua_pushinteger(L, lua_Integer(id));
    spectatorConnected->Invoke(L, 1, -1);
    SendLoadScene(id, scene);
}

void GameServer::SendPlayerJoinedToOthers(const Wire::PlayerJoinedEnvelope* joined,
                                          const std::shared_ptr<ServerPlayer>& joiner)
{
    const UserRecord* user = RecordOf(*joiner);
    for (const std::shared_ptr<Player>& other : GetPlayers())
    {
        if (other == joiner)
            continue;
        bool listedA = joiner->FirstListContains(*other);
        bool listedB = joiner->SecondListContains(*other);
        SendToPlayer(GameMessage(BuildPlayerJoinedMessage(joined->player_id(), user, joiner->GetRoles(),
                                                          joined->data_flag(), listedA, listedB)),
                     other->GetId());
    }
    for (uint32_t spectatorId : spectatorIds)
    {
        SendToPlayer(GameMessage(BuildPlayerJoinedMessage(joined->player_id(), user, joiner->GetRoles(),
                                                          joined->data_flag(), false, false)),
                     spectatorId);
    }
}

// The start-up package: the newcomer itself, the clock, the spectator count, the world
// facts, every other player and the chat's channels and voices, in one message.
void GameServer::SendWelcome(uint32_t id, const std::shared_ptr<ServerPlayer>& player)
{
    flatbuffers::FlatBufferBuilder outer(kBuilderInitialSize);
    std::vector<flatbuffers::Offset<Wire::MessageBytes>> messages;
    if (player)
    {
        BuildPlayerJoinedBytes(id, RecordOf(*player), player->GetRoles(), player->GetDataFlag(), false, false, outer,
                               messages);
    }
    messages.push_back(CreateMessageBytes(outer, TimeSyncBytes(Time().time, 0)));
    messages.push_back(CreateMessageBytes(outer, SpectatorCountBytes(uint32_t(spectatorIds.size()))));
    messages.push_back(CreateMessageBytes(outer, WorldInfoBytes(*info)));
    for (const std::shared_ptr<Player>& other : GetPlayers())
    {
        if (other == player)
            continue;
        bool listedA = player && player->FirstListContains(*other);
        bool listedB = player && player->SecondListContains(*other);
        BuildPlayerJoinedBytes(other->GetId(), RecordOf(*other), other->GetRoles(), other->GetDataFlag(), listedA,
                               listedB, outer, messages);
    }
    chat->SendState(outer, messages, id);
    auto list = outer.CreateVector(messages);
    auto welcome = Wire::CreateWelcome(outer, id, list, player ? 0 : 1);
    SendToPlayer(GameMessage(FinishGameMessageBytes(outer, welcome)), id);
}

void GameServer::HandlePlayerLeft(lua_State* L, const Wire::PlayerLeftEnvelope* left)
{
    if (left == nullptr)
        return;
    uint32_t id = left->player_id();
    lua_checkstack(L, 1);
    // From here on nothing reaches the connection: what was queued for it, or is sent
    // while it leaves, goes to nobody, also once its id is given to another connection.
    connections.erase(id);
    if (std::shared_ptr<Player> player = GetPlayer(id))
    {
        // The scene first: what leaves with the player there (its character's seat) may
        // still run scripts that reach the chat.
        auto serverPlayer = std::dynamic_pointer_cast<ServerPlayer>(player);
        if (std::shared_ptr<Scene> scene = serverPlayer ? serverPlayer->scene.lock() : nullptr)
            scene->RemovePlayer(L, serverPlayer);
        // A character given before the player entered any scene goes with the player as
        // one in a scene does: nothing of a departed player stays in the world.
        if (serverPlayer && serverPlayer->GetCharacter())
            serverPlayer->SetCharacter(L, nullptr, false);
        chat->HandlePlayerLeft(L, player);
        player->Push(L, false);
        playerDisconnected->Invoke(L, 1, -1);
        // After the last script that sees the player connected, before its clients forget
        // it: no owner they are told of names a player they do not know.
        ReleaseOwnership(id);
        SendPlayerLeft(*player);
        RemovePlayer(L, player);
        return;
    }
    // A spectator, or an id no connection has: the event fires either way.
    if (std::shared_ptr<Scene> scene = spectatorScene; scene && scene->IsLoaded())
        scene->RemoveSpectator(L, id);
    lua_pushinteger(L, lua_Integer(id));
    spectatorDisconnected->Invoke(L, 1, -1);
    std::erase(spectatorIds, id);
    spectators.erase(id);
}

void GameServer::SendPlayerLeft(const Player& player)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    SendToAll(GameMessage(FinishGameMessageBytes(builder, Wire::CreatePlayerLeft(builder, player.GetId()))));
}

// The clothing and pet go to every client as the host sent them; then the player takes
// its new pet and outfit objects and its user the new appearance.
void GameServer::HandleAppearanceChanged(const Wire::OutfitUpdateData* update)
{
    if (update == nullptr)
        return;
    std::shared_ptr<Player> player = GetPlayer(update->player_id());
    if (!player)
        return;
    std::unique_ptr<OutfitUpdateData> data = OutfitUpdateData::UnPack(update);
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    static const ClothingList noClothing;
    auto outfit = PackClothingList(builder, data->outfit ? *data->outfit : noClothing);
    flatbuffers::Offset<Wire::PetDataTable> pet = data->pet ? PackPetData(builder, *data->pet) : 0;
    auto changed = Wire::CreateAppearanceChanged(builder, player->GetId(), outfit, pet);
    SendToAll(GameMessage(FinishGameMessageBytes(builder, changed)));
    if (auto* serverPlayer = dynamic_cast<ServerPlayer*>(player.get()))
        serverPlayer->ApplyOutfitUpdate(update);
}

void GameServer::HandlePlayerDataChanged(const Wire::PlayerDataChangedEnvelope* changed)
{
    if (changed == nullptr)
        return;
    std::shared_ptr<Player> player = GetPlayer(changed->player_id());
    if (!player)
        return;
    player->SetRoles(changed->roles(), changed->data_flag());
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    auto roles = PackPlayerRoles(builder, player->GetRoles());
    auto message = Wire::CreatePlayerDataChanged(builder, changed->player_id(), roles, changed->data_flag());
    SendToAll(GameMessage(FinishGameMessageBytes(builder, message)));
}

void GameServer::HandleInit(const Wire::WorldInstanceEnvelope* envelope)
{
    info->Apply(envelope);
    SendToAll(GameMessage(WorldInfoBytes(*info)));
}

void GameServer::ReportSpectatorCount(double now)
{
    uint32_t count = uint32_t(spectatorIds.size());
    if (now - lastSpectatorReportTime < kSpectatorReportInterval || count == lastSpectatorCount)
        return;
    lastSpectatorReportTime = Time().time;
    lastSpectatorCount = count;
    // Nobody connected: an empty list would address everybody, and there is nobody.
    std::vector<uint32_t> ids = GetPlayerIds(0);
    if (!ids.empty())
        SendToPlayers(GameMessage(SpectatorCountBytes(count)), ids);
}

} // namespace Quorvale::Server
