// Scene: one loaded scene of a world server, the world scene or a scene a script loaded.
// It owns the object tree its chunk builds (under its root object), knows its players
// (in order of arrival) and spectators, keeps the objects spawned into it at run time and
// the network ids of loaded objects destroyed since, holds its named script modules and
// offers four events. Everything it tells clients goes out as game messages, each only
// to a non-empty list of recipients (an empty list would address every player).
#pragma once

#include "game/core/Object.h"
#include "game/math/Vector3.h"
#include "schema/Id96.h"
#include "server/bundle/Bundle.h"
#include "server/objects/ObjectScene.h"

#include <lua.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Quorvale {
class Behaviour;
class Event;
class Game;
class Player;
class Value;
} // namespace Quorvale

namespace Quorvale::Server {

class GameObject;
class ObjectHost;
class Prefab;
class ScenePlayer;
class ServerBehaviour;

class Scene final : public Object, public ObjectScene
{
public:
    static const TypeName typeName; // "Scene"
    static void Register(lua_State* L);

    // A scene of the world server that environment belongs to; raises "not supported on
    // client" on L outside a world server. Its objects' network ids start at the server's
    // counter as it stands now.
    static std::shared_ptr<Scene> Create(lua_State* L, std::shared_ptr<Lua::Environment> environment, int32_t id);

    Scene(std::shared_ptr<Lua::Environment> environment, ObjectHost& server, int32_t id);
    // Unloads without firing anything or calling into Lua.
    ~Scene() override;

    void Dispose() override;
    uint32_t GetMemoryUsage() override;

    // Builds the tree from the entry's chunk; raises a Luau error when the chunk fails.
    void Load(lua_State* L, const std::shared_ptr<Bundle::Entry>& entry);
    bool IsLoaded() const { return root != nullptr; }
    void Unload();

    void AddPlayer(lua_State* L, const std::shared_ptr<ScenePlayer>& player);
    // A player still on its way here (told to load the scene, not yet added) only loses
    // its link: it was never announced, so its leaving is not either.
    void RemovePlayer(lua_State* L, const std::shared_ptr<ScenePlayer>& player);
    void AddSpectator(lua_State* L, uint32_t id);
    void RemoveSpectator(lua_State* L, uint32_t id);
    void RemoveAllSpectators(lua_State* L);
    // The players in order of arrival (leaving out excludeId when not 0), then every
    // spectator.
    std::vector<uint32_t> GetPlayerIds(uint32_t excludeId) const;

    std::shared_ptr<GameObject> Instantiate(lua_State* L, const std::shared_ptr<Prefab>& prefab,
                                            const Vector3& position, const Vector3& eulerAngles,
                                            const std::shared_ptr<Player>& owner) override;
    void OnObjectDestroyed(GameObject& object) override;
    // The whole scene for one newcomer (a SceneState message).
    void SendState(lua_State* L, uint32_t playerId);

    void RegisterModule(lua_State* L, const std::shared_ptr<ServerBehaviour>& behaviour) override;
    // Runs the module's script on its first lookup.
    std::shared_ptr<ServerBehaviour> FindModule(lua_State* L, const char* name);

    std::shared_ptr<Object> AsObject() override { return shared_from_this(); }
    int32_t GetId() const override { return id; }
    const std::string& GetName() const { return name; }
    const Id96& GetEntryId() const { return entryId; }
    uint32_t GetNetworkIdBase() const { return networkIdBase; }
    const std::shared_ptr<GameObject>& GetRoot() const override { return root; }
    const std::shared_ptr<Event>& PlayerJoinedEvent() const { return playerJoined; }
    const std::shared_ptr<Event>& PlayerLeftEvent() const { return playerLeft; }
    const std::shared_ptr<Event>& SpectatorJoinedEvent() const { return spectatorJoined; }
    const std::shared_ptr<Event>& SpectatorLeftEvent() const { return spectatorLeft; }
    // The players in order of arrival.
    std::vector<std::shared_ptr<ScenePlayer>> GetPlayers() const;

private:
    // The world server's game of the scene's environment; null once the scene is
    // detached.
    Game* Server() const;
    void SendToPlayers(std::vector<uint8_t> bytes, const std::vector<uint32_t>& ids) const;
    void FireWithScene(lua_State* L, const std::shared_ptr<Event>& event, int nargs);
    void UnlinkSpawned(GameObject& object);
    void ClearSpawned();

    std::shared_ptr<GameObject> root;
    // The spawned objects live under root; each leaves this list (OnObjectDestroyed)
    // before it goes, and Unload clears every link before it lets go of the tree.
    GameObject* spawnedFirst = nullptr;
    GameObject* spawnedLast = nullptr;
    int32_t spawnedCount = 0;
    std::vector<uint32_t> destroyedNetworkIds;
    // The players (weak: the game holds them) and their ids, both in order of arrival.
    std::vector<std::weak_ptr<ScenePlayer>> players;
    std::vector<uint32_t> playerIds;
    std::unordered_set<uint32_t> spectatorIds;
    std::unordered_map<std::string, std::shared_ptr<ServerBehaviour>> modules;
    Id96 entryId;
    std::string name;
    int32_t id;
    std::shared_ptr<Event> playerJoined;
    std::shared_ptr<Event> playerLeft;
    std::shared_ptr<Event> spectatorJoined;
    std::shared_ptr<Event> spectatorLeft;
    uint32_t networkIdBase;
};

// The scene of the behaviour whose sandbox made the value; empty when there is none.
std::shared_ptr<Scene> GetValueScene(const std::shared_ptr<Value>& value);
// The scene of the behaviour's game object; empty when the object or its scene is gone.
std::shared_ptr<Scene> GetBehaviourScene(Behaviour& behaviour);

inline constexpr const char* kModuleAlreadyRegistered = "Module '%s' is already registered in the scene";
inline constexpr const char* kModuleNotRegistered = "module '%s' is not registered in the scene or world";
inline constexpr const char* kLoadSceneOutsideWorld = "LoadScene must be called from a script on the World Prefab.";
inline constexpr const char* kFailedToLoadSceneIndex = "failed to load scene %d";
inline constexpr const char* kFailedToLoadSceneName = "failed to load scene `%s`";

// The scene a game object reports: the object tree knows its scene only as an
// ObjectScene, which nothing but a Scene implements.
inline std::shared_ptr<Scene> AsScene(std::shared_ptr<ObjectScene> scene)
{
    return std::static_pointer_cast<Scene>(std::move(scene));
}

} // namespace Quorvale::Server
