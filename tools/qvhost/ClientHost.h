// ClientHost: the host of one player's game client in the stand-in host. It makes the
// client over a VM of its own, declares the engine's types and plays the engine's side:
// it makes the host objects a scene's state asks for (the scene's own object, which holds
// the client scripts the world ships for the scene, the objects the server spawned and
// the players' characters), holds the world scene and the one scene besides it that the
// player is in, calls the client scripts' special methods as an engine does, prints the
// engine calls they make, answers the scene handshake, and types the chat
// lines and whispers the world's scenario gives the player. It carries messages
// both ways: what the server forwards to the player goes into the client, and what the
// client sends (events fired to the server, remote calls and their results, ownership,
// time sync) goes back to the server as the player's messages. Every line it prints is
// prefixed with the client it belongs to: "[client N]" for the scripts' own lines and
// "[client N host]" for what the host sees.
#pragma once

#include "tools/qvhost/Envelopes.h"
#include "tools/worldpack/WorldPack.h"

#include <quorvale/client.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Quorvale::Tools {

class LostTraffic;

// What the clients know of the world beside what the server tells them: the scripts they
// run in its scenes, and the archive paths of its assets to name scenes and prefabs by.
struct ClientWorld
{
    std::vector<CompiledClientScript> scripts;
    std::vector<std::pair<Id96, std::string>> assetPaths;
};

class ClientHost
{
public:
    ClientHost(uint32_t playerId, Appearance appearance, const ClientWorld& world);
    ~ClientHost();
    ClientHost(const ClientHost&) = delete;
    ClientHost& operator=(const ClientHost&) = delete;

    // False when the client could not be made (reported); such a host does nothing.
    bool Created() const { return game != nullptr; }
    uint32_t Id() const { return playerId; }
    // The client's game; null when it could not be made.
    QvGame* Game() const { return game; }
    const Appearance& GetAppearance() const { return appearance; }
    // Errors the client logged and the host met; each is printed as it comes.
    int Errors() const { return errors; }
    // Tells traffic of each client script the host starts and each scene it loads or
    // closes, so that what is carried to an object of them is told of by its cause.
    void TellScenesTo(LostTraffic* traffic) { lostTraffic = traffic; }

    // A game message the server forwarded to this player, verified; handled on the next
    // frame.
    void Receive(const Bytes& bytes, const Wire::GameMessage& message);
    // Whether the client has closed that scene by the time it handles what it has been
    // sent so far: the player was sent to another scene since the scene's state came.
    // Traffic for an object of such a scene would reach nothing there, so the host keeps
    // it from the client.
    bool HasClosed(int32_t scene) const { return closedScenes.count(scene) != 0; }
    // The player types text in the channel of that name, or whispers it to a player;
    // either goes to the server with the next frame. A channel the server told of none
    // of that name, one that takes no text or has not the player in it, or a player not
    // known, is an error of the run: the world's scenario asked for it, and the server
    // would drop the line without a word.
    void Say(const std::string& channel, const std::string& text);
    void Whisper(uint32_t to, const std::string& text);
    // Whether the server put the player in the channel of that name, or told of the
    // player in the world: what Say and Whisper need.
    bool IsInChannel(const std::string& channel) const { return memberOf.count(ChannelNamed(channel)) != 0; }
    bool KnowsPlayer(uint32_t id) const { return otherPlayers.count(id) != 0; }
    // One frame at game time time: the engine's fixed step of dt, the client's update and
    // its late pass. What the player sends to the server is appended to toServer.
    void Frame(double time, float dt, std::vector<Bytes>& toServer);
    // The client shuts down with its player, or as the run ends: each scene goes as an
    // engine unloads it. A closed host takes no more frames or messages.
    void Close();

private:
    struct HostObject;
    struct Scene;

    static void OnLog(lua_State* L, int32_t level, const char* message, const char* trace);
    static void OnMessage(lua_State* L, const QvMessageBuffer* message);
    static bool IsNil(QvGame* game, int64_t hostObject);
    static ClientHost* OfVm(lua_State* L);

    void DeclareGlobals();
    // The scenes the client holds as it handles message, followed as the message is sent.
    void FollowScenes(const Wire::GameMessage& message);
    // A message the client passes on: the engine's side of it.
    void HostMessage(lua_State* L, const Wire::GameMessage& message);
    void LoadScene(const Wire::LoadScene& load);
    void MakeScene(lua_State* L, const Wire::SceneState& state);
    void RunClientScript(lua_State* L, Scene& scene, const CompiledClientScript& script);
    void CallSpecialMethod(QvObjectRef* behaviour, int32_t index);
    // The scene of that number goes, its client scripts told first.
    void UnloadScene(int32_t number);
    void UnloadScene(Scene& scene);
    // The host lets go of its objects of the scene: scripts that still hold one find it
    // destroyed.
    void DisposeObjects(int32_t scene);
    void Dispose(HostObject& object);
    void Prune();
    void PrintEngineCalls();
    // Whether a client script may be made under networkId: not when the id is not a
    // behaviour of its scene on the server (reported).
    bool MeetsItsCounterpart(const CompiledClientScript& script, uint32_t networkId);
    void Spawn(lua_State* L, const Wire::PrefabInstantiated& spawned);
    void CharacterChanged(lua_State* L, const Wire::CharacterChanged& changed);
    // The live host object of a network id; null when there is none.
    HostObject* FindObject(uint32_t networkId);
    // Whether the host may make a server's object under networkId: not when a client
    // script holds it (an error of the run, reported), nor when the server's object is
    // there already (a scene's state names its spawned objects again).
    bool MayMakeServerObject(uint32_t networkId, const std::string& name);
    void Destroy(uint32_t networkId);
    void Error(const std::string& text);
    void Learn(const Wire::GameMessage& message);
    void Chat(const Wire::ChatMessage& chat);
    void ChannelPlayerAdded(const Wire::ChatChannelPlayerAdded& added);
    std::string ChannelName(uint64_t channelId) const;
    // The id of the channel of that name the server told of; 0 when none.
    uint64_t ChannelNamed(const std::string& name) const;
    // Why the player cannot type in the channel of that name; empty when it can.
    std::string CannotType(const std::string& channel) const;
    std::string AssetName(const Wire::Id96Table* id) const;

    // A host object the client knows by address; MakeHostObject also makes its engine
    // object of the named type, MakeGameObject a game object and its transform, paired.
    HostObject& AddHostObject(std::string name, uint32_t networkId);
    HostObject& MakeHostObject(lua_State* L, const char* type, std::string name, uint32_t networkId);
    HostObject& MakeGameObject(lua_State* L, std::string name, uint32_t networkId);

    uint32_t playerId;
    Appearance appearance;
    const ClientWorld& world;
    lua_State* L = nullptr;
    int32_t vmId = 0;
    QvGame* game = nullptr;
    QvObjectRef* self = nullptr;
    int errors = 0;
    bool closed = false;
    // Owned by the host's session, which outlives its clients; null: nobody is told.
    LostTraffic* lostTraffic = nullptr;
    // What the client and the host send to the server, collected while the client runs.
    std::vector<Bytes> outbox;
    // Host objects live at stable addresses: the client knows each by its address.
    std::vector<std::unique_ptr<HostObject>> objects;
    std::vector<std::unique_ptr<Scene>> scenes;
    // The number of the world scene, whose state is the first the server sends; -1 before.
    int32_t worldScene = -1;
    // The scene the player is in as the client handles its messages, which the objects the
    // server makes for it belong to; -1 while it is in none.
    int32_t currentScene = -1;
    // As the messages are sent: the scene besides the world scene that the client will
    // hold (-1 for none), and those it will have closed.
    int32_t shownScene = -1;
    std::set<int32_t> closedScenes;
    std::map<uint64_t, std::string> channelNames;
    // The channels the server says the player is in, and those that take no text.
    std::set<uint64_t> memberOf;
    std::set<uint64_t> textless;
    // The other players in the world, as the server tells of them.
    std::set<uint32_t> otherPlayers;
    // The character objects the host made for players, by player: the server destroys a
    // character's game object, never the component the host made under its own id, so the
    // host lets go of it when its player leaves.
    std::map<uint32_t, uint32_t> madeCharacters;
};

} // namespace Quorvale::Tools
