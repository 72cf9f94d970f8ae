// A world server fed a bundle, one player joining and its game client beside it: the
// server's messages go into the client, the client's go back wrapped as the player's,
// the scene handshake is answered, an event goes each way, the player writes in a chat
// channel and whispers, and the player leaves.
//   world_host BUNDLE
// Prints the server's log, the client's and what the host does; exits 1 on an error.
#include <quorvale/quorvale.h>

#include "schema/ServerEnvelope_generated.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace Wire = fbs::realm;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint32_t kPlayerId = 1; // player ids start at 1: 0 names nobody
constexpr float kFrameTime = 1.0f / 30.0f;
constexpr int kTypeFrame = 30;
constexpr int kLeaveFrame = 45;
int errors = 0;

// The client script a scene runs: it stands for the server's behaviour whose network
// id it is given (the plaza's Relay), so the event it makes is that behaviour's event.
// It reads the game global the host declared for it.
constexpr const char* kClientScript = R"(
local relay = Event.new("Relay")
relay:Connect(function(kind, playerId) print("relay: " .. kind .. " from player " .. playerId) end)
function self:Start()
    print("relay: starts for player " .. game.localPlayer.id)
    relay:FireServer("wave")
end
function self:OnDestroy() print("relay: its scene goes") end
)";
// A client script's network id is its scene's base (the network_id of the SceneState)
// plus the place of the server's behaviour it stands for among the ids the scene's
// chunk takes, counted from 0. The engine knows the place from the scene it loaded; the
// Relay behaviour of the sample's plaza has place 3.
constexpr uint32_t kRelayPlace = 3;

// A server's log line carries its level as a prefix ("warning: ", "error: ").
void OnServerLog(const char* text)
{
    errors += std::strncmp(text, "error: ", 7) == 0;
    std::printf("[server] %s\n", text);
}

void OnClientLog(lua_State*, int32_t level, const char* message, const char*)
{
    errors += level >= 2;
    std::printf("[client] %s%s\n", level == 1 ? "warning: " : level >= 2 ? "error: " : "", message);
}

Bytes Finished(flatbuffers::FlatBufferBuilder& builder)
{
    return Bytes(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
}

// The host tells the server of a connection: the user table carries the player's user
// id and name (a join without one is still a player, with empty names).
Bytes PlayerJoined(uint32_t playerId, const char* userId, const char* name)
{
    flatbuffers::FlatBufferBuilder builder;
    auto user = Wire::CreateUserTable(builder, builder.CreateString(userId), builder.CreateString(name));
    auto joined = Wire::CreatePlayerJoinedEnvelope(builder, playerId, user);
    builder.Finish(Wire::CreateServerEnvelope(builder, Wire::ServerEnvelopeType::PlayerJoined, joined.Union()));
    return Finished(builder);
}

Bytes PlayerLeft(uint32_t playerId)
{
    flatbuffers::FlatBufferBuilder builder;
    auto left = Wire::CreatePlayerLeftEnvelope(builder, playerId);
    builder.Finish(Wire::CreateServerEnvelope(builder, Wire::ServerEnvelopeType::PlayerLeft, left.Union()));
    return Finished(builder);
}

// What a player's client sends goes to the server inside a ClientMessage naming the
// sender, always. Pushed bare, a GameMessage of kinds 1 to 12 reads as the envelope of the
// same number (a ServerEventFired as an AppearanceChanged, which strips a player of its
// outfit and pet), and one of a higher kind is ignored without a word.
Bytes FromPlayer(uint32_t senderId, const uint8_t* message, size_t size)
{
    flatbuffers::FlatBufferBuilder builder;
    builder.ForceVectorAlignment(size, 1, 8); // the server verifies the message in place
    auto bytes = Wire::CreateMessageBytes(builder, builder.CreateVector(message, size));
    auto wrapped = Wire::CreateClientMessage(builder, senderId, bytes);
    builder.Finish(Wire::CreateServerEnvelope(builder, Wire::ServerEnvelopeType::ClientMessage, wrapped.Union()));
    return Finished(builder);
}

void Push(QvGame* game, const Bytes& bytes)
{
    QvMessageBuffer buffer{int32_t(bytes.size()), bytes.data()};
    qv_Game_PushMessage(game, &buffer);
}

// The engine's side of one player: the client over a VM of its own, and the objects
// the host makes for it. Every host object outlives the handles the client holds of it.
struct Player
{
    QvGame* server = nullptr;
    lua_State* L = nullptr;
    QvGame* client = nullptr;
    std::vector<std::unique_ptr<int>> engineObjects; // stand-ins for the engine's objects
    std::vector<QvObjectRef*> handles;               // the host's, disposed as they go
    std::vector<QvObjectRef*> behaviours;
    std::vector<int32_t> scenes; // the numbers of the scenes made
    uint64_t lobbyChannel = 0;   // the id of the chat channel named Lobby, once known
    bool welcomed = false;       // whether the client has passed on its Welcome

    void* NewEngineObject()
    {
        engineObjects.push_back(std::make_unique<int>(0));
        return engineObjects.back().get();
    }
    QvObjectRef* MakeObject(const char* type, uint32_t networkId)
    {
        QvObjectRef* ref = qv_Game_CreateObject(L, qv_Lua_GetTypeCode(type), NewEngineObject(), networkId, 0);
        handles.push_back(ref);
        return ref;
    }
    void Message(const Wire::GameMessage& message);
    void MakeScene(const Wire::SceneState& state);
    void Type(uint64_t channelId, const char* text);
};

Player* player = nullptr;

// Every message the client builds for its server, and every incoming one it passes on.
void OnClientMessage(lua_State*, const QvMessageBuffer* message)
{
    flatbuffers::Verifier verifier(message->data, size_t(message->size));
    if (!Wire::VerifyGameMessageBuffer(verifier))
        return;
    const Wire::GameMessage* read = Wire::GetGameMessage(message->data);
    switch (read->message_type())
    {
    case Wire::GameMessageType::ServerEventFired:
    case Wire::GameMessageType::RemoteInvoke:
    case Wire::GameMessageType::RemoteResult:
    case Wire::GameMessageType::RequestOwnership:
    case Wire::GameMessageType::ClearOwnership:
    case Wire::GameMessageType::TimeSyncRequest:
        Push(player->server, FromPlayer(kPlayerId, message->data, size_t(message->size)));
        break;
    case Wire::GameMessageType::Welcome:
        player->welcomed = true;
        player->Message(*read);
        break;
    default:
        // An incoming one, for the engine's side. What comes before the Welcome was sent
        // to every client before this one joined (after a rejoin under the same id, the
        // old connection's PlayerLeft, naming this player): it is dropped.
        if (player->welcomed)
            player->Message(*read);
        break;
    }
}

bool IsNil(QvGame*, int64_t)
{
    return false; // this host destroys no engine object while the client runs
}

void Player::Message(const Wire::GameMessage& message)
{
    switch (message.message_type())
    {
    case Wire::GameMessageType::LoadScene:
    {
        // The engine loads the scene, then the host reports it: the client library does
        // not, and a player who never reports it never enters the scene.
        const Wire::Id96Table* id = message.message_as_LoadScene()->scene_id();
        std::printf("[host] loads scene %08x%08x%08x and reports it loaded\n", id->word0(), id->word1(), id->word2());
        flatbuffers::FlatBufferBuilder builder;
        auto sceneId = Wire::CreateId96Table(builder, id->word0(), id->word1(), id->word2());
        auto loaded = Wire::CreateSceneLoaded(builder, sceneId);
        builder.Finish(Wire::CreateGameMessage(builder, Wire::GameMessageType::SceneLoaded, loaded.Union()));
        Push(server, FromPlayer(kPlayerId, builder.GetBufferPointer(), builder.GetSize()));
        break;
    }
    case Wire::GameMessageType::PlayerEnteredScene:
        std::printf("[host] player %u is in scene %d\n", message.message_as_PlayerEnteredScene()->player_id(),
                    message.message_as_PlayerEnteredScene()->scene_number());
        break;
    case Wire::GameMessageType::SceneState:
        MakeScene(*message.message_as_SceneState());
        break;
    case Wire::GameMessageType::PrefabInstantiated:
        std::printf("[host] makes object %u\n", message.message_as_PrefabInstantiated()->network_id());
        MakeObject("GameObject", message.message_as_PrefabInstantiated()->network_id());
        break;
    case Wire::GameMessageType::CharacterChanged:
        if (uint32_t id = message.message_as_CharacterChanged()->network_id())
        {
            std::printf("[host] player %u's character is object %u\n",
                        message.message_as_CharacterChanged()->player_id(), id);
            MakeObject("Component", id);
        }
        break;
    case Wire::GameMessageType::ChatChannelCreated:
    {
        // A channel's id comes with its creation: those of the Welcome's snapshot, then
        // each one the world's scripts make later.
        const Wire::ChatChannel* channel = message.message_as_ChatChannelCreated();
        const char* name = channel->name() != nullptr ? channel->name()->c_str() : "";
        std::printf("[host] chat channel %s has id %llu\n", name, (unsigned long long)channel->id());
        if (std::strcmp(name, "Lobby") == 0)
            lobbyChannel = channel->id();
        break;
    }
    case Wire::GameMessageType::ChatMessage:
    {
        const Wire::ChatMessage* line = message.message_as_ChatMessage();
        std::printf("[host] player %u wrote in channel %llu: %s\n", line->sender_id(),
                    (unsigned long long)line->channel_id(), line->text() != nullptr ? line->text()->c_str() : "");
        break;
    }
    default:
        break;
    }
}

// A line the player types goes to the server as a ChatText, wrapped as the player's
// message. Its channel is a channel's id, or, for a whisper, the pair's id
// qv_Game_CreatePairedId(sender, receiver), either way round.
void Player::Type(uint64_t channelId, const char* text)
{
    flatbuffers::FlatBufferBuilder builder;
    auto typed = Wire::CreateChatText(builder, builder.CreateString(text), channelId);
    builder.Finish(Wire::CreateGameMessage(builder, Wire::GameMessageType::ChatText, typed.Union()));
    Push(server, FromPlayer(kPlayerId, builder.GetBufferPointer(), builder.GetSize()));
}

// A scene's state: the host makes the scene's object and runs the client scripts of the
// scene on it, each a behaviour (type code 0: the library's LuaBehaviour), then
// calls Awake and OnEnable as an engine does; the client starts them at its next update.
// The server sends a scene's state again each time the player enters it: the client
// replays it into the scripts that run already.
void Player::MakeScene(const Wire::SceneState& state)
{
    if (std::find(scenes.begin(), scenes.end(), state.scene_number()) != scenes.end())
        return;
    scenes.push_back(state.scene_number());
    std::printf("[host] makes scene %d\n", state.scene_number());
    QvObjectRef* root = MakeObject("GameObject", 0);
    QvObjectRef* behaviour = qv_GameClient_CreateBehaviour(L, 0, NewEngineObject(), state.network_id() + kRelayPlace,
                                                           state.scene_number(), true);
    behaviours.push_back(behaviour);
    QvByteCode* code = qv_Lua_Compile(kClientScript);
    qv_Lua_PushString(L, "_gameObject"); // globals of the script: (name, value) pairs
    qv_Game_PushObjectRef(L, root);
    qv_GameClient_RunBehaviour(L, behaviour, code, 1, 0);
    qv_Lua_FreeByteCode(code);
    for (int32_t method : {0, 1}) // Awake, OnEnable
        qv_GameClient_CallBehaviourSpecialMethod(L, behaviour, method, 0);
}

Bytes ReadFile(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

} // namespace

int main(int argc, char** argv)
{
    Bytes bundleBytes = argc == 2 ? ReadFile(argv[1]) : Bytes();
    if (bundleBytes.empty())
    {
        std::fprintf(stderr, "usage: world_host BUNDLE\n");
        return 2;
    }
    QvGameServerBundle bundle{int32_t(bundleBytes.size()), bundleBytes.data()};
    QvGameServerCallbacks serverCallbacks{nullptr, OnServerLog, nullptr};
    QvGame* server = qv_Game_CreateServer(&bundle, &serverCallbacks); // the bundle is copied
    if (server == nullptr)
        return 2; // the server logged why
    Push(server, PlayerJoined(kPlayerId, "user-1", "Player 1"));

    QvVMOptions options{OnClientLog, nullptr, 0};
    Player one;
    one.server = server;
    one.L = qv_Lua_CreateVM(&options);
    QvGameClientCallbacks clientCallbacks{OnClientMessage, nullptr, IsNil};
    one.client = qv_Game_CreateClient(one.L, &clientCallbacks); // owns the VM from now on
    if (one.client == nullptr)
        return 2;
    player = &one;
    // The engine's types first (the client extends them), then the client's overrides.
    QvTypeDescriptor engineTypes[6] = {};
    const char* names[5][2] = {{"Component", "Object"}, {"Transform", "Component"}, {"GameObject", "Object"},
                               {"Material", "Object"},  {"Animator", "Object"}};
    for (int i = 0; i < 5; ++i)
        engineTypes[i] = {names[i][0], 0, qv_Lua_GetTypeCode(names[i][1]), QvTypeFlagForeign};
    qv_Lua_RegisterTypes(one.L, engineTypes);
    qv_Game_RegisterOverrideTypes(one.client);
    // Scripts reach the client through the globals game and client, which the host
    // declares: the client's own object, a handle the host disposes with the rest.
    QvObjectRef* self = qv_Game_GetSelf(one.client, one.NewEngineObject());
    one.handles.push_back(self);
    for (const char* name : {"game", "client"})
    {
        qv_Lua_PushString(one.L, name);
        qv_Game_PushObjectRef(one.L, self);
    }
    qv_Lua_RegisterGlobals(one.L, 2);

    for (int frame = 1; frame <= kLeaveFrame + 1; ++frame)
    {
        if (frame == kLeaveFrame)
        {
            std::printf("[host] player %u leaves\n", kPlayerId);
            Push(server, PlayerLeft(kPlayerId));
        }
        // A server's update runs its fixed and late passes itself.
        qv_Game_Update(server, kFrameTime);
        // Each batch lives until the next call, so each is handled before the next is
        // asked for; the call that returns 0 releases the last.
        QvMessageBuffer batch[16];
        while (int32_t count = qv_Game_PopMessages(server, batch, 16))
            for (int32_t i = 0; i < count; ++i)
            {
                flatbuffers::Verifier verifier(batch[i].data, size_t(batch[i].size));
                if (!Wire::VerifyServerEnvelopeBuffer(verifier))
                    continue;
                // Messages for players come inside ForwardToPlayers (no ids: every player);
                // the back end's requests (RpcRequest) go unanswered here.
                const auto* forward = Wire::GetServerEnvelope(batch[i].data)->value_as_ForwardToPlayers();
                if (forward == nullptr || forward->message() == nullptr || forward->message()->bytes() == nullptr)
                    continue;
                const auto* ids = forward->player_ids();
                bool toPlayer = ids == nullptr || ids->size() == 0 ||
                                std::find(ids->begin(), ids->end(), kPlayerId) != ids->end();
                if (toPlayer && frame < kLeaveFrame)
                {
                    Bytes nested(forward->message()->bytes()->begin(), forward->message()->bytes()->end());
                    Push(one.client, nested);
                }
            }
        // A client's frame: the fixed step, the update, the late pass.
        qv_Game_SetTime(one.client, frame * double(kFrameTime));
        qv_Game_FixedUpdate(one.client, kFrameTime);
        qv_Game_Update(one.client, kFrameTime);
        qv_Game_LateUpdate(one.client);
        if (frame == kTypeFrame && one.lobbyChannel != 0)
        {
            one.Type(one.lobbyChannel, "hello");
            // A whisper to oneself reaches one's own client once.
            one.Type(qv_Game_CreatePairedId(kPlayerId, kPlayerId), "a note to myself");
        }
    }

    // The player has left: its scene goes (OnDisable, OnDestroy), the host disposes the
    // handles it holds, and destroying each game frees it (the client's with its VM).
    for (QvObjectRef* behaviour : one.behaviours)
        for (int32_t method : {6, 7}) // OnDisable, OnDestroy
            qv_GameClient_CallBehaviourSpecialMethod(one.L, behaviour, method, 0);
    for (QvObjectRef* behaviour : one.behaviours)
        qv_Game_DisposeObject(behaviour);
    for (QvObjectRef* handle : one.handles)
        qv_Game_DisposeObject(handle);
    qv_Game_Destroy(one.client);
    // The server's state as JSON text, the host's to free: the player is gone from it.
    if (QvCStringBuffer* state = qv_GameServer_Serialize(server))
    {
        std::printf("[host] the server's state: %s\n", state->data);
        qv_Buffer_Free(state);
    }
    qv_Game_Destroy(server);
    std::printf("%d errors\n", errors);
    return errors == 0 ? 0 : 1;
}
