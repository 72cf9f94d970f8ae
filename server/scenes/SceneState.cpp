// The full state of a scene for one newcomer: one SceneState message whose nested
// messages, replayed in order, bring a client from an empty scene to the server's: the
// players, the objects spawned since the scene loaded (where they are now), the
// characters and their synced states, the loaded objects destroyed since (and those
// below a spawned object that lives on, after them), then the
// owners and the changed values of the scene's networked objects (a player's own value
// only in that player's state).
#include "server/scenes/Scene.h"

#include "game/core/Behaviour.h"
#include "game/core/Game.h"
#include "game/core/ObjectEnvironment.h"
#include "game/core/ObjectRegistry.h"
#include "game/core/ServerSide.h"
#include "game/network/Player.h"
#include "game/network/Value.h"
#include "schema/WireBuilder.h"
#include "server/objects/GameObject.h"
#include "server/objects/Transform.h"
#include "server/scenes/ScenePlayer.h"

#include <lualib.h>

#include <algorithm>

namespace Quorvale::Server {
namespace {

using MessageList = std::vector<flatbuffers::Offset<Wire::MessageBytes>>;

// Each nested message is finished on its own in the scratch builder, then copied in.
template <class Build> void Nest(flatbuffers::FlatBufferBuilder& outer, flatbuffers::FlatBufferBuilder& scratch,
                                 MessageList& list, Build&& build)
{
    scratch.Clear();
    list.push_back(CreateMessageBytes(outer, build(scratch)));
}

flatbuffers::Offset<Wire::Vector3Table> PackVector3(flatbuffers::FlatBufferBuilder& builder, const Vector3& v)
{
    return Wire::CreateVector3Table(builder, v.x, v.y, v.z);
}

// A player's own value goes to that player alone, in the state as in its changes: another
// newcomer would get what is not meant for it, and so would a later connection under the
// id of a player who has left.
bool IsValueFor(const Value& value, uint32_t playerId)
{
    if (!value.IsForPlayer())
        return true;
    std::shared_ptr<Player> owner = value.GetConnectedPlayer();
    return owner && owner->GetId() == playerId;
}

} // namespace

void Scene::SendState(lua_State* L, uint32_t playerId)
{
    Game* server = Server();
    if (server == nullptr)
        luaL_error(L, "%s", kNotSupportedOnClient);
    flatbuffers::FlatBufferBuilder outer(kBuilderInitialSize);
    flatbuffers::FlatBufferBuilder scratch(kBuilderInitialSize);
    MessageList list;
    for (uint32_t id : playerIds)
    {
        Nest(outer, scratch, list, [&](flatbuffers::FlatBufferBuilder& b) {
            return FinishGameMessageBytes(b, Wire::CreatePlayerEnteredScene(b, id, this->id));
        });
    }
    for (GameObject* object = spawnedFirst; object != nullptr; object = object->GetSpawnLink().next)
    {
        const std::shared_ptr<Transform>& transform = object->GetTransform();
        Vector3 position = transform ? transform->GetPosition() : Vector3{};
        Vector3 angles = transform ? transform->GetEulerAngles() : Vector3{};
        Nest(outer, scratch, list, [&](flatbuffers::FlatBufferBuilder& b) {
            auto prefabId = PackId96(b, object->GetPrefabId());
            auto at = PackVector3(b, position);
            auto rotation = PackVector3(b, angles);
            return FinishGameMessageBytes(
                b, Wire::CreatePrefabInstantiated(b, prefabId, object->GetNetworkId(), 0, at, rotation));
        });
    }
    for (const std::shared_ptr<ScenePlayer>& player : GetPlayers())
    {
        const std::shared_ptr<Object>& character = player->GetCharacter();
        if (!character || character->GetNetworkId() == 0)
            continue;
        uint32_t id = player->GetId();
        Nest(outer, scratch, list, [&](flatbuffers::FlatBufferBuilder& b) {
            return FinishGameMessageBytes(b, Wire::CreateCharacterChanged(b, id, character->GetNetworkId()));
        });
        Nest(outer, scratch, list, [&](flatbuffers::FlatBufferBuilder& b) {
            return FinishGameMessageBytes(b, Wire::CreateSyncedStateChanged(b, id, player->GetSyncedState()));
        });
    }
    auto destroyed = [&](uint32_t networkId) {
        Nest(outer, scratch, list, [&](flatbuffers::FlatBufferBuilder& b) {
            return FinishGameMessageBytes(b, Wire::CreateObjectDestroyed(b, networkId));
        });
    };
    for (uint32_t networkId : destroyedNetworkIds)
        destroyed(networkId);
    for (GameObject* object = spawnedFirst; object != nullptr; object = object->GetSpawnLink().next)
        for (uint32_t networkId : object->GetDestroyedBelow())
            destroyed(networkId);
    // The owners and the values come from the scene's own objects, so a state costs what
    // the scene holds, whatever the rest of the world holds. An object counts as the
    // registry knows it: networked, and the one its network id names.
    const std::shared_ptr<ObjectRegistry>& registry = server->GetRegistry();
    auto registered = [&](Object& object) {
        uint32_t networkId = object.GetNetworkId();
        return networkId != 0 && registry->FindByNetworkId(networkId).get() == &object;
    };
    // Owned objects in the hierarchy's order, each game object before its components;
    // the values the scene's behaviours made, in the order of their network ids.
    std::vector<std::shared_ptr<Value>> values;
    GameObject::ForEachInHierarchy(root, [&](GameObject& gameObject) {
        auto owned = [&](Object& object) {
            uint32_t owner = object.GetOwnerId();
            GameObject* node = owner != 0 ? SceneNodeOf(object) : nullptr;
            if (node == nullptr || node->GetScene().get() != this || !registered(object))
                return;
            Nest(outer, scratch, list, [&](flatbuffers::FlatBufferBuilder& b) {
                return FinishGameMessageBytes(b, Wire::CreateOwnerChanged(b, object.GetNetworkId(), owner));
            });
        };
        owned(gameObject);
        for (const std::shared_ptr<Object>& component : gameObject.GetComponents())
        {
            if (!component)
                continue;
            owned(*component);
            std::shared_ptr<Behaviour> behaviour = ObjectAs<Behaviour>(component);
            std::shared_ptr<ObjectEnvironment> environment =
                behaviour ? AsObjectEnvironment(behaviour->GetEnvironment()) : nullptr;
            if (!environment || environment->GetOwner() != behaviour)
                continue;
            for (const auto& [raw, tracked] : environment->GetTracked())
            {
                std::shared_ptr<Value> value = ObjectAs<Value>(tracked);
                if (value && registered(*value) && !value->IsDefault() && GetValueScene(value).get() == this &&
                    IsValueFor(*value, playerId))
                    values.push_back(std::move(value));
            }
        }
    });
    std::sort(values.begin(), values.end(), [](const std::shared_ptr<Value>& a, const std::shared_ptr<Value>& b) {
        return a->GetNetworkId() < b->GetNetworkId();
    });
    for (const std::shared_ptr<Value>& value : values)
        value->BuildUpdate(outer, list);
    auto messages = outer.CreateVector(list);
    auto sceneId = PackId96(outer, entryId);
    auto state = Wire::CreateSceneState(outer, sceneId, id, messages, networkIdBase);
    dynamic_cast<ServerSide&>(*server).SendToPlayer(GameMessage(FinishGameMessageBytes(outer, state)), playerId);
}

} // namespace Quorvale::Server
