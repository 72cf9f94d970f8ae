// Scene: loading and unloading, players and spectators, spawned and destroyed objects,
// modules, and the script type. The full state for a newcomer is in SceneState.cpp.
#include "server/scenes/Scene.h"

#include "game/core/Behaviour.h"
#include "game/core/Game.h"
#include "game/core/Message.h"
#include "game/core/ObjectChecks.h"
#include "game/core/ObjectEnvironment.h"
#include "game/core/ObjectRegistry.h"
#include "game/core/ServerSide.h"
#include "game/math/Quaternion.h"
#include "game/network/Event.h"
#include "game/network/Player.h"
#include "game/network/Value.h"
#include "schema/WireBuilder.h"
#include "script/Environment.h"
#include "script/VM.h"
#include "server/objects/GameObject.h"
#include "server/objects/ObjectHost.h"
#include "server/objects/Prefab.h"
#include "server/objects/ReleaseScope.h"
#include "server/objects/ServerBehaviour.h"
#include "server/objects/Transform.h"
#include "server/scenes/ScenePlayer.h"

#include <lualib.h>

#include <algorithm>

namespace Quorvale::Server {

const TypeName Scene::typeName("Scene");

std::shared_ptr<Scene> Scene::Create(lua_State* L, std::shared_ptr<Lua::Environment> environment, int32_t id)
{
    auto* server = dynamic_cast<ObjectHost*>(Game::TryOf(environment.get()));
    if (server == nullptr)
        luaL_error(L, "%s", kNotSupportedOnClient);
    return std::make_shared<Scene>(std::move(environment), *server, id);
}

Scene::Scene(std::shared_ptr<Lua::Environment> environment, ObjectHost& server, int32_t sceneId)
    : Object(std::move(environment), typeName, nullptr, 0)
    , id(sceneId)
    , networkIdBase(CombineNetworkId(server.PeekNetworkId(), 0))
{
}

Scene::~Scene()
{
    Unload();
}

void Scene::Dispose()
{
    Unload();
    Object::Dispose();
}

// Only the world server is an ObjectHost.
Game* Scene::Server() const
{
    Game* game = Game::TryOf(GetCreationEnvironment().get());
    return dynamic_cast<ObjectHost*>(game) != nullptr ? game : nullptr;
}

// Every message of a scene goes to a list of its own clients; an empty list would
// address every player of the server, so it sends nothing.
void Scene::SendToPlayers(std::vector<uint8_t> bytes, const std::vector<uint32_t>& ids) const
{
    Game* server = Server();
    if (server == nullptr || ids.empty())
        return;
    dynamic_cast<ServerSide&>(*server).SendToPlayers(GameMessage(std::move(bytes)), ids);
}

// Fires event with the scene below the nargs arguments on top of L. A handler may unload
// or drop the scene, so the scene and the event stay alive for the call.
void Scene::FireWithScene(lua_State* L, const std::shared_ptr<Event>& event, int nargs)
{
    std::shared_ptr<Object> keepAlive = shared_from_this();
    std::shared_ptr<Event> firing = event;
    if (!firing)
    {
        lua_pop(L, nargs + 1);
        return;
    }
    firing->Invoke(L, nargs + 1, -1);
}

void Scene::Load(lua_State* L, const std::shared_ptr<Bundle::Entry>& entry)
{
    std::shared_ptr<Lua::Environment> environment = GetCreationEnvironment();
    playerJoined = Event::Create(environment, nullptr, "PlayerJoined", nullptr);
    playerLeft = Event::Create(environment, nullptr, "PlayerLeft", nullptr);
    spectatorJoined = Event::Create(environment, nullptr, "SpectatorJoined", nullptr);
    spectatorLeft = Event::Create(environment, nullptr, "SpectatorLeft", nullptr);
    entryId = entry->id;
    name = entry->name;
    auto self = std::static_pointer_cast<Scene>(shared_from_this());
    // The holder stays the root when the chunk fails, so that what it built is still
    // torn down with the scene.
    root = GameObject::Create(L, self, 0, nullptr, nullptr, true, 0);
    auto prefab = std::make_shared<Prefab>(GetCurrentEnvironment(L), entry);
    std::shared_ptr<GameObject> holder = root;
    std::shared_ptr<GameObject> built;
    prefab->Instantiate(built, L, holder, nullptr);
    // A chunk may answer its holder itself: then the holder is the scene's root.
    if (!built || built == holder)
        return;
    const std::shared_ptr<Transform>& rootTransform = built->GetTransform();
    const std::shared_ptr<Transform>& holderTransform = holder->GetTransform();
    if (!rootTransform || !holderTransform)
        return;
    root = built;
    rootTransform->DetachFromParent();
    // Whatever else sits under the holder (other top-level objects of the chunk, objects
    // its behaviours spawned while it loaded) is the scene's too: it moves under the
    // root, where a top-level object of the scene lives, in its order.
    for (std::shared_ptr<Transform> child : std::vector<std::shared_ptr<Transform>>(holderTransform->GetChildren()))
        child->SetParent(rootTransform);
    // The holder and its transform own each other until torn down.
    holder->Dispose();
}

// Tells each player that it left, forgets everyone, then tears the tree and the events
// down. Fires nothing and calls no script, so that it may run from the destructor.
void Scene::Unload()
{
    if (!root)
        return;
    ReleaseScope release;
    for (uint32_t playerId : playerIds)
    {
        flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
        SendToPlayers(FinishGameMessageBytes(builder, Wire::CreatePlayerLeftScene(builder, playerId, id)), {playerId});
    }
    Game* server = Server();
    lua_State* L = server != nullptr ? server->MainState() : nullptr;
    for (const std::weak_ptr<ScenePlayer>& link : players)
    {
        std::shared_ptr<ScenePlayer> player = link.lock();
        if (!player)
            continue;
        player->scene.reset();
        // Without firing, setting the character touches no script.
        if (player->GetCharacter())
            player->SetCharacter(L, nullptr, false);
    }
    playerIds.clear();
    spectatorIds.clear();
    players.clear();
    modules.clear();
    destroyedNetworkIds.clear();
    ClearSpawned();
    std::shared_ptr<GameObject> tree = std::move(root);
    root.reset();
    tree->Dispose();
    for (std::shared_ptr<Event>* event : {&playerJoined, &playerLeft, &spectatorJoined, &spectatorLeft})
    {
        if (std::shared_ptr<Event> taken = std::move(*event))
            taken->Dispose();
    }
}

void Scene::AddPlayer(lua_State* L, const std::shared_ptr<ScenePlayer>& player)
{
    uint32_t playerId = player->GetId();
    players.push_back(player);
    playerIds.push_back(playerId);
    player->scene = std::static_pointer_cast<Scene>(shared_from_this());
    SendState(L, playerId);
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    SendToPlayers(FinishGameMessageBytes(builder, Wire::CreatePlayerEnteredScene(builder, playerId, id)),
                  GetPlayerIds(playerId));
    lua_checkstack(L, 2);
    Push(L, false);
    player->Push(L, false);
    FireWithScene(L, playerJoined, 1);
}

void Scene::RemovePlayer(lua_State* L, const std::shared_ptr<ScenePlayer>& player)
{
    if (!player->scene.lock())
        return;
    // A player still on its way here (it has not reported the scene loaded) was never
    // announced, so its leaving is not announced either; its link goes all the same.
    auto here = std::find_if(players.begin(), players.end(),
                             [&](const std::weak_ptr<ScenePlayer>& link) { return link.lock() == player; });
    if (here == players.end())
    {
        if (player->scene.lock().get() == this)
            player->scene.reset();
        return;
    }
    player->SetCharacter(L, nullptr, false);
    // The character's anchor has fired Exited: its scripts may have moved the player.
    here = std::find_if(players.begin(), players.end(),
                        [&](const std::weak_ptr<ScenePlayer>& link) { return link.lock() == player; });
    if (here == players.end())
        return;
    players.erase(here);
    uint32_t playerId = player->GetId();
    std::erase(playerIds, playerId);
    player->scene.reset();
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    SendToPlayers(FinishGameMessageBytes(builder, Wire::CreatePlayerLeftScene(builder, playerId, id)),
                  GetPlayerIds(0));
    lua_checkstack(L, 2);
    Push(L, false);
    player->Push(L, false);
    FireWithScene(L, playerLeft, 1);
}

void Scene::AddSpectator(lua_State* L, uint32_t spectatorId)
{
    if (spectatorIds.insert(spectatorId).second)
        SendState(L, spectatorId);
    lua_checkstack(L, 2);
    Push(L, false);
    lua_pushinteger(L, lua_Integer(spectatorId));
    FireWithScene(L, spectatorJoined, 1);
}

void Scene::RemoveSpectator(lua_State* L, uint32_t spectatorId)
{
    spectatorIds.erase(spectatorId);
    lua_checkstack(L, 2);
    Push(L, false);
    lua_pushinteger(L, lua_Integer(spectatorId));
    FireWithScene(L, spectatorLeft, 1);
}

void Scene::RemoveAllSpectators(lua_State* L)
{
    std::vector<uint32_t> former(spectatorIds.begin(), spectatorIds.end());
    spectatorIds.clear();
    for (uint32_t spectatorId : former)
    {
        lua_checkstack(L, 2);
        Push(L, false);
        lua_pushinteger(L, lua_Integer(spectatorId));
        FireWithScene(L, spectatorLeft, 1);
    }
}

std::vector<uint32_t> Scene::GetPlayerIds(uint32_t excludeId) const
{
    std::vector<uint32_t> ids;
    ids.reserve(playerIds.size() + spectatorIds.size());
    for (uint32_t playerId : playerIds)
    {
        if (excludeId == 0 || playerId != excludeId)
            ids.push_back(playerId);
    }
    ids.insert(ids.end(), spectatorIds.begin(), spectatorIds.end());
    return ids;
}

std::vector<std::shared_ptr<ScenePlayer>> Scene::GetPlayers() const
{
    std::vector<std::shared_ptr<ScenePlayer>> list;
    list.reserve(players.size());
    for (const std::weak_ptr<ScenePlayer>& link : players)
    {
        if (std::shared_ptr<ScenePlayer> player = link.lock())
            list.push_back(std::move(player));
    }
    return list;
}

std::shared_ptr<GameObject> Scene::Instantiate(lua_State* L, const std::shared_ptr<Prefab>& prefab,
                                               const Vector3& position, const Vector3& eulerAngles,
                                               const std::shared_ptr<Player>& owner)
{
    // A scene already unloaded (a script of it may still run) spawns nothing.
    if (!root)
        return nullptr;
    std::shared_ptr<GameObject> tree = root;
    std::shared_ptr<GameObject> object;
    prefab->Instantiate(object, L, tree, owner);
    // A script may have destroyed the new object before the spawn returned: listing it
    // would leave the spawned list a raw pointer to an object nothing keeps.
    if (!object || !root || !object->IsAttached())
        return nullptr;
    if (const std::shared_ptr<Transform>& transform = object->GetTransform())
    {
        transform->SetPosition(position);
        transform->SetEulerAngles(eulerAngles);
    }
    // Only an object of this scene is listed: its own scene's teardown is what unlinks
    // it, and a chunk may answer an object of another scene.
    SpawnLink& link = object->GetSpawnLink();
    if (link.list == nullptr && object->GetScene().get() == this)
    {
        link.list = this;
        link.previous = spawnedLast;
        link.next = nullptr;
        if (spawnedLast != nullptr)
            spawnedLast->GetSpawnLink().next = object.get();
        else
            spawnedFirst = object.get();
        spawnedLast = object.get();
        ++spawnedCount;
        object->MarkSpawned();
    }
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    auto prefabId = PackId96(builder, prefab->GetEntry()->id);
    auto at = Wire::CreateVector3Table(builder, position.x, position.y, position.z);
    auto angles = Wire::CreateVector3Table(builder, eulerAngles.x, eulerAngles.y, eulerAngles.z);
    auto spawned = Wire::CreatePrefabInstantiated(builder, prefabId, object->GetNetworkId(), 0, at, angles);
    SendToPlayers(FinishGameMessageBytes(builder, spawned), GetPlayerIds(0));
    return object;
}

void Scene::UnlinkSpawned(GameObject& object)
{
    SpawnLink& link = object.GetSpawnLink();
    if (link.previous != nullptr)
        link.previous->GetSpawnLink().next = link.next;
    else
        spawnedFirst = link.next;
    if (link.next != nullptr)
        link.next->GetSpawnLink().previous = link.previous;
    else
        spawnedLast = link.previous;
    link = SpawnLink{};
    --spawnedCount;
}

void Scene::ClearSpawned()
{
    GameObject* object = spawnedFirst;
    while (object != nullptr)
    {
        GameObject* next = object->GetSpawnLink().next;
        object->GetSpawnLink() = SpawnLink{};
        object = next;
    }
    spawnedFirst = nullptr;
    spawnedLast = nullptr;
    spawnedCount = 0;
}

namespace {

// Where a destroyed object's trace goes: whether it was spawned or lies below a spawned
// object, and that object when it lives on. The way up is followed while it is whole; a
// teardown cuts each object from its parent before it reaches the objects below, so an
// object destroyed with the one above it takes that one's answer.
struct SpawnedAbove
{
    bool inSpawned = false;
    GameObject* living = nullptr;
};

SpawnedAbove FindSpawnedAbove(GameObject& object)
{
    if (object.WasSpawned())
        return {true, nullptr};
    GameObject* at = &object;
    while (true)
    {
        const std::shared_ptr<Transform>& transform = at->GetTransform();
        std::shared_ptr<Transform> parent = transform ? transform->GetParent() : nullptr;
        at = parent ? parent->GetOwner().get() : nullptr;
        if (at == nullptr)
            return {};
        if (at->IsTornDown())
            return {at->WasDestroyedInSpawned(), nullptr};
        if (at->WasSpawned())
            return {true, at};
    }
}

} // namespace

void Scene::OnObjectDestroyed(GameObject& object)
{
    uint32_t networkId = object.GetNetworkId();
    // A spawned object leaves its list. One that came with the scene is remembered, so
    // that newcomers learn it is gone. One below a spawned object that lives on is
    // remembered with it (a newcomer spawns it whole), and goes with it; one destroyed
    // with its spawned object leaves no trace, as no newcomer ever sees it.
    SpawnedAbove above = FindSpawnedAbove(object);
    object.SetDestroyedInSpawned(above.inSpawned);
    if (Scene* list = object.GetSpawnLink().list)
        list->UnlinkSpawned(object);
    else if (networkId != 0 && !above.inSpawned)
        destroyedNetworkIds.push_back(networkId);
    else if (networkId != 0 && above.living != nullptr)
        above.living->GetDestroyedBelow().push_back(networkId);
    if (networkId != 0)
    {
        flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
        SendToPlayers(FinishGameMessageBytes(builder, Wire::CreateObjectDestroyed(builder, networkId)),
                      GetPlayerIds(0));
    }
    if (const std::shared_ptr<Transform>& transform = object.GetTransform())
    {
        if (std::shared_ptr<Transform> parent = transform->GetParent())
            parent->RemoveChild(transform);
    }
}

void Scene::RegisterModule(lua_State* L, const std::shared_ptr<ServerBehaviour>& behaviour)
{
    const std::string& key = behaviour->GetModuleName();
    if (modules.contains(key))
        luaL_error(L, kModuleAlreadyRegistered, key.c_str());
    modules.emplace(key, behaviour);
}

std::shared_ptr<ServerBehaviour> Scene::FindModule(lua_State* L, const char* moduleName)
{
    auto found = modules.find(moduleName != nullptr ? moduleName : "");
    if (found == modules.end())
        return nullptr;
    std::shared_ptr<ServerBehaviour> module = found->second;
    if (!module->HasRun())
        module->Run(L);
    return module;
}

uint32_t Scene::GetMemoryUsage()
{
    uint32_t total = 448 + uint32_t(name.size());
    total += 4 * uint32_t(destroyedNetworkIds.size() + playerIds.size() + spectatorIds.size());
    for (const auto& [key, module] : modules)
        total += 48 + uint32_t(key.size());
    const std::shared_ptr<ObjectRegistry>& registry = GetRegistry();
    if (!registry || registry->IsTornDown())
        return total;
    for (Object* part : {static_cast<Object*>(playerJoined.get()), static_cast<Object*>(playerLeft.get()),
                         static_cast<Object*>(spectatorJoined.get()), static_cast<Object*>(spectatorLeft.get()),
                         static_cast<Object*>(root.get())})
    {
        if (part != nullptr && !registry->IsReferenced(part))
            total += part->GetMemoryUsage();
    }
    return total;
}

// A behaviour is no scene node itself: its scene is that of the game object it is
// attached to.
std::shared_ptr<Scene> GetBehaviourScene(Behaviour& behaviour)
{
    auto* server = dynamic_cast<ServerBehaviour*>(&behaviour);
    std::shared_ptr<GameObject> object = server != nullptr ? server->GetGameObject() : nullptr;
    return object ? AsScene(object->GetScene()) : nullptr;
}

std::shared_ptr<Scene> GetValueScene(const std::shared_ptr<Value>& value)
{
    if (!value)
        return nullptr;
    std::shared_ptr<ObjectEnvironment> environment = AsObjectEnvironment(value->GetEnvironment());
    std::shared_ptr<Behaviour> owner = environment ? ObjectAs<Behaviour>(environment->GetOwner()) : nullptr;
    return owner ? GetBehaviourScene(*owner) : nullptr;
}

namespace {

std::shared_ptr<Scene> CheckSelf(lua_State* L)
{
    return CheckObjectOf<Scene>(L, 1);
}

int PushEvent(lua_State* L, const std::shared_ptr<Event>& event)
{
    PushObjectOrNil(L, event);
    return 1;
}

int GetPlayerJoined(lua_State* L)
{
    std::shared_ptr<Scene> scene = CheckSelf(L);
    return PushEvent(L, scene->PlayerJoinedEvent());
}

int GetPlayerLeft(lua_State* L)
{
    std::shared_ptr<Scene> scene = CheckSelf(L);
    return PushEvent(L, scene->PlayerLeftEvent());
}

int GetSpectatorJoined(lua_State* L)
{
    std::shared_ptr<Scene> scene = CheckSelf(L);
    return PushEvent(L, scene->SpectatorJoinedEvent());
}

int GetSpectatorLeft(lua_State* L)
{
    std::shared_ptr<Scene> scene = CheckSelf(L);
    return PushEvent(L, scene->SpectatorLeftEvent());
}

int GetId(lua_State* L)
{
    lua_pushnumber(L, double(CheckSelf(L)->GetId()));
    return 1;
}

int GetName(lua_State* L)
{
    const std::string& name = CheckSelf(L)->GetName();
    lua_pushlstring(L, name.data(), name.size());
    return 1;
}

int GetPlayers(lua_State* L)
{
    std::shared_ptr<Scene> scene = CheckSelf(L);
    luaL_checkstack(L, 2, "Scene::Getter_players");
    std::vector<std::shared_ptr<ScenePlayer>> players = scene->GetPlayers();
    lua_createtable(L, int(players.size()), 0);
    int index = 1;
    for (const std::shared_ptr<ScenePlayer>& player : players)
    {
        player->Push(L, false);
        lua_rawseti(L, -2, index++);
    }
    return 1;
}

int GetPlayerCount(lua_State* L)
{
    lua_pushnumber(L, double(CheckSelf(L)->GetPlayers().size()));
    return 1;
}

// Scene:Instantiate(prefab, position, rotation, owner): only the prefab is checked; a
// position that is no Vector3, a rotation that is no Quaternion and an owner that is no
// Player read as zero, zero and none.
int InstantiateInScene(lua_State* L)
{
    std::shared_ptr<Scene> scene = CheckSelf(L);
    std::shared_ptr<Prefab> prefab = CheckObjectOf<Prefab>(L, 2);
    Vector3 position{};
    if (TypedUserData* value = Lua::TryGetStruct(L, 3, Vector3::typeName.code))
        position = As<Vector3>(value);
    Vector3 angles{};
    if (TypedUserData* value = Lua::TryGetStruct(L, 4, Quaternion::typeName.code))
        angles = Quaternion::ToEulerAngles(As<Quaternion>(value));
    std::shared_ptr<Player> owner = OptPlayer(L, 5);
    PushObjectOrNil(L, scene->Instantiate(L, prefab, position, angles, owner));
    return 1;
}

const TypeMember sceneMethods[] = {
    {"Instantiate", InstantiateInScene},
    {nullptr, nullptr},
};

const TypeMember sceneGetters[] = {
    {"PlayerJoined", GetPlayerJoined},
    {"PlayerLeft", GetPlayerLeft},
    {"SpectatorJoined", GetSpectatorJoined},
    {"SpectatorLeft", GetSpectatorLeft},
    {"id", GetId},
    {"name", GetName},
    {"players", GetPlayers},
    {"playerCount", GetPlayerCount},
    {nullptr, nullptr},
};

} // namespace

void Scene::Register(lua_State* L)
{
    TypeDescriptor descriptor{};
    descriptor.name = typeName.name.c_str();
    descriptor.baseCode = Object::typeName.code;
    descriptor.methods = sceneMethods;
    descriptor.getters = sceneGetters;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

} // namespace Quorvale::Server
