// The game fixture: a test-only game that records what its virtual operations receive,
// a test behaviour, and a host that builds both on a VM made through the exports.
#pragma once

#include "game/core/Behaviour.h"
#include "game/core/ClientSide.h"
#include "game/core/Game.h"
#include "game/core/ObjectEnvironment.h"
#include "game/core/ServerSide.h"
#include "tests/support/ScriptHost.h"

#include <algorithm>
#include <array>
#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace Quorvale::Test {

// A game message as it left the game, with whom it went to.
struct SentMessage
{
    std::vector<uint32_t> playerIds; // empty: every player
    std::vector<uint8_t> bytes;
};

// Plays the world server (SetServer(true)) or the client, the default: what it sends is
// recorded, and a server's sends also queue the real forwarding envelope as the world
// server does.
class TestGame : public Game, public ServerSide, public ClientSide
{
public:
    TestGame() { SetClientSide(this); }
    TestGame(lua_State* L, ObjectReleasedCallback callback)
        : Game(L, callback)
    {
        SetClientSide(this);
    }

    void SetServer(bool server)
    {
        if (server)
            SetServerSide(this);
        else
            SetClientSide(this);
    }

    void SendToPlayers(std::unique_ptr<Message> message, const std::vector<uint32_t>& playerIds) override;
    std::vector<uint32_t> GetPlayerIds(uint32_t exceptId) override;
    const std::vector<uint32_t>& GetSpectatorIds() override { return spectatorIds; }
    bool IsWorldScene(const Object& scene) override { return &scene == worldScene; }
    std::vector<uint32_t> GetScenePlayerIds(Object& scene, uint32_t exceptId) override;
    Object* GetSceneOf(Behaviour& behaviour) override;
    void SendToHost(lua_State* L, const Message& message) override;

    bool IsApiVersionAtLeast(int32_t major, int32_t minor, int32_t patch) override
    {
        return std::tie(apiVersion[0], apiVersion[1], apiVersion[2]) >= std::tie(major, minor, patch);
    }
    void PushMessage(const MessageBuffer& buffer) override
    {
        QueueIncomingMessage(std::make_unique<Message>(MessageKindGame, buffer));
    }
    // As the world server does when server is set; a client sends nothing.
    void SyncValue(Value* value) override;
    int RequestOwnership(lua_State*) override { return Record("RequestOwnership"); }
    int ClearOwnership(lua_State*) override { return Record("ClearOwnership"); }
    int SetOwner(lua_State*) override { return Record("SetOwner"); }
    void HandleMessage(Message* message) override
    {
        handled.push_back(std::string(message->bytes.begin(), message->bytes.end()));
        if (onMessage)
            onMessage(*message);
    }

    void SetSelf(std::shared_ptr<Object> object) { self = std::move(object); }
    void SetInfo(std::shared_ptr<WorldInstanceInfo> object) { info = std::move(object); }

    // The script API version the host set (a client's); the newest by default.
    std::array<int32_t, 3> apiVersion{INT32_MAX, 0, 0};
    // The server's connected players and spectators, and its scenes' members.
    std::vector<uint32_t> connectedIds;
    std::vector<uint32_t> spectatorIds;
    const Object* worldScene = nullptr;
    std::map<const Object*, std::vector<uint32_t>> scenePlayers;
    std::map<const Behaviour*, Object*> behaviourScenes;
    std::vector<SentMessage> sent;         // by the server side
    std::vector<std::vector<uint8_t>> toHost; // by the client side
    std::vector<std::string> calls;
    std::vector<std::string> handled;
    std::function<void(Message&)> onMessage;

private:
    int Record(const char* name)
    {
        calls.push_back(name);
        return 0;
    }
};

class TestBehaviour : public Behaviour
{
public:
    TestBehaviour(std::shared_ptr<Lua::Environment> environment, bool enabled)
        : Behaviour(std::move(environment), enabled, 0, nullptr, 0)
    {
    }

    // What the creating subclass does: a fresh sandbox whose self is the behaviour.
    void BindScript(Lua::VM& vm) { CreateScriptEnvironment(vm); }

    int32_t GetSceneId() override { return sceneId; }
    void PushGameObject(lua_State* L) override { lua_pushstring(L, "gameObject"); }
    void PushTransform(lua_State* L) override { lua_pushstring(L, "transform"); }

    int32_t sceneId = 7;
};

struct ReleasedCall
{
    Game* game;
    int64_t hostObject;
    bool ownedByLua;
};

class GameHost
{
public:
    explicit GameHost(bool traceback = TracebackRun());
    ~GameHost();

    lua_State* State() const { return host.L; }
    Lua::VM& VM() const;

    // Compiles and runs source in env (null: the root environment); false on failure.
    bool RunIn(const std::shared_ptr<Lua::Environment>& environment, const std::string& source);
    bool Run(const std::string& source) { return RunIn(nullptr, source); }
    // A behaviour whose script is source; enable runs Awake and OnEnable as a host would.
    std::shared_ptr<TestBehaviour> AddBehaviour(const std::string& source, bool enable = true);
    void Enable(const std::shared_ptr<Behaviour>& behaviour);
    std::shared_ptr<Object> NewObject(void* hostObject = nullptr, uint32_t networkId = 0);
    // Pushes the object and stores it as a real global of the state.
    void SetGlobal(const char* name, const std::shared_ptr<Object>& object, bool ownedByLua = false);
    void ClearGlobal(const char* name);
    // A full collection, then the safe point.
    void Collect();

    std::vector<std::string> Prints() const { return host.Prints(); }
    std::vector<std::string> Errors() const { return host.Errors(); }

    ScriptHost host;
    std::unique_ptr<TestGame> game;
    static std::vector<ReleasedCall> released;

private:
    static void OnReleased(Game* game, int64_t hostObject, bool ownedByLua);
};

} // namespace Quorvale::Test
