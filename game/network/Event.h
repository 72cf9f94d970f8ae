// Event: a named signal scripts and the host connect functions to. Firing it locally
// calls the connections in order until one returns true; a networkable event (one whose
// owner is networked) also exists on every peer under the same network id, so the world
// server can fire it on chosen clients and a client on the server. EventConnection is
// what one Connect returns.
#pragma once

#include "game/core/Object.h"
#include "script/Environment.h"

#include <lua.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Quorvale {

class Event;

class EventConnection : public Object
{
public:
    static const TypeName typeName;
    static void Register(lua_State* L);

    EventConnection(std::shared_ptr<Lua::Environment> environment, const std::shared_ptr<Event>& event,
                    int32_t functionRef, int32_t userValue);
    ~EventConnection() override;

    void Dispose() override;
    uint32_t GetMemoryUsage() override;

    // Builds the connection and has its environment track it; the caller appends it to
    // the event's list.
    static std::shared_ptr<EventConnection> Create(std::shared_ptr<Lua::Environment> environment,
                                                   const std::shared_ptr<Event>& event, int32_t functionRef,
                                                   int32_t userValue);

    // Calls the function with copies of the nargs values of L from first up (left in
    // place) on the thread of scope, which holds the connection's environment; true only
    // when the call succeeded and returned the boolean true.
    bool Call(Lua::Environment::Scope& scope, lua_State* L, int first, int nargs);
    void Disconnect();

    int32_t GetFunctionRef() const { return functionRef; }
    int32_t GetUserValue() const { return userValue; }

private:
    std::weak_ptr<Event> event;
    int32_t functionRef;
    int32_t userValue;
};

class Event : public Object
{
public:
    static const TypeName typeName;
    static void Register(lua_State* L);

    Event(std::shared_ptr<Lua::Environment> environment, const std::shared_ptr<Object>& owner, const char* name,
          void* hostObject);
    ~Event() override;

    void Dispose() override;
    uint32_t GetMemoryUsage() override;

    // owner may be empty; the event's network id follows from the owner and the name.
    static std::shared_ptr<Event> Create(std::shared_ptr<Lua::Environment> environment,
                                         const std::shared_ptr<Object>& owner, const char* name, void* hostObject);

    // Fires the connections with the nargs values on top of L and removes them.
    // sceneFilter -1: every connection; else those whose owner behaviour is in that scene.
    void Invoke(lua_State* L, int nargs, int sceneFilter);
    void RemoveConnection(const std::shared_ptr<EventConnection>& connection);
    void DisconnectAll();
    void AddConnection(std::shared_ptr<EventConnection> connection);

    // The remote firings: the count values from firstIndex (a negative firstIndex means
    // the top count values, which are then removed) travel as LuaValueStream bytes.
    void FireAllClients(lua_State* L, int firstIndex, int count);
    void FireClient(lua_State* L, int firstIndex, int count, uint32_t playerId);
    void FireToPlayers(lua_State* L, int firstIndex, int count, const std::vector<uint32_t>& playerIds);
    void FireAllOtherClients(lua_State* L, int firstIndex, int count, uint32_t exceptId);
    void FireAllOtherSceneClients(lua_State* L, int firstIndex, int count, Object& scene, uint32_t exceptId);
    void FireAllOtherSpectators(lua_State* L, int firstIndex, int count, uint32_t exceptId);
    void FireServer(lua_State* L, int firstIndex, int count);

    const std::string& GetName() const { return name; }
    // During a firing the list still holds the connections removed meanwhile, disposed.
    const std::vector<std::shared_ptr<EventConnection>>& GetConnections() const { return connections; }
    size_t ConnectionCount() const { return connections.size() - removedWhileFiring; }

private:
    // Counts a firing while it lasts; the outermost one, ending, erases what was removed.
    struct FiringScope
    {
        explicit FiringScope(Event& fired)
            : event(fired)
        {
            ++event.firingDepth;
        }
        ~FiringScope();
        FiringScope(const FiringScope&) = delete;
        FiringScope& operator=(const FiringScope&) = delete;
        Event& event;
    };

    std::string name;
    std::vector<std::shared_ptr<EventConnection>> connections;
    int firingDepth = 0;           // firings under way, nested ones included
    size_t removedWhileFiring = 0; // entries disposed during them, erased when they end
};

std::shared_ptr<Event> CheckEvent(lua_State* L, int index);
std::shared_ptr<EventConnection> CheckEventConnection(lua_State* L, int index);

// "<method> requires a networkable Event": a remote firing of an event with network id 0.
inline constexpr const char* kRequiresNetworkableEvent = "%s requires a networkable Event";
inline constexpr const char* kTableExpected = "table expected";
inline constexpr const char* kExpectedFunction = "expected 'function'";
// A value of the players table that is neither a Player nor a number.
inline constexpr const char* kListedPlayerExpected = "number expected, got %s";

} // namespace Quorvale
