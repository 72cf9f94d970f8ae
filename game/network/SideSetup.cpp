// The side-neutral set-up of a game, the per-player connection firing and the estimate
// of unreferenced events.
#include "game/network/SideSetup.h"

#include "game/core/Object.h"
#include "game/core/ObjectRegistry.h"
#include "game/network/Event.h"
#include "game/network/Player.h"
#include "game/network/WorldInstanceInfo.h"

namespace Quorvale {

SideObjects CreateSideObjects(const std::shared_ptr<Lua::Environment>& root, const TypeName& gameType)
{
    SideObjects made;
    // Made with network id 0, then given the fixed self id.
    made.self = std::make_shared<Object>(root, gameType, nullptr, 0);
    made.self->SetNetworkId(kSelfNetworkId);
    made.info = std::make_shared<WorldInstanceInfo>(root);
    made.playerConnected = Event::Create(root, nullptr, "PlayerConnected", nullptr);
    made.playerDisconnected = Event::Create(root, nullptr, "PlayerDisconnected", nullptr);
    return made;
}

void FireForEachPlayer(lua_State* L, Event& event, std::vector<std::shared_ptr<Player>> players, int32_t sceneFilter)
{
    for (const std::shared_ptr<Player>& player : players)
    {
        // Room for the one player pushed before each firing.
        lua_checkstack(L, 1);
        player->Push(L, false);
        // The event is invoked with one argument, the pushed player.
        event.Invoke(L, 1, sceneFilter);
    }
}

uint32_t UnreferencedEventsMemoryUsage(const ObjectRegistry& registry, std::initializer_list<Event*> events)
{
    // The sum is 32-bit and starts at zero, so an empty list gives 0.
    uint32_t total = 0;
    for (Event* event : events)
    {
        // Null entries, and events still referenced from Lua, add nothing.
        if (event != nullptr && !registry.IsReferenced(event))
            total += event->GetMemoryUsage();
    }
    return total;
}

} // namespace Quorvale
