// ClientHost: the client's VM and callbacks, the engine's side of the messages it passes
// on, and the player's chat.
#include "tools/qvhost/ClientHost.h"

#include "tools/qvhost/LogLines.h"
#include "tools/qvhost/LostTraffic.h"

#include "tools/engine/CallbackGuard.h"
#include "tools/engine/StandInEngine.h"
#include "tools/worldpack/PrintableText.h"
#include "tools/worldpack/WorldFolder.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <utility>

namespace Quorvale::Tools {

struct ClientHost::HostObject
{
    std::string name;
    uint32_t networkId = 0;
    // The client's handle of the object.
    QvObjectRef* ref = nullptr;
    // A game object's transform, an object of its own.
    HostObject* transform = nullptr;
    bool destroyed = false;
    // The scene the object came with; -1 for none.
    int32_t scene = -1;
    // The component of a client script: the server never made it, so it never destroys
    // it, whatever network id the script holds.
    bool clientScript = false;
};

struct ClientHost::Scene
{
    int32_t number = 0;
    std::string name;
    HostObject* root = nullptr;
    std::vector<QvObjectRef*> behaviours;
};

namespace {

// Every live client host; the callbacks find theirs by VM or game.
std::vector<ClientHost*> hosts;

// The host whose VM is being made: a VM that cannot be made says why with no state.
ClientHost* creating = nullptr;

// The messages a client builds and sends to its server; every other message the client
// passes on is an incoming one, for the host's own handling. A server never sends these
// kinds to a client, and the client keeps the incoming remote calls and results to itself.
bool IsToServer(Wire::GameMessageType type)
{
    switch (type)
    {
    case Wire::GameMessageType::ServerEventFired:
    case Wire::GameMessageType::RemoteInvoke:
    case Wire::GameMessageType::RemoteResult:
    case Wire::GameMessageType::RequestOwnership:
    case Wire::GameMessageType::ClearOwnership:
    case Wire::GameMessageType::TimeSyncRequest:
        return true;
    default:
        return false;
    }
}

// The special methods the host calls itself, by the client's numbering. Start, Update,
// LateUpdate and FixedUpdate are the client's own passes; the trigger and collision
// methods need a physics the stand-in engine does not have.
constexpr int32_t kAwake = 0;
constexpr int32_t kOnEnable = 1;
constexpr int32_t kOnDisable = 6;
constexpr int32_t kOnDestroy = 7;

// Why a network id can be taken: the manifest's offset of a client script's.
constexpr const char* kCollisionReason =
    ": a client script's \"networkIdInScene\" falls on an object the server makes in the scene";

// Why such a client script is not run.
constexpr const char* kNotACounterpart =
    " is not run: a client script's \"networkIdInScene\" must name a behaviour of its scene on the server";

// Why a scenario's chat line cannot be typed, after the channel's name.
constexpr const char* kNoSuchChannel = "the server told of no channel of that name";
// After "player N".
constexpr const char* kNotInChannel = " is not in that channel";
constexpr const char* kTakesNoText = "the channel takes no text";

// Channel ids fit in 32 bits; a wider id names the whisper between two players.
bool IsWhisper(uint64_t channelId)
{
    return channelId > UINT32_MAX;
}

const char* Text(const flatbuffers::String* text)
{
    return text != nullptr ? text->c_str() : "";
}

const char* LevelName(int32_t level)
{
    switch (level)
    {
    case 0:
        return "";
    case 1:
        return "warning: ";
    default:
        return "error: ";
    }
}

} // namespace

ClientHost::ClientHost(uint32_t playerId, Appearance appearance, const ClientWorld& world)
    : playerId(playerId)
    , appearance(std::move(appearance))
    , world(world)
{
    QvVMOptions options{OnLog, nullptr, 1};
    creating = this;
    L = qv_Lua_CreateVM(&options);
    creating = nullptr;
    if (L == nullptr)
    {
        Error("no VM was created");
        return;
    }
    vmId = qv_Lua_GetVmId(L);
    hosts.push_back(this);
    QvGameClientCallbacks callbacks{OnMessage, nullptr, IsNil};
    game = qv_Game_CreateClient(L, &callbacks);
    if (game == nullptr)
    {
        // Without a client nothing owns the VM; it stays with the process.
        Error("no client was created");
        return;
    }
    // The engine's types first, then the client's extensions of them.
    DeclareEngineTypes(L);
    qv_Game_RegisterOverrideTypes(game);
    DeclareGlobals();
}

ClientHost::~ClientHost()
{
    if (game != nullptr)
    {
        // The scenes' scripts run as they close and may find no memory; the host's
        // objects go all the same.
        Guarded([&] { Close(); });
        for (const std::unique_ptr<Scene>& scene : scenes)
            for (QvObjectRef* behaviour : scene->behaviours)
                qv_Game_DisposeObject(behaviour);
        for (const std::unique_ptr<HostObject>& object : objects)
            if (object->ref != nullptr)
                qv_Game_DisposeObject(object->ref);
        qv_Game_DisposeObject(self);
        qv_Game_Destroy(game);
    }
    hosts.erase(std::remove(hosts.begin(), hosts.end(), this), hosts.end());
}

// Scripts reach the client as "game" and "client": its own object, with the players.
void ClientHost::DeclareGlobals()
{
    self = qv_Game_GetSelf(game, nullptr);
    if (self == nullptr)
        return;
    for (const char* name : {"game", "client"})
    {
        qv_Lua_PushString(L, name);
        qv_Game_PushObjectRef(L, self);
    }
    qv_Lua_RegisterGlobals(L, 2);
}

ClientHost* ClientHost::OfVm(lua_State* L)
{
    if (L == nullptr)
        return creating;
    int32_t vm = qv_Lua_GetVmId(L);
    for (ClientHost* host : hosts)
        if (host->vmId == vm)
            return host;
    return nullptr;
}

void ClientHost::OnLog(lua_State* L, int32_t level, const char* message, const char* trace)
{
    Guarded([&] {
        ClientHost* host = OfVm(L);
        if (host != nullptr && level >= 2)
            ++host->errors;
        if (level >= 2)
            NoteLoggedError(message != nullptr ? message : "");
        // With tracebacks on, every line carries its stack; only an error's helps the reader.
        PrintRecord("[client " + std::to_string(host != nullptr ? host->playerId : 0u) + "] ", LevelName(level),
                    message, level >= 2 ? trace : nullptr);
    });
}

void ClientHost::OnMessage(lua_State* L, const QvMessageBuffer* message)
{
    Guarded([&] {
        ClientHost* host = OfVm(L);
        if (host == nullptr || message == nullptr || message->data == nullptr || message->size <= 0)
            return;
        // The bytes last only for this call.
        Bytes bytes(message->data, message->data + message->size);
        const Wire::GameMessage* read = ReadGameMessage(bytes);
        if (read == nullptr)
        {
            host->Error("the client passed on unreadable bytes");
            return;
        }
        if (IsToServer(read->message_type()))
            host->outbox.push_back(std::move(bytes));
        else
            host->HostMessage(L, *read);
    });
}

// The engine object behind a script's object is gone once the server destroyed it; an
// address the host never handed out has nothing behind it.
bool ClientHost::IsNil(QvGame* game, int64_t hostObject)
{
    return Guarded(true, [&] {
        for (ClientHost* host : hosts)
        {
            if (host->game != game)
                continue;
            for (const std::unique_ptr<HostObject>& object : host->objects)
                if (reinterpret_cast<int64_t>(object.get()) == hostObject)
                    return object->destroyed;
        }
        return true;
    });
}

void ClientHost::Receive(const Bytes& bytes, const Wire::GameMessage& message)
{
    if (game == nullptr || closed)
        return;
    FollowScenes(message);
    QvMessageBuffer buffer{int32_t(bytes.size()), bytes.data()};
    qv_Game_PushMessage(game, &buffer);
}

// The client handles its messages in the order they are sent, so what it holds then
// follows from them: the world scene's state comes first, and a scene's load request
// closes the scene besides it, until that scene's state comes again.
void ClientHost::FollowScenes(const Wire::GameMessage& message)
{
    if (const auto* state = message.message_as_SceneState())
    {
        int32_t number = state->scene_number();
        if (worldScene < 0)
            worldScene = number;
        if (number == worldScene)
            return;
        closedScenes.erase(number);
        shownScene = number;
    }
    else if (message.message_type() == Wire::GameMessageType::LoadScene && shownScene >= 0)
    {
        closedScenes.insert(shownScene);
        shownScene = -1;
    }
}

// The engine's frame: its fixed step, one a frame of the frame's own length, then the
// update (which starts the behaviours new since the last one) and the late pass.
void ClientHost::Frame(double time, float dt, std::vector<Bytes>& toServer)
{
    if (game == nullptr || closed)
        return;
    qv_Game_SetTime(game, time);
    qv_Game_FixedUpdate(game, dt);
    qv_Game_Update(game, dt);
    qv_Game_LateUpdate(game);
    PrintEngineCalls();
    for (Bytes& message : outbox)
        toServer.push_back(std::move(message));
    outbox.clear();
}

// As an engine quits: every scene goes, in the order they came. What the scripts send
// then has no server to go to.
void ClientHost::Close()
{
    if (game == nullptr || closed)
        return;
    closed = true;
    std::vector<std::unique_ptr<Scene>> closing = std::move(scenes);
    scenes.clear();
    for (const std::unique_ptr<Scene>& scene : closing)
        UnloadScene(*scene);
    PrintEngineCalls();
    outbox.clear();
}

void ClientHost::PrintEngineCalls()
{
    for (const std::string& call : TakeEngineCallLines(L))
        PrintLine(stdout, "[client " + std::to_string(playerId) + " host] engine call: " + call);
}

void ClientHost::HostMessage(lua_State* L, const Wire::GameMessage& message)
{
    switch (message.message_type())
    {
    case Wire::GameMessageType::Welcome:
        if (const auto* welcome = message.message_as_Welcome())
            PrintFormatted(stdout, "[client %u host] welcomed as player %u with %u messages", playerId,
                           welcome->player_id(), welcome->messages() != nullptr ? welcome->messages()->size() : 0u);
        break;
    case Wire::GameMessageType::LoadScene:
        if (const auto* load = message.message_as_LoadScene())
            LoadScene(*load);
        break;
    case Wire::GameMessageType::SceneState:
        if (const auto* state = message.message_as_SceneState())
            MakeScene(L, *state);
        break;
    case Wire::GameMessageType::PrefabInstantiated:
        if (const auto* spawned = message.message_as_PrefabInstantiated())
            Spawn(L, *spawned);
        break;
    case Wire::GameMessageType::ObjectDestroyed:
        if (const auto* destroyed = message.message_as_ObjectDestroyed())
            Destroy(destroyed->network_id());
        break;
    case Wire::GameMessageType::PlayerEnteredScene:
        if (const auto* entered = message.message_as_PlayerEnteredScene())
            PrintFormatted(stdout, "[client %u host] player %u is in scene %d", playerId, entered->player_id(),
                           entered->scene_number());
        break;
    case Wire::GameMessageType::PlayerLeftScene:
        // The server tells a player itself that it left a scene only when the scene is
        // unloaded; the others' leaving changes nothing here.
        if (const auto* left = message.message_as_PlayerLeftScene(); left != nullptr && left->player_id() == playerId)
            UnloadScene(left->scene_number());
        break;
    case Wire::GameMessageType::CharacterChanged:
        if (const auto* changed = message.message_as_CharacterChanged())
            CharacterChanged(L, *changed);
        break;
    case Wire::GameMessageType::GoldReceived:
        if (const auto* gold = message.message_as_GoldReceived())
            PrintFormatted(stdout, "[client %u host] received %d gold", playerId, gold->amount());
        break;
    case Wire::GameMessageType::ChatMessage:
        if (const auto* chat = message.message_as_ChatMessage())
            Chat(*chat);
        break;
    case Wire::GameMessageType::ChatChannelPlayerAdded:
        if (const auto* added = message.message_as_ChatChannelPlayerAdded())
            ChannelPlayerAdded(*added);
        break;
    default:
        Learn(message);
        break;
    }
}

// The host loads the scene and reports it, naming the scene it was asked for; the server
// moves the player in only on that report, and then sends the scene's state. As an engine
// that holds the world scene and one scene besides does, it first unloads the scene the
// player was in, unless that is the world scene; a later return loads it anew.
void ClientHost::LoadScene(const Wire::LoadScene& load)
{
    std::vector<int32_t> left;
    for (const std::unique_ptr<Scene>& scene : scenes)
        if (scene->number != worldScene)
            left.push_back(scene->number);
    for (int32_t number : left)
        UnloadScene(number);
    currentScene = -1;
    PrintFormatted(stdout, "[client %u host] loads %s and reports it loaded", playerId,
                   AssetName(load.scene_id()).c_str());
    outbox.push_back(SceneLoadedMessage(load.scene_id()));
}

// The host sees a scene's state before the client replays it: the scene's object and its
// client scripts exist by then, so the scripts hear of the players present and of the
// scene's objects, values and characters as the replay brings them. A later state of a
// scene the host has made (the server sends one each time the player enters the scene)
// only brings it up to date: the client replays it into the scripts that run already.
void ClientHost::MakeScene(lua_State* L, const Wire::SceneState& state)
{
    std::string name = AssetName(state.scene_id());
    PrintFormatted(stdout, "[client %u host] state of scene %d (%s): %u messages", playerId, state.scene_number(),
                   name.c_str(), state.messages() != nullptr ? state.messages()->size() : 0u);
    const Wire::Id96Table* id = state.scene_id();
    currentScene = state.scene_number();
    auto made = std::find_if(scenes.begin(), scenes.end(), [&](const std::unique_ptr<Scene>& scene) {
        return scene->number == state.scene_number();
    });
    if (id == nullptr || made != scenes.end())
        return;
    Id96 sceneId = Id96::FromWords(int32_t(id->word0()), int32_t(id->word1()), int32_t(id->word2()));
    auto scene = std::make_unique<Scene>();
    scene->number = state.scene_number();
    scene->name = name;
    scene->root = &MakeGameObject(L, name, 0);
    if (lostTraffic != nullptr)
        lostTraffic->SceneLoaded(playerId, scene->number);
    for (const CompiledClientScript& script : world.scripts)
    {
        if (!(script.scene == sceneId))
            continue;
        // An offset names the network id of the server's behaviour it stands for.
        uint32_t networkId = script.networkIdInScene ? state.network_id() + *script.networkIdInScene : 0;
        if (!MeetsItsCounterpart(script, networkId))
            continue;
        if (HostObject* holder = FindObject(networkId))
        {
            Error("network id " + std::to_string(networkId) + " is held by " + holder->name + ", so " + script.file +
                  " is not run" + kCollisionReason);
            continue;
        }
        PrintFormatted(stdout, "[client %u host] runs %s in scene %d (network id %u)", playerId, script.file.c_str(),
                       scene->number, networkId);
        if (lostTraffic != nullptr)
            lostTraffic->ScriptRuns(playerId, script.file, networkId, scene->number, sceneId);
        // The script's own component of the scene's object: its host object is its own.
        HostObject& component = AddHostObject(script.file, networkId);
        component.clientScript = true;
        QvObjectRef* behaviour = qv_GameClient_CreateBehaviour(L, 0, &component, networkId, scene->number, true);
        if (behaviour == nullptr)
            continue;
        scene->behaviours.push_back(behaviour);
        RunClientScript(L, *scene, script);
    }
    // As an engine loads a scene: every script has run before any Awake, and each is
    // awake and enabled before the update starts them all.
    for (QvObjectRef* behaviour : scene->behaviours)
    {
        CallSpecialMethod(behaviour, kAwake);
        CallSpecialMethod(behaviour, kOnEnable);
    }
    scenes.push_back(std::move(scene));
}

// A client script whose id is a player's would stand for that player in the client
// (GetNetworkObject would answer the script), and one whose id is the scene's object, its
// transform or a character meets nothing: the events and values it makes under its id
// are no server behaviour's.
bool ClientHost::MeetsItsCounterpart(const CompiledClientScript& script, uint32_t networkId)
{
    if (networkId == 0)
        return true;
    std::string refusal;
    if (networkId >= kFirstPlayerNetworkId)
        refusal = "is a player's";
    else if (script.counterpart && script.counterpart->kind != SceneIdHolder::Kind::Behaviour)
        refusal = "is " + script.counterpart->Describe() + " on the server";
    if (refusal.empty())
        return true;
    Error("network id " + std::to_string(networkId) + " " + refusal + ", so " + script.file + kNotACounterpart);
    return false;
}

// The behaviour is given the scene's object and its transform through the underscore
// globals, and runs its chunk once.
void ClientHost::RunClientScript(lua_State* L, Scene& scene, const CompiledClientScript& script)
{
    if (scene.root->ref == nullptr || scene.root->transform == nullptr || scene.root->transform->ref == nullptr)
        return;
    // Errors and tracebacks name the chunk inside their text: a file name is one line.
    std::string chunkName = "@" + Printable(script.file);
    QvByteCode* code = qv_Lua_CreateByteCode(script.code.data(), int32_t(script.code.size()), chunkName.c_str());
    if (code == nullptr)
        return;
    qv_Lua_PushString(L, "_gameObject");
    qv_Game_PushObjectRef(L, scene.root->ref);
    qv_Lua_PushString(L, "_transform");
    qv_Game_PushObjectRef(L, scene.root->transform->ref);
    qv_GameClient_RunBehaviour(L, scene.behaviours.back(), code, 2, 0);
    qv_Lua_FreeByteCode(code);
}

// Called whether or not the script has the method: OnEnable and OnDisable move the
// behaviour in and out of the client's passes either way.
void ClientHost::CallSpecialMethod(QvObjectRef* behaviour, int32_t index)
{
    qv_GameClient_CallBehaviourSpecialMethod(L, behaviour, index, 0);
}

void ClientHost::UnloadScene(int32_t number)
{
    auto found = std::find_if(scenes.begin(), scenes.end(),
                              [&](const std::unique_ptr<Scene>& scene) { return scene->number == number; });
    if (found == scenes.end())
        return;
    PrintFormatted(stdout, "[client %u host] unloads scene %d (%s)", playerId, number, (*found)->name.c_str());
    // The scene leaves the list before its scripts hear of it, so that nothing they do
    // reaches it again.
    std::unique_ptr<Scene> scene = std::move(*found);
    scenes.erase(found);
    if (lostTraffic != nullptr)
        lostTraffic->SceneUnloaded(playerId, number);
    UnloadScene(*scene);
}

// Each client script is disabled and then destroyed, in the order they were made, before
// the scene's objects go; a later state of the scene makes it afresh.
void ClientHost::UnloadScene(Scene& scene)
{
    for (QvObjectRef* behaviour : scene.behaviours)
    {
        CallSpecialMethod(behaviour, kOnDisable);
        CallSpecialMethod(behaviour, kOnDestroy);
    }
    for (QvObjectRef* behaviour : scene.behaviours)
        qv_Game_DisposeObject(behaviour);
    scene.behaviours.clear();
    DisposeObjects(scene.number);
}

// The scene's own object and its transform, its client scripts' components, and what the
// server made in it (spawned objects, characters).
void ClientHost::DisposeObjects(int32_t scene)
{
    for (const std::unique_ptr<HostObject>& object : objects)
    {
        if (object->scene == scene)
            Dispose(*object);
    }
    Prune();
}

void ClientHost::Dispose(HostObject& object)
{
    object.destroyed = true;
    if (object.ref != nullptr)
        qv_Game_DisposeObject(object.ref);
    object.ref = nullptr;
}

// An object the host has let go of is forgotten, unless a scene or a live game object
// still points at it: a client that runs for long sees players and their characters come
// and go without end.
void ClientHost::Prune()
{
    std::unordered_set<const HostObject*> pointedAt;
    for (const std::unique_ptr<Scene>& scene : scenes)
        pointedAt.insert(scene->root);
    for (const std::unique_ptr<HostObject>& object : objects)
        if (!object->destroyed)
            pointedAt.insert(object->transform);
    std::erase_if(objects, [&](const std::unique_ptr<HostObject>& object) {
        return object->destroyed && object->ref == nullptr && !pointedAt.contains(object.get());
    });
}

// What the server spawned: a game object under the network id it announced, so scripts
// find it (a character, a network object) by that id.
void ClientHost::Spawn(lua_State* L, const Wire::PrefabInstantiated& spawned)
{
    std::string name = AssetName(spawned.prefab_id());
    if (!MayMakeServerObject(spawned.network_id(), "object " + std::to_string(spawned.network_id()) + " (" + name + ")"))
        return;
    MakeGameObject(L, name, spawned.network_id());
    PrintFormatted(stdout, "[client %u host] makes object %u, an instance of %s", playerId, spawned.network_id(),
                   name.c_str());
}

// The host sees a character change before the client looks the character up: a character
// the host has no object for yet (a component of a spawned object, which the spawn
// message does not name) is made here, so the client finds it.
void ClientHost::CharacterChanged(lua_State* L, const Wire::CharacterChanged& changed)
{
    uint32_t networkId = changed.network_id();
    if (networkId == 0)
    {
        PrintFormatted(stdout, "[client %u host] player %u has no character now", playerId, changed.player_id());
        return;
    }
    PrintFormatted(stdout, "[client %u host] player %u's character is object %u", playerId, changed.player_id(),
                   networkId);
    std::string name = "the character of player " + std::to_string(changed.player_id());
    if (!MayMakeServerObject(networkId, name))
        return;
    MakeHostObject(L, "Component", name, networkId);
    madeCharacters[changed.player_id()] = networkId;
}

// Objects without a network id are the host's own: no message names them.
ClientHost::HostObject* ClientHost::FindObject(uint32_t networkId)
{
    if (networkId == 0)
        return nullptr;
    for (const std::unique_ptr<HostObject>& object : objects)
        if (object->networkId == networkId && !object->destroyed)
            return object.get();
    return nullptr;
}

bool ClientHost::MayMakeServerObject(uint32_t networkId, const std::string& name)
{
    HostObject* holder = FindObject(networkId);
    if (holder == nullptr)
        return true;
    if (holder->clientScript)
        Error("network id " + std::to_string(networkId) + " is held by " + holder->name + ", so " + name +
              " is not made" + kCollisionReason);
    return false;
}

void ClientHost::Destroy(uint32_t networkId)
{
    if (networkId == 0)
        return;
    for (const std::unique_ptr<HostObject>& object : objects)
    {
        if (object->networkId != networkId || object->destroyed || object->clientScript)
            continue;
        PrintFormatted(stdout, "[client %u host] destroys object %u (%s)", playerId, networkId, object->name.c_str());
        // The handles go with the object, as the host's guide has it: a handle kept would
        // keep the client's object, and what it points at, for the life of the client.
        Dispose(*object);
        if (object->transform != nullptr)
            Dispose(*object->transform);
    }
    Prune();
}

void ClientHost::Error(const std::string& text)
{
    PrintFormatted(stdout, "[client %u host] error: %s", playerId, text.c_str());
    FlushLines(stdout);
    ++errors;
}

ClientHost::HostObject& ClientHost::AddHostObject(std::string name, uint32_t networkId)
{
    auto object = std::make_unique<HostObject>();
    object->name = std::move(name);
    object->networkId = networkId;
    object->scene = currentScene;
    objects.push_back(std::move(object));
    return *objects.back();
}

ClientHost::HostObject& ClientHost::MakeHostObject(lua_State* L, const char* type, std::string name,
                                                   uint32_t networkId)
{
    HostObject& object = AddHostObject(std::move(name), networkId);
    object.ref = qv_Game_CreateObject(L, qv_Lua_GetTypeCode(type), &object, networkId, 0);
    return object;
}

// A game object and its transform, each handed the other: scripts walk between them
// without calling the host.
ClientHost::HostObject& ClientHost::MakeGameObject(lua_State* L, std::string name, uint32_t networkId)
{
    HostObject& gameObject = MakeHostObject(L, "GameObject", name, networkId);
    HostObject& transform = MakeHostObject(L, "Transform", name + " transform", 0);
    gameObject.transform = &transform;
    if (gameObject.ref == nullptr || transform.ref == nullptr)
        return gameObject;
    qv_Game_PushObjectRef(L, transform.ref);
    qv_Game_SetObjectProperties(L, gameObject.ref, 1);
    qv_Game_PushObjectRef(L, gameObject.ref);
    qv_Game_SetObjectProperties(L, transform.ref, 1);
    return gameObject;
}

// What the host keeps of a message that the client passes on by itself or from its
// welcome: the other players, and the chat channels as the server announces them.
void ClientHost::Learn(const Wire::GameMessage& message)
{
    if (const auto* joined = message.message_as_PlayerJoined())
    {
        if (joined->player_id() == playerId)
            return;
        PrintFormatted(stdout, "[client %u host] learns of player %u", playerId, joined->player_id());
        otherPlayers.insert(joined->player_id());
        return;
    }
    if (const auto* left = message.message_as_PlayerLeft())
    {
        if (otherPlayers.erase(left->player_id()) != 0)
            PrintFormatted(stdout, "[client %u host] player %u left", playerId, left->player_id());
        if (auto made = madeCharacters.find(left->player_id()); made != madeCharacters.end())
        {
            if (HostObject* character = FindObject(made->second); character != nullptr && !character->clientScript)
                Dispose(*character);
            madeCharacters.erase(made);
            Prune();
        }
        return;
    }
    if (const Wire::ChatChannel* channel = message.message_as_ChatChannelCreated())
    {
        channelNames[channel->id()] = Text(channel->name());
        // Whether a channel takes text is fixed as the server makes it.
        if (!channel->allows_text())
            textless.insert(channel->id());
        // A channel of the welcome's snapshot names its members.
        if (channel->player_ids() != nullptr)
            for (uint32_t member : *channel->player_ids())
                if (member == playerId)
                    memberOf.insert(channel->id());
        PrintFormatted(stdout, "[client %u host] learns of channel \"%s\" (0x%" PRIx64 ")", playerId,
                       Text(channel->name()), channel->id());
        return;
    }
    if (const auto* destroyed = message.message_as_ChatChannelDestroyed())
    {
        channelNames.erase(destroyed->channel_id());
        memberOf.erase(destroyed->channel_id());
        textless.erase(destroyed->channel_id());
        return;
    }
    if (const auto* removed = message.message_as_ChatChannelPlayerRemoved())
        if (removed->player_id() == playerId)
            memberOf.erase(removed->channel_id());
}

void ClientHost::Chat(const Wire::ChatMessage& chat)
{
    if (IsWhisper(chat.channel_id()))
        PrintFormatted(stdout, "[client %u host] whisper from player %u: %s", playerId, chat.sender_id(),
                       Text(chat.text()));
    else
        PrintFormatted(stdout, "[client %u host] chat in %s from player %u: %s", playerId,
                       ChannelName(chat.channel_id()).c_str(), chat.sender_id(), Text(chat.text()));
}

// The host tells what the server says of its player's channels.
void ClientHost::ChannelPlayerAdded(const Wire::ChatChannelPlayerAdded& added)
{
    if (added.channel() == nullptr)
        return;
    uint64_t channelId = added.channel()->id();
    if (added.player_id() != playerId)
    {
        PrintFormatted(stdout, "[client %u host] player %u joined %s", playerId, added.player_id(),
                       ChannelName(channelId).c_str());
        return;
    }
    memberOf.insert(channelId);
    PrintFormatted(stdout, "[client %u host] was added to %s", playerId, ChannelName(channelId).c_str());
}

std::string ClientHost::ChannelName(uint64_t channelId) const
{
    auto found = channelNames.find(channelId);
    if (found != channelNames.end())
        return "\"" + found->second + "\"";
    char text[40];
    std::snprintf(text, sizeof(text), "channel 0x%" PRIx64, channelId);
    return text;
}

// The asset's archive path when the world came from a folder; its id otherwise.
std::string ClientHost::AssetName(const Wire::Id96Table* id) const
{
    if (id == nullptr)
        return "an unnamed asset";
    Id96 wanted = Id96::FromWords(int32_t(id->word0()), int32_t(id->word1()), int32_t(id->word2()));
    for (const auto& [assetId, path] : world.assetPaths)
        if (assetId == wanted)
            return path;
    char text[32];
    std::snprintf(text, sizeof(text), "%08x%08x%08x", id->word0(), id->word1(), id->word2());
    return text;
}

uint64_t ClientHost::ChannelNamed(const std::string& name) const
{
    for (const auto& [id, channelName] : channelNames)
        if (channelName == name)
            return id;
    return 0;
}

std::string ClientHost::CannotType(const std::string& channel) const
{
    uint64_t channelId = ChannelNamed(channel);
    // The server drops a line into a channel that takes no text before it looks at who typed it.
    if (textless.count(channelId) != 0)
        return kTakesNoText;
    if (channelId != 0)
        return memberOf.count(channelId) != 0 ? "" : "player " + std::to_string(playerId) + kNotInChannel;
    std::string reason = kNoSuchChannel;
    // Channel names are matched exactly; one that differs only in case is most likely meant.
    auto sameButCase = [&](const auto& known) {
        return std::equal(channel.begin(), channel.end(), known.second.begin(), known.second.end(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        });
    };
    auto meant = std::find_if(channelNames.begin(), channelNames.end(), sameButCase);
    if (meant != channelNames.end())
        reason += DidYouMean(meant->second);
    return reason;
}

void ClientHost::Say(const std::string& channel, const std::string& text)
{
    std::string refusal = CannotType(channel);
    if (!refusal.empty())
    {
        Error("cannot type in \"" + channel + "\": " + refusal);
        return;
    }
    uint64_t channelId = ChannelNamed(channel);
    PrintFormatted(stdout, "[client %u host] types in %s: %s", playerId, ChannelName(channelId).c_str(), text.c_str());
    outbox.push_back(ChatTextMessage(text, channelId));
}

// A whisper's channel is named by the pair of players, which either of them can compute.
void ClientHost::Whisper(uint32_t to, const std::string& text)
{
    if (otherPlayers.count(to) == 0)
    {
        Error("cannot whisper to player " + std::to_string(to) + ": the server told of no such player in the world");
        return;
    }
    PrintFormatted(stdout, "[client %u host] whispers to player %u: %s", playerId, to, text.c_str());
    outbox.push_back(ChatTextMessage(text, qv_Game_CreatePairedId(playerId, to)));
}

} // namespace Quorvale::Tools
