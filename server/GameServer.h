// GameServer: the game of one running world. The host creates it from a world bundle
// (qv_Game_CreateServer), pushes host envelopes into it, ticks it and collects its
// envelopes; it is the authority every client of the world instance talks to through
// the host.
//
// Construction opens the bundle over the server's own copy of the bytes, sets up
// scripting (the VM, the script types, the bundle's type declarations, the server's own
// object and globals), loads the scriptable-object assets and makes the prefabs. The
// world scene loads on the first update; until then every envelope but the
// world-instance facts waits in the incoming queue. Scripts load further scenes and move
// players between them; a client enters a scene when it reports the scene loaded.
#pragma once

#include "game/core/Game.h"
#include "game/core/ServerSide.h"
#include "game/streams/MemoryStream.h"
#include "quorvale/server.h"
#include "schema/EnvelopeReader.h"
#include "server/bundle/Bundle.h"
#include "server/chat/ChatHost.h"
#include "server/objects/ObjectHost.h"
#include "server/rpc/Request.h"
#include "server/rpc/RequestManager.h"
#include "server/rpc/ServiceHost.h"

#include "schema/Id96.h"

#include <lua.h>

#include <map>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Quorvale {
class Event;
struct CStringBuffer;
} // namespace Quorvale

namespace Quorvale::Server {

class Prefab;
class Scene;
class ServerChat;
class ServerPlayer;

using GameServerBundle = QvGameServerBundle;
using GameServerCallbacks = QvGameServerCallbacks;

struct SpectatorInfo
{
    std::string userId;
    std::string userName;
    // Set until the spectator reports the spectator scene loaded.
    bool sceneLoadPending = true;
};

class GameServer final : public Game, public ServerSide, public RPC::ServiceHost, public ChatHost, public ObjectHost
{
public:
    static const TypeName typeName;

    // Throws when the bundle cannot be opened; a set-up whose Luau work fails throws
    // SetupFailed after logging it.
    GameServer(const GameServerBundle& bundle, const GameServerCallbacks& callbacks);
    ~GameServer() override;

    // The game's virtual operations.
    void PushMessage(const MessageBuffer& buffer) override;
    void Send(std::unique_ptr<Message> message) override;
    void Update(float dt) override;
    void SyncValue(Value* value) override;
    int RequestOwnership(lua_State* L) override;
    int ClearOwnership(lua_State* L) override;
    int SetOwner(lua_State* L) override;
    bool IsApiVersionAtLeast(int32_t major, int32_t minor, int32_t patch) override;
    uint32_t GetMemoryUsage() override;
    void HandleMessage(Message* message) override;
    bool FinishOutgoing(Message& message) override;

    // The server side of the networked objects.
    void SendToPlayers(std::unique_ptr<Message> message, const std::vector<uint32_t>& playerIds) override;
    std::vector<uint32_t> GetPlayerIds(uint32_t exceptId) override;
    const std::vector<uint32_t>& GetSpectatorIds() override { return spectatorIds; }
    bool IsWorldScene(const Object& scene) override;
    std::vector<uint32_t> GetScenePlayerIds(Object& scene, uint32_t exceptId) override;
    Object* GetSceneOf(Behaviour& behaviour) override;

    // Whether a handle's connection is still there.
    bool IsConnected(const ConnectionHandle& handle) const;

    // Stores the priority clamped to [0, 1] (NaN: 1) and tells the host when it changed.
    void SetMatchMakingPriority(double priority);
    double GetMatchMakingPriority() const { return matchMakingPriority; }

    // The service seam: back-end requests (SendRequest takes the id from the game's
    // counter, recording the callback, 0: none, and its owner under it; SendRequestWithId
    // uses an id the caller took itself), a game message to one player, the world's
    // service objects.
    void SendRequest(lua_State* L, int32_t callbackRef, std::unique_ptr<RPC::BaseRequest> request) override;
    void SendRequestWithId(uint64_t requestId, std::unique_ptr<RPC::BaseRequest> request) override;
    void SendToPlayer(std::unique_ptr<Message> message, uint32_t playerId) override
    {
        ServerSide::SendToPlayer(std::move(message), playerId);
    }
    RPC::ServiceRegistry& Services() override { return services; }

    // The state dump of qv_GameServer_Serialize: JSON text; never fails.
    std::string Serialize();

    // Assets: the asset reference of chunks (OP_AS). Only a string of exactly 24
    // characters is looked up; a Prefab entry pushes a new Prefab, a ScriptableObject
    // entry its loaded object or the placeholder the loader fills later. False, with
    // nothing pushed, for anything else.
    bool PushAsset(lua_State* L, int index) override;
    // The network-id counter behind scene ids and prefab objects' ids (OP_NID).
    uint32_t TakeNetworkId() override { return nextNetworkId++; }
    uint32_t PeekNetworkId() const override { return nextNetworkId; }

    // Scenes.
    std::shared_ptr<Scene> CreateScene(lua_State* L, const std::shared_ptr<Bundle::Entry>& entry, bool additive);
    std::shared_ptr<Scene> LoadSceneByIndex(lua_State* L, int32_t index, bool additive);
    std::shared_ptr<Scene> LoadSceneByName(lua_State* L, const char* name, bool additive);
    void UnloadScene(const std::shared_ptr<Scene>& scene);
    void DestroyScene(const std::shared_ptr<ObjectScene>& scene) override;
    // The players' components a chunk may put on its objects.
    std::span<const ChunkFunction> GetChunkComponents() const override;
    bool MovePlayerToScene(lua_State* L, const std::shared_ptr<ServerPlayer>& player,
                           const std::shared_ptr<Scene>& scene);
    bool SetSpectatorScene(lua_State* L, const std::shared_ptr<Scene>& scene);
    void SendLoadScene(uint32_t id, const std::shared_ptr<Scene>& scene);
    const std::shared_ptr<Scene>& GetWorldScene() const { return worldScene; }
    const std::shared_ptr<Scene>& GetSpectatorScene() const { return spectatorScene; }
    const std::vector<std::shared_ptr<Scene>>& GetScenes() const { return scenes; }
    // The VM's require callback: the module of the calling behaviour's scene, else of
    // the world scene.
    static void ResolveModule(lua_State* L, const char* name);

    bool IsLoading() const { return loading; }
    const std::shared_ptr<Bundle>& GetBundle() const override { return bundle; }
    // The class a script entry names for a behaviour (base LuaBehaviour) or a scriptable
    // object (base ServerScriptableObject): a type the world's declarations made with
    // that base. Raises for any other name, a native type's above all, whose shape an
    // instance of the class would write over.
    Type* CheckScriptClass(lua_State* L, const std::string& name, const TypeName& base) const override;
    const std::shared_ptr<ServerChat>& GetChat() const override { return chat; }
    const std::shared_ptr<Event>& PlayerConnected() const { return playerConnected; }
    const std::shared_ptr<Event>& PlayerDisconnected() const { return playerDisconnected; }
    const std::shared_ptr<Event>& SpectatorConnected() const { return spectatorConnected; }
    const std::shared_ptr<Event>& SpectatorDisconnected() const { return spectatorDisconnected; }

    // The VM's log callback: hands each line, with its level's prefix, to the host.
    static void LogHook(lua_State* L, int32_t level, const char* message, const char* trace);
    // Logs a line straight through the host's callbacks (before or without a VM).
    void LogLine(int32_t level, const char* message, const char* trace = "") const;

private:
    void SetupScripting(const GameServerCallbacks& callbacks);
    void RegisterNativeTypes(lua_State* L);
    void RegisterScriptTypes(lua_State* L);
    static int DeclareType(lua_State* L);
    void LoadWorld();
    void LoadScriptableObjects();
    void LoadPrefabs();

    // Message handling.
    void UnwrapClientMessage(lua_State* L, const EnvelopeReader& envelope);
    void HandleClientMessage(lua_State* L, const GameMessageReader& message, uint32_t senderId);
    void HandleRemoteInvoke(lua_State* L, const GameMessageReader& message, uint32_t senderId);
    void HandleRequestOwnership(const Wire::RequestOwnership* request, uint32_t senderId);
    void HandleClearOwnership(const Wire::ClearOwnership* request, uint32_t senderId);
    void HandleTimeSyncRequest(const Wire::TimeSyncRequest* request, uint32_t senderId);
    void AnswerDebugRequest(lua_State* L, const GameMessageReader& message, uint32_t senderId);
    void HandleSetSyncedState(const Wire::SetSyncedState* request, uint32_t senderId);
    void HandleSceneLoaded(lua_State* L, const GameMessageReader& message, uint32_t senderId);

    // Players and spectators.
    void HandlePlayerJoined(lua_State* L, const Wire::PlayerJoinedEnvelope* joined);
    void HandlePlayerLeft(lua_State* L, const Wire::PlayerLeftEnvelope* left);
    void HandleAppearanceChanged(const Wire::OutfitUpdateData* update);
    void HandlePlayerDataChanged(const Wire::PlayerDataChangedEnvelope* changed);
    void HandleInit(const Wire::WorldInstanceEnvelope* envelope);
    void SendPlayerJoinedToOthers(const Wire::PlayerJoinedEnvelope* joined, const std::shared_ptr<ServerPlayer>& joiner);
    void SendWelcome(uint32_t id, const std::shared_ptr<ServerPlayer>& player);
    void SendPlayerLeft(const Player& player);
    void SendOwnerChanged(uint32_t networkId, uint32_t ownerId);
    void ReleaseOwnership(uint32_t playerId);
    void ReportSpectatorCount(double now);

    bool loading = true;
    double matchMakingPriority = 1.0;
    MemoryStream bundleStream;
    // Every connection, player or spectator, by id: the generation its join gave it.
    std::unordered_map<uint32_t, uint32_t> connections;
    uint32_t lastGeneration = 0;
    // FinishOutgoing's list of the recipients still connected, kept from message to
    // message so that handing out a queue allocates no list per message.
    std::vector<uint32_t> forwardIds;
    std::unordered_map<uint32_t, SpectatorInfo> spectators;
    std::vector<uint32_t> spectatorIds;
    double lastSpectatorReportTime = 0;
    uint32_t lastSpectatorCount = 0;
    GameServerCallbacks callbacks;
    std::shared_ptr<Bundle> bundle;
    std::shared_ptr<ServerChat> chat;
    std::shared_ptr<Event> playerConnected;
    std::shared_ptr<Event> playerDisconnected;
    std::shared_ptr<Event> spectatorConnected;
    std::shared_ptr<Event> spectatorDisconnected;
    uint32_t nextNetworkId = 128;
    // Scenes loaded by scripts, in load order; never the world scene.
    std::vector<std::shared_ptr<Scene>> scenes;
    std::shared_ptr<Scene> worldScene;
    std::shared_ptr<Scene> spectatorScene;
    // Ids compare as three signed words.
    std::map<Id96, std::shared_ptr<Prefab>, Id96Order> prefabs;
    std::map<Id96, std::shared_ptr<Object>, Id96Order> scriptableObjects;
    // The asset chunks' sandboxes, one per chunk, for what the chunks deferred.
    std::vector<std::shared_ptr<Lua::Environment>> assetSandboxes;
    // The type codes the bundle's declarations made; OP_T merges only into these.
    std::unordered_set<TypeCode> declaredTypes;
    // The request manager comes after the service objects, so it is destroyed first: the
    // pending requests' callbacks, which capture service objects, never outlive them.
    RPC::ServiceRegistry services;
    RPC::RequestManager requestManager;
};

// What the set-up throws once its failure has been logged.
struct SetupFailed
{
};

inline constexpr const char* kTypesChunkPath = "__types.script";
inline constexpr const char* kTypesChunkName = "__types.lua";
inline constexpr const char* kDeclareTypeFunction = "OP_T";
inline constexpr const char* kSetupFailed = "the scripting set-up failed";
// Why bytes are refused as a world's bundle, beside the readers' own reasons.
inline constexpr const char* kNeitherFormat = "the bytes are neither an archive nor a zip archive";
inline constexpr const char* kTypesChunkFailed = "the world's type declarations failed";
inline constexpr const char* kNotOwnType = "cannot declare '%s': it is not a world type";
inline constexpr const char* kNotAScriptClass = "'%s' is not a world class derived from '%s'";
inline constexpr const char* kRequestOwnershipOnServer = "RequestOwnership must be called on the client";
inline constexpr const char* kClearOwnershipOnServer = "ClearOwnership must be called on the client";
inline constexpr const char* kNonNetworkedOwner = "cannot change owner of a non-networked object";
inline constexpr const char* kDroppedEnvelope = "dropped a host envelope that failed verification";
inline constexpr const char* kDroppedClientMessage = "dropped a client message that failed verification";
inline constexpr const char* kDuplicateJoin = "ignored a join under the id of a connected player";
inline constexpr const char* kJoinWithoutId = "ignored a join under id 0, which names no player";
inline constexpr const char* kWarningPrefix = "warning: ";
inline constexpr const char* kErrorPrefix = "error: ";
// The role permission that lets a player ask for debug reports.
inline constexpr int32_t kDebugPermission = 8;
inline constexpr double kSpectatorReportInterval = 5.0;

// The script class GameServer, registered by the set-up after Game.
void RegisterGameServerType(lua_State* L);

} // namespace Quorvale::Server
