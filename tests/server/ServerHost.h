// The world-server fixture: a host that creates a server through the exports from a
// real bundle, pushes real envelope bytes, ticks it and reads what it queued. The log
// sink is process-wide; every test case runs in a process of its own.
#pragma once

#include "quorvale/quorvale.h"
#include "schema/GameMessageReader.h"
#include "schema/Id96.h"
#include "schema/Wire.h"
#include "schema/WireBuilder.h"
#include "tools/worldpack/WorldPack.h"

#include <lua.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Quorvale::Test {

using Bytes = std::vector<uint8_t>;

// Every line the servers of this process logged.
std::vector<std::string>& ServerLog();
// The callbacks that write into ServerLog; with the trace callback in a traceback run.
QvGameServerCallbacks LogCallbacks();
bool LogContains(const std::string& text);

// Luau bytecode of source; fails the test when it does not compile.
Bytes Compile(const std::string& source);
// A world bundle in the archive format holding the entries given, with the types chunk
// when typesSource is not empty.
Bytes ArchiveWorld(const std::string& typesSource = "");
Bytes ZipWorld(const std::string& typesSource = "");
// A world written as Luau sources, packed as the stand-in host packs one; fails the test
// when a source does not compile.
Bytes PackedWorld(const Tools::World& world);

// A game message that left the server inside a ForwardToPlayers envelope.
struct Forwarded
{
    std::vector<uint32_t> playerIds; // empty: every client
    Bytes message;
    Wire::GameMessageType Type() const;
    GameMessageReader Reader() const { return GameMessageReader(message); }
};

struct JoinOptions
{
    std::string userId;
    std::string name;
    bool spectator = false;
    std::vector<std::string> listA;
    std::vector<std::string> listB;
    // role permissions of a single role; none when empty
    std::vector<int32_t> permissions;
    // no user table at all (userId and name are then unused)
    bool withoutUser = false;
};

// Host envelopes.
Bytes PlayerJoined(uint32_t id, const JoinOptions& options = {});
Bytes PlayerLeft(uint32_t id);
Bytes ClientMessage(uint32_t senderId, const Bytes& gameMessage);
Bytes WorldInstance(int32_t maxPlayers);
Bytes PlayerDataChanged(uint32_t id, uint8_t dataFlag);
// An appearance change: one clothing item, and a pet when petSkeleton is not empty.
Bytes AppearanceChanged(uint32_t id, const std::string& clothingId, const std::string& petSkeleton);
Bytes RpcResponse(uint64_t requestId);
// Client game messages.
Bytes TimeSyncRequest(double clientTime);
Bytes RequestOwnership(uint32_t networkId, uint32_t requestId);
Bytes ClearOwnership(uint32_t networkId);
Bytes DebugRequest(uint8_t kind);
Bytes RemoteInvoke(uint32_t requestId, uint32_t networkId);
Bytes RemoteResult(uint32_t requestId, uint32_t networkId);
Bytes EventFiredMessage(uint32_t networkId);
Bytes ServerEventFired(uint32_t networkId);
Bytes SceneLoaded(const Id96& sceneId);

// Whether the field is written in the table (a field equal to its default is not).
template <class Table> bool HasField(const Table* table, flatbuffers::voffset_t field)
{
    return table != nullptr && reinterpret_cast<const flatbuffers::Table*>(table)->CheckField(field);
}

// The nested messages of a SceneState (or a Welcome), each verified on its own; they
// point into the outer message's bytes.
std::vector<GameMessageReader> NestedMessages(const GameMessageReader& reader);

// Script agents: behaviours of a world's own scenes that run what a test queues for them.
// Every sandbox also reads the real global table hub, in which tests, agents and chunks
// share what they like.
// A chunk attaches one with AgentLine (its key names the queue); the test queues a body
// with ServerHost::RunAs, and the agent runs it on its next Update as
// function(self, scene, new), on its own thread, so that the server sees the agent as the
// calling script; new(Class, ...) calls Class.new(...) from the agent's own code, so
// that what it makes belongs to the agent. A failing body prints "failed: " and its
// error.
inline constexpr const char* kAgentScriptName = "Agent";
extern const Id96 kAgentScriptId;
// The agent's script asset, to add to a world's assets (its class is kAgentScriptName).
Tools::WorldAsset AgentScript();
// A line of chunk source that attaches an agent under the key to the chunk's local root
// and lists it in the chunk's local behaviour table b; moduleName, when given, makes it
// a module of its scene.
std::string AgentLine(const std::string& key, const std::string& moduleName = "");
// A whole scene or prefab chunk: a root object (networked when networked is set) under
// OP_P named rootName, body (which may use root, b and AgentLine's lines), then the
// two results.
std::string ChunkSource(const std::string& rootName, const std::string& body, bool networked = true);
// Chat: a text (without its text field when text is absent), a voice-state report, a
// moderator's speaker change.
Bytes ChatText(const std::optional<std::string>& text, uint64_t channelId);
Bytes SetChatVoiceState(uint64_t channelId, bool voiceFlag, bool secondFlag);
Bytes SetChatSpeaker(uint32_t playerId, uint64_t channelId, bool canSpeak);

// The network id of the behaviour the fixture's scripts run in.
inline constexpr uint32_t kScriptBehaviourNetworkId = 0x500;

class ServerHost
{
public:
    explicit ServerHost(const Bytes& bundle);
    // The same with the log callbacks given (a test that picks the traceback mode).
    ServerHost(const Bytes& bundle, const QvGameServerCallbacks& callbacks);
    ~ServerHost();
    ServerHost(const ServerHost&) = delete;
    ServerHost& operator=(const ServerHost&) = delete;

    QvGame* Game() const { return game; }
    void Push(const Bytes& envelope);
    void PushClient(uint32_t senderId, const Bytes& gameMessage) { Push(ClientMessage(senderId, gameMessage)); }
    void Update(float dt = 0.1f);
    // Every envelope queued since the last call.
    std::vector<Bytes> Pop();
    // Takes every queued envelope a batch at a time, uncopied, as a host that sends them at
    // once does; returns how many there were.
    int32_t Discard();
    // The forwarded game messages among them; other envelopes go to others when given.
    std::vector<Forwarded> PopForwarded(std::vector<Bytes>* others = nullptr);
    // Runs Luau source in the sandbox of a behaviour that stands for a world script;
    // false when it failed.
    bool Run(const std::string& source);
    // The thread of that sandbox: where native code a script calls runs.
    lua_State* ScriptThread();
    std::string Serialize();
    // The value of a Luau expression over the fixture's script globals, as an integer.
    uint32_t Number(const std::string& expression);
    // The network id of a connected player's object, read from the state dump.
    uint32_t PlayerNetworkId(uint32_t playerId);
    // Queues body for the agent under key (see AgentLine); it runs on the next update
    // with self, scene and new in scope, and a print that prints every value.
    bool RunAs(const std::string& key, const std::string& body);

private:
    QvGame* game = nullptr;
};

// A server over a packed world that has loaded its world scene, driven a step at a time:
// each step clears the log, runs one update and returns what was forwarded to players.
struct WorldServer
{
    ServerHost host;

    explicit WorldServer(const Tools::World& world);
    std::vector<Forwarded> Step();
    // Queues body for the agent under key, then steps.
    std::vector<Forwarded> As(const std::string& key, const std::string& body);
    std::vector<Forwarded> Join(uint32_t id, bool spectator = false);
    std::vector<Forwarded> Client(uint32_t id, const Bytes& message);
    // Has the world's agent move the player to the scene in hub[slot], then reports
    // that scene loaded; Enter joins the player first.
    std::vector<Forwarded> MoveInto(uint32_t id, const std::string& slot, const Id96& sceneId);
    std::vector<Forwarded> Enter(uint32_t id, const std::string& slot, const Id96& sceneId);
};

} // namespace Quorvale::Test
