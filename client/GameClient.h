// GameClient: the game of one player's client. The host creates it over a Luau state it
// made itself, pushes the game messages that reach this client, ticks it every frame and
// receives at once, through its message callback, every message the client builds and
// every incoming message it passes on. The client keeps the players its server tells it
// of, the local player among them, turns the ownership requests of scripts into messages
// and keeps its estimate of the server clock fresh with a time-sync request every five
// seconds once it knows who it is.
#pragma once

#include "game/core/ClientSide.h"
#include "game/core/Game.h"
#include "quorvale/client.h"

#include <lua.h>

#include <cstdint>
#include <memory>

namespace Quorvale {
class Event;
class GameMessageReader;
class NestedMessageBudget;
class Player;
} // namespace Quorvale

namespace fbs::realm {
struct MessageBytes;
struct PlayerJoined;
struct Welcome;
struct SceneState;
} // namespace fbs::realm

namespace Quorvale::Client {

class ClientPlayer;

using GameClientCallbacks = QvGameClientCallbacks;

struct ApiVersion
{
    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;
};

class GameClient final : public Game, public ClientSide
{
public:
    static const TypeName typeName; // "GameClient"

    // Takes the VM of L once it is whole: destroying the client destroys the VM. A
    // construction that fails (std::runtime_error, the cause logged) leaves the VM to the
    // host as it was. The callbacks record is read here only; messageCallback and
    // isNilCallback must be set.
    GameClient(lua_State* L, const GameClientCallbacks& callbacks);
    ~GameClient() override;

    // The game's virtual operations.
    void ReleaseSelf() override;
    void PushMessage(const MessageBuffer& buffer) override;
    // A client sends only through its message callback: this drops the message.
    void Send(std::unique_ptr<Message> message) override;
    void Update(float dt) override;
    // Value changes made by a client's scripts go nowhere.
    void SyncValue(Value*) override {}
    int RequestOwnership(lua_State* L) override;
    int ClearOwnership(lua_State* L) override;
    int SetOwner(lua_State* L) override;
    void RegisterOverrideTypes() override;
    std::shared_ptr<Object> CreateObject(std::shared_ptr<Lua::Environment> environment, Type* type,
                                         void* hostObject, uint32_t networkId) override;
    bool IsApiVersionAtLeast(int32_t major, int32_t minor, int32_t patch) override;
    uint32_t GetMemoryUsage() override;
    void HandleMessage(Message* message) override;

    void SendToHost(lua_State* L, const Message& message) override;

    void SendTimeSyncRequest();
    void SetApiVersion(int32_t major, int32_t minor, int32_t patch) { apiVersion = {major, minor, patch}; }
    const ApiVersion& GetApiVersion() const { return apiVersion; }

    uint32_t GetLocalPlayerId() const { return localPlayerId; }
    const std::shared_ptr<ClientPlayer>& GetLocalPlayer() const { return localPlayer; }
    const std::shared_ptr<Event>& PlayerConnected() const { return playerConnected; }
    const std::shared_ptr<Event>& PlayerDisconnected() const { return playerDisconnected; }

    // The __nil meta method of the host's engine types: whether the engine object behind
    // argument 1 is gone, as the host's callback answers.
    static int IsHostObjectNil(lua_State* L);

    // The script type GameClient, the type of the client's own object.
    static void Register(lua_State* L);

private:
    void RegisterNativeTypes(lua_State* L);

    // Message handling (ClientMessages.cpp). Dispatch runs one verified message, nested
    // ones included, within the budget of the top-level message it came in; HandleNested
    // gives each nested entry its own protected call.
    void Dispatch(const GameMessageReader& message, NestedMessageBudget& budget);
    void HandleNested(const GameMessageReader& outer, const fbs::realm::MessageBytes* entry,
                      NestedMessageBudget& budget);
    void PassToHost(const GameMessageReader& message);
    void HandlePlayerJoined(const fbs::realm::PlayerJoined* joined);
    void HandlePlayerLeft(uint32_t playerId);
    void HandleWelcome(const GameMessageReader& message, const fbs::realm::Welcome* welcome,
                       NestedMessageBudget& budget);
    void HandleSceneState(const GameMessageReader& message, const fbs::realm::SceneState* state,
                          NestedMessageBudget& budget);
    void HandleOwnershipResult(uint32_t requestId, bool granted);
    void HandleOwnerChanged(uint32_t networkId, uint32_t ownerId);
    void HandleCharacterChanged(uint32_t playerId, uint32_t networkId);
    void Announce(Event& event, const std::shared_ptr<Player>& player);

    uint32_t localPlayerId = 0;
    std::shared_ptr<ClientPlayer> localPlayer;
    std::shared_ptr<Event> playerConnected;
    std::shared_ptr<Event> playerDisconnected;
    QvClientMessageCallback messageCallback = nullptr;
    QvHostObjectIsNilCallback isNilCallback = nullptr;
    // In the game's time (seconds); far in the past, so that a request is due at once.
    double lastTimeSyncRequest = -100.0;
    ApiVersion apiVersion;
};

// How often the client asks the server for its clock, in seconds of the game's time.
inline constexpr double kTimeSyncInterval = 5.0;

inline constexpr const char* kClientTypesNotRegistered = "the client's script types could not be registered";
inline constexpr const char* kRequestOwnershipNotNetworked = "RequestOwnership expected network object";
inline constexpr const char* kOwnerIsReadOnly = "owner is read-only";
inline constexpr const char* kDroppedServerMessage = "dropped a game message that does not verify";
inline constexpr const char* kWelcomeWithoutLocalPlayer =
    "the Welcome carries no PlayerJoined of the local player: no local player";
inline constexpr const char* kWelcomeAfterLocalPlayer = "a Welcome after the local player is known: ignored";
inline constexpr const char* kNestedBudgetSpent =
    "the nested messages exceed what their message can hold: the rest are dropped";

} // namespace Quorvale::Client
