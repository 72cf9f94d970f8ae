// Game: one running scripted game, the base of the world server and the client. It binds
// one VM to the game and owns the object registry, the message queues, the per-method
// behaviour lists and the ticker list the frame passes walk, the pending callbacks that
// wait for answers, the functions queued with defer, the time block and the environment
// Lua-literal text is read in.
#pragma once

#include "game/core/Behaviour.h"
#include "game/core/Message.h"
#include "game/core/ObjectRegistry.h"
#include "game/core/PendingCallbacks.h"
#include "game/core/ServerTimeEstimator.h"
#include "script/Profiler.h"

#include <lua.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace fbs::realm {
struct DebugRequest;
struct RemoteResult;
} // namespace fbs::realm

namespace Quorvale {

namespace Lua {
class Environment;
class VM;
} // namespace Lua

class ClientSide;
class GameValueStreamContext;

class LiteralEvaluator;
class Object;
class Player;
class ServerSide;
class Type;
class Value;
class WorldInstanceInfo;

// One entry of the game's per-frame ticker list; it lives inside its owner object, so a
// live owner means a live entry.
struct Ticker
{
    using Function = void (*)(lua_State* L, const std::shared_ptr<Object>& owner, float dt);

    Ticker* next = nullptr;
    Ticker* prev = nullptr;
    bool filed = false;
    std::weak_ptr<Object> owner;
    Function function = nullptr;
};

class Game
{
public:
    // The script type of the game's own object.
    static const TypeName typeName;
    // The script type Game and the global defer.
    static void Register(lua_State* L);

    Game();
    // A game built this way owns the VM of L.
    Game(lua_State* L, ObjectReleasedCallback callback);
    virtual ~Game();
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;

    // The game of L's VM; raises "missing environment" when there is none.
    static Game& Of(lua_State* L);
    // The same without raising: null when L has no VM or the VM no game.
    static Game* TryOf(lua_State* L);
    // The game of an environment's VM (an object's, a behaviour's script); null when the
    // environment, its VM or the VM's game is missing.
    static Game* TryOf(const Lua::Environment* environment);

    // The virtual operations, in their slot order.
    virtual void ReleaseSelf();
    virtual void PushMessage(const MessageBuffer& buffer) = 0;
    virtual void Send(std::unique_ptr<Message> message);
    virtual void Update(float dt);
    virtual void SyncValue(Value* value) = 0;
    virtual int RequestOwnership(lua_State* L) = 0;
    virtual int ClearOwnership(lua_State* L) = 0;
    virtual int SetOwner(lua_State* L) = 0;
    virtual void RegisterOverrideTypes();
    virtual std::shared_ptr<Object> CreateObject(std::shared_ptr<Lua::Environment> environment, Type* type,
                                                 void* hostObject, uint32_t networkId);
    virtual bool IsApiVersionAtLeast(int32_t major, int32_t minor, int32_t patch);
    virtual uint32_t GetMemoryUsage();
    virtual void HandleMessage(Message* message);
    // Makes a queued message what the host is handed, as it is handed out; false drops
    // it instead (nobody is left to take it).
    virtual bool FinishOutgoing(Message& message);

    // Binds the game to vm. Refused (a std::runtime_error, kNoStackRoom) before anything
    // changes when vm's main state has no room for the few values the set-up pushes.
    void Initialise(Lua::VM* vm, bool ownsVm, ObjectReleasedCallback callback);

    // The side a game plays. The subclass that is the world server or the client names
    // itself with SetServerSide or SetClientSide; a game plays one side, or none (then
    // it counts as a client without the client's operations). A side overrides the pure
    // operations PushMessage, SyncValue, RequestOwnership, ClearOwnership and SetOwner,
    // and typically HandleMessage (a short switch over the receive layer in
    // game/network/Receive.h), Update, CreateObject, RegisterOverrideTypes, IsApiVersionAtLeast,
    // GetMemoryUsage and ReleaseSelf.
    //
    // Sending: Game::Send queues a message for the host, which collects the queue with
    // PopMessages. ServerSide::SendToPlayers queues a game message with Send together
    // with the connections it goes to; the host's forwarding envelope is written as
    // PopMessages hands it out (FinishOutgoing), so the server's traffic leaves in queue
    // order and reaches only connections still there. ClientSide::SendToHost hands a game message's bytes
    // to the host at once, ahead of anything still queued.
    bool IsServer() const { return serverSide != nullptr; }
    ServerSide* GetServerSide() const { return serverSide; }
    ClientSide* GetClientSide() const { return clientSide; }

    // Players in the order they joined, keyed by their ids. A player whose id is known
    // already is not added again; a removed player is flagged as disconnected.
    void AddPlayer(lua_State* L, std::shared_ptr<Player> player);
    void RemovePlayer(lua_State* L, const std::shared_ptr<Player>& player);
    // Empty for 0 and unknown ids.
    std::shared_ptr<Player> GetPlayer(uint32_t playerId) const;
    // The first player whose user id is exactly userId; empty for "" and no match.
    std::shared_ptr<Player> FindPlayerByUserId(const char* userId) const;
    std::shared_ptr<Player> FindPlayerByUserId(std::string_view userId) const;
    const std::vector<std::shared_ptr<Player>>& GetPlayers() const { return players; }
    // Pushes the player with that id, or nil.
    void PushPlayer(lua_State* L, uint32_t playerId) const;

    // The callbacks waiting for answers; the shorthands below forward to them.
    PendingCallbacks& Pending() { return pending; }
    uint32_t AddPendingCallback(std::shared_ptr<Object> owner, int32_t functionRef,
                                PendingKind kind = PendingKind::Request, uint32_t responderId = 0)
    {
        return pending.Add(std::move(owner), functionRef, kind, responderId);
    }
    uint32_t AddPendingCallbackFromFunction(lua_State* L, int32_t functionRef)
    {
        return pending.AddFromFunction(L, functionRef);
    }
    void ResolvePendingCallback(lua_State* L, uint32_t requestId, int32_t nargs)
    {
        pending.Resolve(L, requestId, nargs);
    }
    bool HasPendingCallback(uint32_t requestId) const { return pending.Has(requestId); }
    // The nargs decoded result values of a RemoteResult are on top of L. Accepted only
    // for a pending remote call, from the expected responder; else popped.
    void HandleRemoteResult(lua_State* L, uint32_t responderId, uint32_t requestId, int32_t nargs);
    // The same for a verified RemoteResult game message: checks first, then decodes.
    void HandleRemoteResult(lua_State* L, uint32_t responderId, const fbs::realm::RemoteResult* result);

    // Queues a registry reference to a function for the next update (the global defer),
    // to run as environment; dropped if that is released by then.
    void Defer(const std::shared_ptr<Lua::Environment>& environment, int32_t functionRef);
    // The same for the host's own work: it runs as the root environment.
    void Defer(int32_t functionRef);

    // Frame passes.
    void FixedUpdate(float dt);
    void LateUpdate();
    void RunSpecialMethod(SpecialMethod index, bool once);
    void SetBehaviourListed(const std::shared_ptr<Behaviour>& behaviour, SpecialMethod index, bool listed);
    void SetBehaviourListed(Behaviour& behaviour, SpecialMethod index, bool listed);
    void RunTickers(lua_State* L, float dt);
    void AddTicker(Ticker& ticker);
    void RemoveTicker(Ticker& ticker);
    const BehaviourList& GetBehaviourList(SpecialMethod index) const { return behaviourLists[size_t(index)]; }
    int32_t GetTickerCount() const { return tickerCount; }
    // The safe point of the userdata collector; every pass starts with it.
    void ProcessReleasedObjects();

    // Messages. PopMessages hands out up to max queued messages, each finished by
    // FinishOutgoing first; what it handed out stays as it is until the next call.
    void QueueIncomingMessage(std::unique_ptr<Message> message);
    int32_t PopMessages(MessageBuffer* out, int32_t max);
    size_t IncomingCount() const { return incoming.size(); }
    size_t OutgoingCount() const { return outgoing.size(); }

    void Push(lua_State* L);
    // The reply union table (DebugReply) for a debug request; 0 for an unknown kind.
    flatbuffers::Offset<void> HandleDebugRequest(lua_State* L, const fbs::realm::DebugRequest* request,
                                                 flatbuffers::FlatBufferBuilder& builder);
    // Reads Lua-literal text safely (never runs code from it); true when one value was
    // pushed onto L. Text that is not a literal is logged unless logRefusal is false.
    bool LoadLiteral(lua_State* L, const std::string& chunkName, const std::string& text, bool logRefusal = true);

    Lua::VM* GetVM() const { return vm; }
    lua_State* MainState() const;
    const std::shared_ptr<ObjectRegistry>& GetRegistry() const { return registry; }
    ServerTimeEstimator& Time() { return timeBlock; }
    bool IsEditor() const { return isEditor; }
    void SetIsEditor(bool value) { isEditor = value; }
    const std::shared_ptr<Object>& GetSelf() const { return self; }
    const std::shared_ptr<WorldInstanceInfo>& GetInfo() const { return info; }
    Lua::Profiler& GetProfiler() { return profiler; }

protected:
    // Each names this game's side and drops the other one.
    void SetServerSide(ServerSide* side)
    {
        serverSide = side;
        clientSide = nullptr;
    }
    void SetClientSide(ClientSide* side)
    {
        clientSide = side;
        serverSide = nullptr;
    }
    // For a game initialised over a VM it does not own yet: from here on, destroying the
    // game destroys the VM. Until then a failed construction leaves the VM to its maker.
    void TakeVm() { ownsVm = true; }

    std::shared_ptr<Object> self;
    // The world facts; scripts see them only once they have been received.
    std::shared_ptr<WorldInstanceInfo> info;

private:
    void RunDeferred();
    void HandleIncoming();
    void CreateLiteralEnvironment();
    void Teardown();

    std::array<BehaviourList, kSpecialMethodCount> behaviourLists{};
    Lua::VM* vm = nullptr;
    bool ownsVm = false;
    // The subclass itself, as one of its bases: it lives exactly as long as this game.
    ServerSide* serverSide = nullptr;
    ClientSide* clientSide = nullptr;
    // The messages at the front of the outgoing queue that the last PopMessages handed
    // out or dropped: freed by the next.
    uint32_t takenCount = 0;
    Ticker* firstTicker = nullptr;
    Ticker* lastTicker = nullptr;
    int32_t tickerCount = 0;
    ServerTimeEstimator timeBlock;
    bool isEditor = false;
    std::vector<std::shared_ptr<Player>> players;
    std::unordered_map<uint32_t, std::shared_ptr<Player>> playersById;
    PendingCallbacks pending;
    // Handed out and freed from the front, queued at the back: each message costs the
    // same however many wait behind it.
    std::deque<std::unique_ptr<Message>> outgoing;
    std::vector<std::unique_ptr<Message>> incoming;
    struct DeferredCall
    {
        std::weak_ptr<Lua::Environment> environment;
        int32_t functionRef;
    };
    std::vector<DeferredCall> deferred;
    lua_State* literalThread = nullptr;
    std::shared_ptr<Lua::Environment> literalEnvironment;
    std::unique_ptr<LiteralEvaluator> literalEvaluator;
    std::shared_ptr<ObjectRegistry> registry;
    // What the script value stream asks of this game, attached to its state.
    std::unique_ptr<GameValueStreamContext> valueStreamContext;
    Lua::Profiler profiler;
};

// The environment of the running thread; raises "missing environment" without one.
std::shared_ptr<Lua::Environment> GetCurrentEnvironment(lua_State* L);
// The LuaBehaviour the calling function belongs to: the one whose own sandbox table is the
// function's environment (a table that merely holds a `self` makes no owner).
std::shared_ptr<Behaviour> GetCallerBehaviour(lua_State* L);
// The owner of an event, remote function or value a script creates: from script API
// 1.53.0 on the caller's behaviour (GetCallerBehaviour), before it the owner of the
// running object environment; raises kMissingOwner when that owner is gone.
std::shared_ptr<Object> ResolveScriptOwner(lua_State* L);
// The behaviour a stored function belongs to (its environment is that behaviour's own
// sandbox table); with ref 0 the behaviour of the running environment.
std::shared_ptr<Behaviour> GetFunctionOwnerBehaviour(lua_State* L, int32_t functionRef);
// The same rule for the function at a stack index.
std::shared_ptr<Behaviour> GetFunctionOwnerBehaviourAt(lua_State* L, int index);

inline constexpr const char* kMissingOwner = "the running environment has no owner";
inline constexpr const char* kNoStackRoom = "the VM's stack has no room to set a game up";
// Logged when text from a peer or the back end is refused as no literal.
inline constexpr const char* kNotALiteral = "%s: not a literal";
inline constexpr const char* kPlayersStackMessage = "Game::Getter_players";

} // namespace Quorvale
