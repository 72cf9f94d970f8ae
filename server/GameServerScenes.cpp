// The world server's scenes: the world scene of the first update, the scenes scripts
// load and unload, moving players between scenes with the load handshake (a client is in
// a scene only once it reports the scene loaded), the spectator scene, and the module
// resolver behind require.
//
// A scene's chunk runs under a protected call of its own. The world scene's failure is
// logged and leaves the scene with what it built, and the server goes on; a scene a
// script loads is torn down instead and its failure raised into that script.
#include "server/GameServer.h"

#include "game/core/Behaviour.h"
#include "game/core/ObjectChecks.h"
#include "game/core/ObjectEnvironment.h"
#include "game/core/SideGame.h"
#include "game/network/Event.h"
#include "game/network/Player.h"
#include "game/network/SideSetup.h"
#include "schema/WireBuilder.h"
#include "script/Environment.h"
#include "script/VM.h"
#include "server/objects/Prefab.h"
#include "server/objects/ServerBehaviour.h"
#include "server/players/ServerPlayer.h"
#include "server/scenes/Scene.h"

#include <lualib.h>

#include <algorithm>
#include <unordered_set>

namespace Quorvale::Server {

void GameServer::LoadWorld()
{
    std::shared_ptr<Bundle::Entry> entry = bundle->GetEntryOfKind(Bundle::World, 0);
    if (!entry)
        return;
    std::shared_ptr<Lua::Environment> environment = self->GetEnvironment();
    lua_State* L = environment->Thread();
    int32_t sceneId = int32_t(CombineNetworkId(TakeNetworkId(), 0));
    GetVM()->Protected(L, 0, 0, [&](lua_State* S) {
        worldScene = Scene::Create(S, environment, sceneId);
        worldScene->Load(S, entry);
    });
}

std::shared_ptr<Scene> GameServer::CreateScene(lua_State* L, const std::shared_ptr<Bundle::Entry>& entry, bool additive)
{
    if (!entry)
        return nullptr;
    if (!additive)
    {
        std::vector<std::shared_ptr<Scene>> unloaded = std::move(scenes);
        scenes.clear();
        for (const std::shared_ptr<Scene>& scene : unloaded)
            scene->Dispose();
    }
    int32_t sceneId = int32_t(CombineNetworkId(TakeNetworkId(), 0));
    std::shared_ptr<Scene> scene = Scene::Create(L, self->GetEnvironment(), sceneId);
    Lua::VM& vm = *GetVM();
    if (vm.Protected(L, 0, 0, [&](lua_State* S) { scene->Load(S, entry); }) != 0)
    {
        // The reason is logged already. The caller gets the failure as an error of its
        // own call, one its pcall catches, not as a pending status that would stop it
        // at its next library call.
        scene->Dispose();
        vm.TakeLastStatus();
        luaL_error(L, kFailedToInstantiatePrefab, entry->path.c_str());
    }
    scenes.push_back(scene);
    // Scripts of the new scene hear of every player already connected, and only they.
    FireForEachPlayer(L, *playerConnected, GetPlayers(), sceneId);
    return scene;
}

std::shared_ptr<Scene> GameServer::LoadSceneByIndex(lua_State* L, int32_t index, bool additive)
{
    return CreateScene(L, bundle->GetEntryOfKind(Bundle::Scene, index), additive);
}

std::shared_ptr<Scene> GameServer::LoadSceneByName(lua_State* L, const char* name, bool additive)
{
    std::string path = std::string(name != nullptr ? name : "") + ".scene";
    return CreateScene(L, bundle->FindEntryByName(Bundle::Scene, path.c_str()), additive);
}

// Only a scene scripts loaded goes; the world scene, and a scene already gone, stay.
void GameServer::DestroyScene(const std::shared_ptr<ObjectScene>& scene)
{
    UnloadScene(AsScene(scene));
}

void GameServer::UnloadScene(const std::shared_ptr<Scene>& scene)
{
    auto found = std::find(scenes.begin(), scenes.end(), scene);
    if (found == scenes.end())
        return;
    std::shared_ptr<Scene> unloaded = *found;
    scenes.erase(found);
    unloaded->Dispose();
}

bool GameServer::MovePlayerToScene(lua_State* L, const std::shared_ptr<ServerPlayer>& player,
                                   const std::shared_ptr<Scene>& scene)
{
    // A player who has left is moved nowhere: a later connection under its id is
    // another player.
    if (player->IsDisconnected())
        return true;
    std::shared_ptr<Scene> old = player->scene.lock();
    if (old == scene)
        return true;
    if (old)
        old->RemovePlayer(L, player);
    if (scene)
    {
        player->scene = scene;
        player->sceneLoadPending = true;
        SendLoadScene(player->GetId(), scene);
    }
    return true;
}

bool GameServer::SetSpectatorScene(lua_State* L, const std::shared_ptr<Scene>& scene)
{
    if (scene == spectatorScene)
        return true;
    if (spectatorScene && spectatorScene->IsLoaded())
        spectatorScene->RemoveAllSpectators(L);
    spectatorScene = scene;
    if (!scene || !scene->IsLoaded())
        return true;
    // In join order, each spectator once.
    std::unordered_set<uint32_t> told;
    for (uint32_t id : std::vector<uint32_t>(spectatorIds))
    {
        auto found = spectators.find(id);
        if (found == spectators.end() || !told.insert(id).second)
            continue;
        found->second.sceneLoadPending = true;
        SendLoadScene(id, scene);
    }
    return true;
}

// A scene that is not loaded is no scene to load.
void GameServer::SendLoadScene(uint32_t id, const std::shared_ptr<Scene>& scene)
{
    if (!scene || !scene->IsLoaded())
        return;
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    auto sceneId = PackId96(builder, scene->GetEntryId());
    SendToPlayer(GameMessage(FinishGameMessageBytes(builder, Wire::CreateLoadScene(builder, sceneId))),
                 id);
}

// The end of the handshake: a client that was told to load a scene reports it loaded.
// Any other report (another scene, a second report, an unknown sender) changes nothing.
void GameServer::HandleSceneLoaded(lua_State* L, const GameMessageReader& message, uint32_t senderId)
{
    const auto* loaded = message.As<Wire::SceneLoaded>();
    if (loaded == nullptr)
        return;
    Id96 sceneId = ReadId96(loaded->scene_id());
    if (std::shared_ptr<Player> found = GetPlayer(senderId))
    {
        std::shared_ptr<ServerPlayer> player = std::dynamic_pointer_cast<ServerPlayer>(found);
        std::shared_ptr<Scene> scene = player ? player->scene.lock() : nullptr;
        if (!scene || !(scene->GetEntryId() == sceneId) || !player->sceneLoadPending)
            return;
        player->sceneLoadPending = false;
        if (scene->IsLoaded())
            scene->AddPlayer(L, player);
        return;
    }
    if (!spectatorScene || !spectatorScene->IsLoaded() || !(spectatorScene->GetEntryId() == sceneId))
        return;
    auto spectator = spectators.find(senderId);
    if (spectator == spectators.end() || !spectator->second.sceneLoadPending)
        return;
    spectator->second.sceneLoadPending = false;
    std::shared_ptr<Scene> scene = spectatorScene;
    scene->AddSpectator(L, senderId);
}

void GameServer::ResolveModule(lua_State* L, const char* name)
{
    Lua::Environment* environment = Lua::Environment::FromThread(L);
    if (environment == nullptr)
        luaL_error(L, "%s", Lua::kMissingEnvironment);
    auto* objectEnvironment = dynamic_cast<ObjectEnvironment*>(environment);
    if (objectEnvironment == nullptr || environment->code != ObjectEnvironment::typeName.code)
    {
        luaL_error(L, kExpectedEnvironmentGot, ObjectEnvironment::typeName.name.c_str(),
                   environment->name.c_str());
    }
    // An owner that is gone reads as nil.
    std::shared_ptr<Object> owner = objectEnvironment->GetOwner();
    if (!owner || owner->GetType() == nullptr)
        luaL_error(L, Lua::kExpectedGotNil, Behaviour::typeName.name.c_str());
    if (!Type::IsA(owner->GetType(), Behaviour::typeName))
        luaL_error(L, kExpectedObjectGot, Behaviour::typeName.name.c_str(), owner->GetType()->name.c_str());
    std::shared_ptr<Behaviour> behaviour = std::dynamic_pointer_cast<Behaviour>(owner);
    std::shared_ptr<Scene> scene = behaviour ? GetBehaviourScene(*behaviour) : nullptr;
    std::shared_ptr<ServerBehaviour> module = scene ? scene->FindModule(L, name) : nullptr;
    if (!module)
    {
        // The world's modules are shared by every scene; a scene's own shadow them.
        if (std::shared_ptr<Scene> world = SideGame<GameServer>(L).worldScene)
            module = world->FindModule(L, name);
    }
    if (!module)
        luaL_error(L, kModuleNotRegistered, name);
    lua_checkstack(L, 1);
    module->Push(L, false);
}

} // namespace Quorvale::Server
