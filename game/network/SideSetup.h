// What both sides make for their game at set-up and keep using: the game's own object,
// the world facts and the player connection events; how a connection event reaches each
// connected player's scripts, and what the estimate counts for events no script holds.
#pragma once

#include "script/Type.h"

#include <lua.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

namespace Quorvale {

namespace Lua {
class Environment;
} // namespace Lua

class Event;
class Object;
class ObjectRegistry;
class Player;
class WorldInstanceInfo;

// The network id of the game's own object: the same on every peer, outside the range the
// id counters hand out.
inline constexpr uint32_t kSelfNetworkId = 0xFFFFFFFF;

struct SideObjects
{
    std::shared_ptr<Object> self;
    std::shared_ptr<WorldInstanceInfo> info;
    std::shared_ptr<Event> playerConnected;
    std::shared_ptr<Event> playerDisconnected;
};

// Makes them in the root environment, in this order (the order fixes their ids in the
// registry): the own object of the script type gameType, the world facts, then
// PlayerConnected and PlayerDisconnected.
SideObjects CreateSideObjects(const std::shared_ptr<Lua::Environment>& root, const TypeName& gameType);

// Fires the event once per player, the player as its argument, for the connections in
// sceneFilter (-1: every connection). The list is taken by value: a connection that adds
// or removes players does not change who is told.
void FireForEachPlayer(lua_State* L, Event& event, std::vector<std::shared_ptr<Player>> players, int32_t sceneFilter);

// The memory of the listed events (null ones skipped) that Lua no longer references; one
// a script holds is counted with the script's objects instead.
uint32_t UnreferencedEventsMemoryUsage(const ObjectRegistry& registry, std::initializer_list<Event*> events);

} // namespace Quorvale
