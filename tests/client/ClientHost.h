// The client fixture: a host that makes a VM through the exports, creates a client over
// it, pushes real game-message bytes, ticks it and records what reaches its callbacks;
// builders of the messages a world server sends; and a link that carries messages
// between a client and a world server of the same process.
#pragma once

#include "quorvale/quorvale.h"
#include "schema/GameMessageReader.h"
#include "schema/Wire.h"
#include "tests/support/GameHost.h"
#include "tests/support/ScriptHost.h"
#include "tools/worldpack/WorldPack.h"

#include <lua.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace Quorvale::Test {

using Bytes = std::vector<uint8_t>;
using MessageType = Wire::GameMessageType;

// The type byte of finished game-message bytes, also without its table (NONE when they
// do not verify).
MessageType TypeOf(const Bytes& message);

class ClientHost
{
public:
    explicit ClientHost(bool traceback = TracebackRun());
    ~ClientHost();
    ClientHost(const ClientHost&) = delete;
    ClientHost& operator=(const ClientHost&) = delete;

    void Push(const Bytes& message);
    // Sets the game's time, then runs one update.
    void Update(double time, float dt = 0.1f);
    void Update() { Update(time + 0.1); }

    // Runs source in the root environment, or in a script's own sandbox; false when it
    // failed.
    bool Run(const std::string& source);
    bool RunIn(const std::shared_ptr<Behaviour>& script, const std::string& source);
    // A script of the client's scene sceneId under networkId, as the host would attach to
    // an engine object: networked objects it makes get the ids the server's counterpart's
    // get.
    std::shared_ptr<TestBehaviour> AddScript(uint32_t networkId, int32_t sceneId, const std::string& source);
    // An object of type Object under networkId, as the real global name.
    void AddObject(const char* name, uint32_t networkId, uint32_t ownerId = 0);
    Game& ClientGame() const { return *game; }
    // The value of a Luau expression, as text ("" after a failure).
    std::string Eval(const std::string& expression);

    // The values of a Luau expression list in the value-stream form.
    Bytes Values(const std::string& expressions);

    // What reached the message callback, in order, and their types.
    std::vector<MessageType> Types() const;
    std::vector<Bytes> Take();
    std::vector<std::string> Errors() const;
    bool ErrorContains(const std::string& text) const;

    QvGame* game = nullptr;
    lua_State* L = nullptr;
    std::vector<std::shared_ptr<TestBehaviour>> scripts;
    // Handles the host holds until it goes (disposing one disposes its object).
    std::vector<QvObjectRef*> handles;
    double time = 0;
    std::vector<Bytes> received;
    std::vector<LogLine> log;
    // The host objects the isNil callback reports as gone, and every object it was asked.
    std::set<int64_t> gone;
    std::vector<int64_t> askedNil;
    // Set while the message callback runs: what qv_GameClient_GetPlayer finds then.
    std::vector<bool> localPlayerFoundDuringWelcome;
    // What the host does besides, from inside the message callback, for each message.
    std::function<void(lua_State* L, const Bytes& message)> onMessage;
};

// A world whose world scene holds one script agent (tests/server/ServerHost.h) under
// the key "world".
Tools::World AgentWorld();

// Game messages a world server sends (DebugRequest and the client's own messages are
// tests/server/ServerHost.h's).
Bytes PlayerJoinedMessage(uint32_t id, const std::string& name = "");
Bytes PlayerLeftMessage(uint32_t id);
Bytes WelcomeMessage(uint32_t id, const std::vector<Bytes>& entries, bool spectator = false, bool withList = true);
Bytes SceneStateMessage(int32_t sceneNumber, const std::vector<Bytes>& entries, bool withList = true);
Bytes EventFiredMessage(uint32_t networkId, const Bytes* args);
Bytes RemoteInvokeMessage(uint32_t requestId, uint32_t networkId, const Bytes& args);
Bytes OwnershipResultMessage(uint32_t networkId, bool granted, uint32_t requestId);
Bytes OwnerChangedMessage(uint32_t networkId, uint32_t ownerId);
Bytes CharacterChangedMessage(uint32_t playerId, uint32_t networkId);
Bytes TimeSyncMessage(double serverTime, double clientTime);
Bytes SpectatorCountMessage(uint32_t count);
// What a hostile server may send: a SceneState whose fanOut entries all point at the same
// bytes, the same again one level down, depth levels around one PlayerJoined (its size
// grows with depth, its replay as fanOut to the power of depth); and a message whose type
// byte names type while its member table is absent.
Bytes SharedEntriesMessage(int fanOut, int depth);
Bytes TablelessMessage(MessageType type);

} // namespace Quorvale::Test
