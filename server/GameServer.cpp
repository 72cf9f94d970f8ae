// The world server's life: construction and the scripting set-up, the bundle's type
// declarations, the update, sending, value synchronisation, ownership, the memory
// estimate, back-end requests and the state dump. Message handling and the players are
// in GameServerMessages.cpp.
#include "server/GameServer.h"

#include "game/core/Behaviour.h"
#include "game/core/Object.h"
#include "game/core/ObjectChecks.h"
#include "game/core/SideGame.h"
#include "game/core/Time.h"
#include "game/core/Timer.h"
#include "game/math/Color.h"
#include "game/math/Mathf.h"
#include "game/math/Quaternion.h"
#include "game/math/Vector2.h"
#include "game/math/Vector3.h"
#include "game/network/Event.h"
#include "game/network/Player.h"
#include "game/network/RemoteFunction.h"
#include "game/network/ScriptableObject.h"
#include "game/network/SideSetup.h"
#include "game/network/Value.h"
#include "game/network/WorldInstanceInfo.h"
#include "schema/EnvelopeBuilder.h"
#include "schema/EnvelopeReader.h"
#include "schema/WireBuilder.h"
#include "script/Environment.h"
#include "script/VM.h"
#include "server/bundle/ArchiveBundle.h"
#include "server/bundle/InvalidDataException.h"
#include "server/bundle/ZipBundle.h"
#include "server/chat/ChannelInfo.h"
#include "server/chat/ServerChat.h"
#include "server/objects/Component.h"
#include "server/objects/GameObject.h"
#include "server/objects/ObjectStatics.h"
#include "server/objects/Prefab.h"
#include "server/objects/ServerBehaviour.h"
#include "server/objects/ServerScriptableObject.h"
#include "server/objects/Transform.h"
#include "server/players/Anchor.h"
#include "server/players/Character.h"
#include "server/players/CharacterOutfit.h"
#include "server/players/Crew.h"
#include "server/players/Pet.h"
#include "server/players/ServerPlayer.h"
#include "server/rpc/HTTPClient.h"
#include "server/rpc/InternalTickets.h"
#include "server/rpc/Inventory.h"
#include "server/rpc/InventoryItem.h"
#include "server/rpc/InventoryTransaction.h"
#include "server/rpc/Leaderboard.h"
#include "server/rpc/Moderation.h"
#include "server/rpc/Payments.h"
#include "server/rpc/Storage.h"
#include "server/rpc/TicketEventUserStatus.h"
#include "server/rpc/TicketsTransaction.h"
#include "server/rpc/UserBan.h"
#include "server/rpc/Wallet.h"
#include "server/rpc/WalletState.h"
#include "server/rpc/WorldProduct.h"
#include "server/scenes/Scene.h"

#include <lualib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace Quorvale::Server {
namespace {

// The readers take bytes in neither format for an empty zip; a world server refuses
// them, so that damaged bytes are never taken for an empty world. A zip is known by its
// directory, which the zip reader finds from the end of the bytes wherever it starts. A
// bundle that lists nothing is whole, and makes a server without a world scene, as a
// bundle without a World entry does.
std::shared_ptr<Bundle> OpenBundle(MemoryStream& stream)
{
    std::shared_ptr<Bundle> bundle = Bundle::Open(stream);
    auto* zip = dynamic_cast<ZipBundle*>(bundle.get());
    if (zip != nullptr && !zip->HasDirectory())
        throw InvalidDataException(kNeitherFormat);
    return bundle;
}

// One game object with its components and, recursively, the objects under it; the
// lists appear only when they are not empty, the owner only when there is one.
nlohmann::json SerializeObject(GameObject& object)
{
    nlohmann::json value = {{"networkId", object.GetNetworkId()}, {"name", object.GetName()}};
    if (object.GetOwnerId() != 0)
        value["ownerId"] = object.GetOwnerId();
    nlohmann::json components = nlohmann::json::array();
    for (const std::shared_ptr<Object>& component : object.GetComponents())
    {
        if (!component || component->GetType() == nullptr)
            continue;
        nlohmann::json item = {{"networkId", component->GetNetworkId()}, {"type", component->GetType()->name}};
        if (component->GetOwnerId() != 0)
            item["ownerId"] = component->GetOwnerId();
        auto behaviour = std::dynamic_pointer_cast<ServerBehaviour>(component);
        if (behaviour && behaviour->GetEntry())
            item["script"] = behaviour->GetEntry()->name;
        components.push_back(std::move(item));
    }
    nlohmann::json children = nlohmann::json::array();
    if (const std::shared_ptr<Transform>& transform = object.GetTransform())
    {
        for (const std::shared_ptr<Transform>& child : transform->GetChildren())
        {
            if (child && child->GetOwner())
                children.push_back(SerializeObject(*child->GetOwner()));
        }
    }
    if (!components.empty())
        value["components"] = std::move(components);
    if (!children.empty())
        value["children"] = std::move(children);
    return value;
}

} // namespace

const TypeName GameServer::typeName("GameServer");

GameServer::GameServer(const GameServerBundle& source, const GameServerCallbacks& hostCallbacks)
    : bundleStream(const_cast<uint8_t*>(source.data), uint32_t(source.length), true)
    , callbacks(hostCallbacks)
{
    SetServerSide(this);
    // Back-end requests leave through the outgoing queue like every other envelope.
    requestManager.SetSendCallback([this](std::unique_ptr<Message> message) { Send(std::move(message)); });
    bundle = OpenBundle(bundleStream);
    SetupScripting(hostCallbacks);
    // Every asset is loaded and run before the prefabs are made; prefabs hold only their
    // bytecode until a scene or a script instantiates them.
    LoadScriptableObjects();
    LoadPrefabs();
}

GameServer::~GameServer()
{
    // Nothing a pending request holds may send while the server comes apart.
    requestManager.SetSendCallback(nullptr);
}

void GameServer::SetupScripting(const GameServerCallbacks& hostCallbacks)
{
    Lua::VMOptions options{};
    options.logCallback = LogHook;
    options.requireCallback = ResolveModule;
    options.traceback = hostCallbacks.logWithTraceCallback != nullptr ? 1 : 0;
    Initialise(new Lua::VM(options), true, nullptr);
    lua_State* L = MainState();
    int32_t status = GetVM()->Protected(L, 0, 0, [&](lua_State* S) {
        RegisterNativeTypes(S);
        RegisterScriptTypes(S);
        std::shared_ptr<Lua::Environment> env = GetVM()->RootEnvironment();
        SideObjects made = CreateSideObjects(env, typeName);
        self = made.self;
        info = made.info;
        playerConnected = made.playerConnected;
        playerDisconnected = made.playerDisconnected;
        spectatorConnected = Event::Create(env, nullptr, "SpectatorConnected", nullptr);
        spectatorDisconnected = Event::Create(env, nullptr, "SpectatorDisconnected", nullptr);
        chat = std::make_shared<ServerChat>(self->GetEnvironment());
        lua_checkstack(S, 6);
        lua_pushstring(S, "server");
        self->Push(S, false);
        lua_pushstring(S, "game");
        self->Push(S, false);
        lua_pushstring(S, "Chat");
        chat->Push(S, false);
        self->GetEnvironment()->RegisterGlobals(S, 3);
    });
    GetVM()->TakeLastStatus();
    if (status != 0)
        throw SetupFailed{};
}

// The native script types in their registration order: every base before its first
// subtype (Object, then Game, then Component). Object registers twice: once bare, then
// again to merge what the other registrations left it.
void GameServer::RegisterNativeTypes(lua_State* L)
{
    RegisterServerObjectStatics(L);
    RegisterGameServerType(L);
    ScriptableObject::Register(L);
    ServerScriptableObject::Register(L);
    Component::Register(L);
    Vector2::Register(L);
    Vector3::Register(L);
    Quaternion::Register(L);
    Color::Register(L);
    Prefab::Register(L);
    Object::Register(L);
    ServerBehaviour::Register(L);
    RemoteFunction::Register(L);
    Event::Register(L);
    EventConnection::Register(L);
    GameObject::Register(L);
    Transform::Register(L);
    Player::Register(L);
    ServerPlayer::Register(L);
    User::Register(L);
    Pet::Register(L);
    RegisterValueTypes(L);
    Mathf::Register(L);
    RegisterTimeType(L);
    Timer::Register(L);
    Anchor::Register(L);
    Scene::Register(L);
    ServerChat::Register(L);
    ChannelInfo::Register(L);
    Character::Register(L);
    RPC::Storage::Register(L);
    RPC::Inventory::Register(L);
    RPC::InventoryItem::Register(L);
    RPC::InventoryReservation::Register(L);
    RPC::InventoryTransaction::Register(L);
    WorldProduct::Register(L);
    WorldProductPurchase::Register(L);
    Payments::Register(L);
    RPC::Wallet::Register(L);
    RPC::WalletState::Register(L);
    RPC::TicketEventItem::Register(L);
    RPC::TicketEventUserStatus::Register(L);
    RPC::TicketsTransaction::Register(L);
    RPC::InternalTickets::Register(L);
    HTTPRequest::Register(L);
    HTTPResponse::Register(L);
    HTTPClient::Register(L);
    LeaderboardEntry::Register(L);
    Leaderboard::Register(L);
    WorldInstanceInfo::Register(L);
    Moderation::Register(L);
    UserBan::Register(L);
    // Before any script runs: the literal reader fixes its constructible types on first use.
    CharacterClothing::Register(L);
    CharacterOutfit::Register(L);
    CrewFlag::Register(L);
    CrewRules::Register(L);
    Crew::Register(L);
}

// The bundle's type declarations: one chunk that calls OP_T for every class its
// behaviours and scriptable objects name. A chunk that fails ends the set-up.
void GameServer::RegisterScriptTypes(lua_State* L)
{
    std::shared_ptr<Bundle::Entry> entry = bundle->FindEntryByName(Bundle::Script, kTypesChunkPath);
    if (!entry)
        return;
    std::vector<uint8_t> bytes = bundle->ReadEntryData(entry);
    if (bytes.empty())
        return;
    lua_pushcfunction(L, DeclareType, kDeclareTypeFunction);
    Lua::NativeSetGlobal(L, kDeclareTypeFunction);
    Lua::ByteCode code{bytes.data(), int32_t(bytes.size()), const_cast<char*>(kTypesChunkName)};
    int32_t results = GetVM()->Run(L, code, 1, nullptr, kTypesChunkName);
    lua_settop(L, lua_gettop(L) - results);
    lua_pushnil(L);
    Lua::NativeSetGlobal(L, kDeclareTypeFunction);
    if (results == 0)
        luaL_error(L, "%s", kTypesChunkFailed);
}

// OP_T(name, kind): declares a behaviour class (kind 0) or a scriptable-object class.
// Only the bundle's own classes may be declared again: a native or host type keeps its
// shape and its base.
int GameServer::DeclareType(lua_State* L)
{
    const char* name = luaL_checklstring(L, 1, nullptr);
    lua_Integer kind = luaL_optinteger(L, 2, 0);
    GameServer& server = SideGame<GameServer>(L);
    TypeCode code = HashTypeName(name);
    Lua::VM& vm = Lua::VM::FromState(L);
    if (vm.FindType(code) != nullptr && !server.declaredTypes.contains(code))
        luaL_error(L, kNotOwnType, name);
    TypeDescriptor descriptor{};
    descriptor.name = name;
    descriptor.baseCode = kind != 0 ? ServerScriptableObject::typeName.code : Behaviour::typeName.code;
    vm.RegisterType(descriptor, L);
    server.declaredTypes.insert(code);
    return 0;
}

Type* GameServer::CheckScriptClass(lua_State* L, const std::string& name, const TypeName& base) const
{
    Type* type = Lua::VM::FromState(L).FindType(HashTypeName(name));
    if (type == nullptr || !declaredTypes.contains(type->code) || !Type::IsA(type, base))
        luaL_error(L, kNotAScriptClass, name.c_str(), base.name.c_str());
    return type;
}

void GameServer::LogHook(lua_State* L, int32_t level, const char* message, const char* trace)
{
    // Installed on the server's own VM only; a line from before the game exists is
    // dropped, since there is no host to take it yet.
    auto* server = dynamic_cast<GameServer*>(Game::TryOf(L));
    if (server != nullptr)
        server->LogLine(level, message, trace);
}

void GameServer::LogLine(int32_t level, const char* message, const char* trace) const
{
    std::string text = level == 1 ? kWarningPrefix : level == 2 ? kErrorPrefix : "";
    text += message != nullptr ? message : "";
    if (callbacks.logCallback != nullptr)
        callbacks.logCallback(text.c_str());
    else if (callbacks.logWithTraceCallback != nullptr)
        callbacks.logWithTraceCallback(text.c_str(), trace != nullptr ? trace : "");
}

void GameServer::Update(float dt)
{
    if (loading)
    {
        LoadWorld();
        loading = false;
    }
    ServerTimeEstimator& clock = Time();
    double previous = clock.time;
    clock.time = previous + dt;
    clock.serverTime = previous;
    Game::Update(dt);
    FixedUpdate(dt);
    LateUpdate();
    requestManager.Update(MainState());
    ReportSpectatorCount(previous);
    double start = lua_clock();
    GetVM()->GcStep();
    GetProfiler().AddGcTime((lua_clock() - start) * 1000000.0);
}

void GameServer::Send(std::unique_ptr<Message> message)
{
    Game::Send(std::move(message));
}

// The ids name the connections that hold them now; the envelope is built as the host
// takes the message (FinishOutgoing), so a connection that leaves meanwhile gets nothing
// of it and its id's next connection nothing either. Ids no connection holds are left
// out, and a list of nobody else sends nothing: an empty one would address everyone.
void GameServer::SendToPlayers(std::unique_ptr<Message> message, const std::vector<uint32_t>& playerIds)
{
    if (!message || message->kind != MessageKindGame)
        return;
    std::vector<ConnectionHandle> handles;
    handles.reserve(playerIds.size());
    for (uint32_t id : playerIds)
    {
        if (auto found = connections.find(id); found != connections.end())
            handles.push_back({id, found->second});
    }
    if (handles.empty() && !playerIds.empty())
        return;
    message->recipients = std::move(handles);
    Send(std::move(message));
}

bool GameServer::FinishOutgoing(Message& message)
{
    if (!message.recipients)
        return true;
    std::vector<ConnectionHandle> handles = std::move(*message.recipients);
    message.recipients.reset();
    forwardIds.clear();
    for (const ConnectionHandle& handle : handles)
    {
        if (IsConnected(handle))
            forwardIds.push_back(handle.id);
    }
    if (forwardIds.empty() && !handles.empty())
        return false;
    message.bytes = BuildForwardToPlayers(message.bytes, forwardIds);
    message.kind = MessageKindEnvelope;
    return true;
}

bool GameServer::IsConnected(const ConnectionHandle& handle) const
{
    auto found = connections.find(handle.id);
    return found != connections.end() && found->second == handle.generation;
}

std::vector<uint32_t> GameServer::GetPlayerIds(uint32_t exceptId)
{
    std::vector<uint32_t> ids;
    ids.reserve(GetPlayers().size() + spectatorIds.size());
    for (const std::shared_ptr<Player>& player : GetPlayers())
        ids.push_back(player->GetId());
    ids.insert(ids.end(), spectatorIds.begin(), spectatorIds.end());
    if (exceptId != 0)
        std::erase(ids, exceptId);
    return ids;
}

bool GameServer::IsWorldScene(const Object& scene)
{
    return worldScene && &scene == worldScene.get();
}

std::vector<uint32_t> GameServer::GetScenePlayerIds(Object& scene, uint32_t exceptId)
{
    auto* typed = dynamic_cast<Scene*>(&scene);
    return typed != nullptr ? typed->GetPlayerIds(exceptId) : std::vector<uint32_t>{};
}

// The scene lives on in the server's lists (or in whoever asked for it) for the caller's
// use of the pointer.
Object* GameServer::GetSceneOf(Behaviour& behaviour)
{
    return GetBehaviourScene(behaviour).get();
}

void GameServer::SyncValue(Value* value)
{
    if (value != nullptr)
        SendValueChange(*this, *value);
}

void GameServer::SetMatchMakingPriority(double priority)
{
    double clamped = std::isnan(priority) ? 1.0 : std::min(priority, 1.0);
    clamped = std::max(clamped, 0.0);
    if (clamped == matchMakingPriority)
        return;
    matchMakingPriority = clamped;
    Send(std::make_unique<Message>(MessageKindEnvelope, BuildMatchmakingPriority(float(clamped))));
}

int GameServer::RequestOwnership(lua_State* L)
{
    luaL_error(L, "%s", kRequestOwnershipOnServer);
}

int GameServer::ClearOwnership(lua_State* L)
{
    luaL_error(L, "%s", kClearOwnershipOnServer);
}

int GameServer::SetOwner(lua_State* L)
{
    std::shared_ptr<Object> object = CheckObject(L, 1);
    if (object->GetNetworkId() == 0)
        luaL_error(L, "%s", kNonNetworkedOwner);
    std::shared_ptr<Player> owner = OptPlayer(L, 2);
    // Ownership belongs to a connection: a player who has left owns nothing again, and
    // the write changes nothing, as moving such a player to a scene does.
    if (owner && owner->IsDisconnected())
        return 0;
    uint32_t ownerId = owner ? owner->GetId() : 0;
    if (ownerId == object->GetOwnerId())
        return 0;
    object->SetOwnerId(ownerId);
    SendOwnerChanged(object->GetNetworkId(), ownerId);
    return 0;
}

void GameServer::SendOwnerChanged(uint32_t networkId, uint32_t ownerId)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    auto changed = Wire::CreateOwnerChanged(builder, networkId, ownerId);
    SendToAll(GameMessage(FinishGameMessageBytes(builder, changed)));
}

// What a leaving player owned is nobody's now, and every client is told as of any owner
// change: a later connection under its id owns none of it.
void GameServer::ReleaseOwnership(uint32_t playerId)
{
    for (const std::shared_ptr<Object>& object : GetRegistry()->GetObjectsOwnedBy(playerId))
    {
        object->SetOwnerId(0);
        if (object->GetNetworkId() != 0)
            SendOwnerChanged(object->GetNetworkId(), 0);
    }
}

bool GameServer::IsApiVersionAtLeast(int32_t, int32_t, int32_t)
{
    return true;
}

uint32_t GameServer::GetMemoryUsage()
{
    uint32_t total = bundleStream.GetLength() + Game::GetMemoryUsage();
    total += 80 * uint32_t(spectatorIds.size()) + 672;
    for (const auto& [id, spectator] : spectators)
        total += uint32_t(spectator.userId.size() + spectator.userName.size());
    if (bundle)
        total += bundle->GetMemoryUsage();
    if (const std::shared_ptr<ObjectRegistry>& registry = GetRegistry())
    {
        total += UnreferencedEventsMemoryUsage(*registry, {playerConnected.get(), playerDisconnected.get(),
                                                           spectatorConnected.get(), spectatorDisconnected.get()});
        // Objects scripts hold are counted on their own; the spectator scene is counted
        // with the loaded ones unless it has been unloaded since.
        auto count = [&](const std::shared_ptr<Object>& object) {
            if (object && !registry->IsReferenced(object.get()))
                total += object->GetMemoryUsage();
        };
        for (const std::shared_ptr<Scene>& scene : scenes)
            count(scene);
        count(worldScene);
        if (spectatorScene != worldScene && std::find(scenes.begin(), scenes.end(), spectatorScene) == scenes.end())
            count(spectatorScene);
        for (const auto& [id, prefab] : prefabs)
            count(prefab);
        for (const auto& [id, object] : scriptableObjects)
            count(object);
    }
    return total;
}

void GameServer::SendRequest(lua_State* L, int32_t callbackRef, std::unique_ptr<RPC::BaseRequest> request)
{
    uint32_t requestId = AddPendingCallbackFromFunction(L, callbackRef);
    requestManager.Send(requestId, std::move(request));
}

void GameServer::SendRequestWithId(uint64_t requestId, std::unique_ptr<RPC::BaseRequest> request)
{
    requestManager.Send(requestId, std::move(request));
}

// The players, then every scene scripts loaded with its clients and its whole object
// tree (the world scene is not listed). Names that are not valid UTF-8 are written with
// replacement characters, so the dump cannot fail.
std::string GameServer::Serialize()
{
    nlohmann::json players = nlohmann::json::array();
    for (const std::shared_ptr<Player>& player : GetPlayers())
    {
        players.push_back({{"sessionId", player->GetId()},
                           {"networkId", player->GetNetworkId()},
                           {"name", player->GetUserName()}});
    }
    nlohmann::json sceneList = nlohmann::json::array();
    for (const std::shared_ptr<Scene>& scene : scenes)
    {
        nlohmann::json entry = {{"sceneId", uint32_t(scene->GetId())},
                                {"networkId", scene->GetNetworkId()},
                                {"scenePlayers", scene->GetPlayerIds(0)}};
        // An unloaded scene has no tree to show.
        entry["root"] = scene->GetRoot() ? SerializeObject(*scene->GetRoot()) : nlohmann::json();
        sceneList.push_back(std::move(entry));
    }
    nlohmann::json document = {{"players", std::move(players)}, {"scenes", std::move(sceneList)}};
    return document.dump(0, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace Quorvale::Server
