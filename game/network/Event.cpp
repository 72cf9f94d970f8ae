// Events and their connections: local firing, the remote firings as game messages, the
// lifetime rules tying both to the script environments they were made in, and the
// script types Event and EventConnection.
#include "game/network/Event.h"

#include "game/core/Behaviour.h"
#include "game/core/ClientSide.h"
#include "game/core/Game.h"
#include "game/core/Message.h"
#include "game/core/ObjectChecks.h"
#include "game/core/ObjectEnvironment.h"
#include "game/core/ObjectRegistry.h"
#include "game/core/ServerSide.h"
#include "game/network/Player.h"
#include "game/streams/LuaSerializer.h"
#include "schema/WireBuilder.h"
#include "script/Environment.h"
#include "script/Type.h"
#include "script/VM.h"

#include <lualib.h>

#include <algorithm>
#include <optional>

namespace Quorvale {

const TypeName Event::typeName("Event");
const TypeName EventConnection::typeName("EventConnection");

namespace {

// Scenes belong to the world server, which registers their script type.
const TypeName sceneTypeName("Scene");

// The argument values of a remote firing as absolute stack positions; values given as
// the top of the stack are removed once the firing is done.
struct FiringArguments
{
    FiringArguments(lua_State* state, int firstIndex, int valueCount)
        : L(state)
        , count(std::max(valueCount, 0))
        , onTop(firstIndex < 0)
        , first(onTop ? lua_gettop(state) - count + 1 : firstIndex)
    {
    }

    std::vector<uint8_t> Serialize() const
    {
        std::vector<uint8_t> bytes;
        LuaSerializer::Serialize(bytes, L, first, count);
        return bytes;
    }

    void Done() const
    {
        if (onTop && count > 0)
            lua_pop(L, count);
    }

    lua_State* L;
    int count;
    bool onTop;
    int first;
};

template <class Member, class Create>
std::unique_ptr<Message> BuildFiredMessage(uint32_t networkId, const std::vector<uint8_t>& args, Create create)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    flatbuffers::Offset<flatbuffers::Vector<uint8_t>> bytes = builder.CreateVector(args);
    flatbuffers::Offset<Member> member = create(builder, networkId, bytes);
    return GameMessage(FinishGameMessageBytes(builder, member));
}

std::unique_ptr<Message> BuildEventFired(uint32_t networkId, const std::vector<uint8_t>& args)
{
    return BuildFiredMessage<Wire::EventFired>(networkId, args, Wire::CreateEventFired);
}

std::unique_ptr<Message> BuildServerEventFired(uint32_t networkId, const std::vector<uint8_t>& args)
{
    return BuildFiredMessage<Wire::ServerEventFired>(networkId, args, Wire::CreateServerEventFired);
}

std::vector<uint32_t> Without(const std::vector<uint32_t>& ids, uint32_t exceptId)
{
    std::vector<uint32_t> rest = ids;
    std::erase(rest, exceptId);
    return rest;
}

} // namespace

// Connections

EventConnection::EventConnection(std::shared_ptr<Lua::Environment> environment, const std::shared_ptr<Event>& owner,
                                 int32_t function, int32_t value)
    : Object(std::move(environment), typeName, nullptr, 0)
    , event(owner)
    , functionRef(function)
    , userValue(value)
{
}

EventConnection::~EventConnection()
{
    Disconnect();
}

void EventConnection::Dispose()
{
    // Untracking may drop the last owner while this runs.
    std::shared_ptr<Object> keepAlive = weak_from_this().lock();
    Disconnect();
    Object::Dispose();
}

uint32_t EventConnection::GetMemoryUsage()
{
    return 104;
}

std::shared_ptr<EventConnection> EventConnection::Create(std::shared_ptr<Lua::Environment> environment,
                                                         const std::shared_ptr<Event>& event, int32_t functionRef,
                                                         int32_t userValue)
{
    auto connection = std::make_shared<EventConnection>(std::move(environment), event, functionRef, userValue);
    ObjectEnvironment::TrackObject(connection.get());
    return connection;
}

bool EventConnection::Call(Lua::Environment::Scope& scope, lua_State* L, int first, int nargs)
{
    lua_State* T = scope.Thread();
    if (T == nullptr || functionRef == 0 || !Lua::ReserveStack(T, nargs + 2 + LUA_MINSTACK))
        return false;
    // The function and the copies of the arguments go straight onto the thread the call
    // runs on.
    scope.PrepareCalls();
    lua_getref(T, functionRef);
    for (int i = 0; i < nargs; ++i)
        lua_xpush(L, T, first + i);
    // The environment's protected call reports the function's errors; none reach here.
    int32_t results = scope.Call(nargs, 1);
    bool stop = results > 0 && lua_isboolean(T, -1) && lua_toboolean(T, -1);
    if (results > 0)
        lua_pop(T, results);
    return stop;
}

void EventConnection::Disconnect()
{
    // A copy: disposing through the event below detaches this connection.
    std::shared_ptr<Lua::Environment> environment = GetCreationEnvironment();
    if (!environment)
        return;
    // Null while the connection is being destroyed; no event lists it then.
    std::shared_ptr<Object> self = weak_from_this().lock();
    std::shared_ptr<Event> owner = event.lock();
    event.reset();
    if (owner && self)
        owner->RemoveConnection(std::static_pointer_cast<EventConnection>(self));
    ObjectEnvironment::UntrackObject(this);
    if (functionRef != 0)
    {
        if (Lua::VM* vm = environment->GetVM())
            vm->Unref(functionRef);
        functionRef = 0;
    }
}

// Events

Event::Event(std::shared_ptr<Lua::Environment> environment, const std::shared_ptr<Object>& owner,
             const char* eventName, void* hostObject)
    : Object(std::move(environment), typeName, hostObject,
             ChildNetworkId(owner, eventName != nullptr ? eventName : ""))
    , name(eventName != nullptr ? eventName : "")
{
}

Event::~Event()
{
    DisconnectAll();
}

void Event::Dispose()
{
    // Untracking may drop the last owner while this runs.
    std::shared_ptr<Object> keepAlive = weak_from_this().lock();
    DisconnectAll();
    Object::Dispose();
}

uint32_t Event::GetMemoryUsage()
{
    uint32_t usage = 136 + uint32_t(name.size());
    const std::shared_ptr<ObjectRegistry>& registry = GetRegistry();
    if (!registry)
        return usage;
    for (const std::shared_ptr<EventConnection>& connection : connections)
    {
        // One removed during a firing is erased when the firing ends.
        if (connection->GetType() == nullptr)
            continue;
        usage += 16;
        // A connection a script still holds is counted with that script's values.
        if (!registry->IsReferenced(connection.get()))
            usage += connection->GetMemoryUsage();
    }
    return usage;
}

std::shared_ptr<Event> Event::Create(std::shared_ptr<Lua::Environment> environment,
                                     const std::shared_ptr<Object>& owner, const char* name, void* hostObject)
{
    auto event = std::make_shared<Event>(std::move(environment), owner, name, hostObject);
    ObjectEnvironment::TrackObject(event.get());
    return event;
}

void Event::Invoke(lua_State* L, int nargs, int sceneFilter)
{
    nargs = std::max(nargs, 0);
    // A connection may drop the event's last owner.
    std::shared_ptr<Object> keepAlive = weak_from_this().lock();
    // The firing goes by index up to the count at entry: connections made while it runs
    // are appended and wait for the next firing, and the ones removed meanwhile stay in
    // their places, disposed, until the outermost firing ends, so that the indexes hold
    // and the firing skips them by their null type.
    size_t count = connections.size();
    std::vector<bool> inScene;
    if (sceneFilter != -1)
    {
        inScene.reserve(count);
        for (const std::shared_ptr<EventConnection>& connection : connections)
            inScene.push_back(GetOwnerSceneId(connection) == sceneFilter);
    }
    FiringScope firing(*this);

    int first = lua_gettop(L) - nargs + 1;
    // Connections of one environment that follow one another run on the thread it is lent
    // once: the next would be lent the same thread again. A release during a call ends
    // the hold, and the next connection of that environment finds it released.
    std::optional<Lua::Environment::Scope> scope;
    for (size_t i = 0; i < count; ++i)
    {
        // Read in place each time: a call may append to the list and move it.
        EventConnection* connection = connections[i].get();
        if (connection->GetType() == nullptr || (!inScene.empty() && !inScene[i]))
            continue;
        if (!Lua::ReserveStack(L, nargs + 1))
            break;
        Lua::Environment* environment = connection->GetCreationEnvironment().get();
        if (environment == nullptr)
            continue;
        if (!scope || !scope->Holds(*environment))
        {
            scope.reset();
            scope.emplace(*environment);
        }
        // The list keeps the connection alive through its own removal during the call.
        if (connection->Call(*scope, L, first, nargs))
            break;
    }
    // The scope goes first: on the firing's own thread its error handler lies above the
    // arguments.
    scope.reset();
    if (nargs > 0)
        lua_pop(L, nargs);
}

Event::FiringScope::~FiringScope()
{
    if (--event.firingDepth > 0 || event.removedWhileFiring == 0)
        return;
    event.removedWhileFiring = 0;
    std::erase_if(event.connections, [](const std::shared_ptr<EventConnection>& connection) {
        return connection->GetType() == nullptr;
    });
}

void Event::RemoveConnection(const std::shared_ptr<EventConnection>& connection)
{
    auto found = std::find(connections.begin(), connections.end(), connection);
    if (found == connections.end())
        return;
    if (firingDepth > 0)
    {
        // The firing under way erases it when it ends; disposed, it is skipped until then.
        if ((*found)->GetType() != nullptr)
            ++removedWhileFiring;
        (*found)->Dispose();
        return;
    }
    // Erased before the disposal, which comes back here through Disconnect.
    std::shared_ptr<EventConnection> removed = std::move(*found);
    connections.erase(found);
    removed->Dispose();
}

void Event::DisconnectAll()
{
    // No copy of the list, which a disposal from a destructor may lack the memory for:
    // outside a firing the list is taken whole (a disposal coming back through
    // RemoveConnection finds nothing left); inside one it stays as the firing walks it, and
    // each of those it held is disposed in place, by index, as the list may grow meanwhile.
    if (firingDepth == 0)
    {
        std::vector<std::shared_ptr<EventConnection>> taken = std::move(connections);
        connections.clear();
        for (const std::shared_ptr<EventConnection>& connection : taken)
            connection->Dispose();
        connections.clear();
    }
    else
    {
        for (size_t i = 0, held = connections.size(); i < held && i < connections.size(); ++i)
        {
            std::shared_ptr<EventConnection> connection = connections[i];
            connection->Dispose();
        }
    }
    ObjectEnvironment::UntrackObject(this);
}

void Event::AddConnection(std::shared_ptr<EventConnection> connection)
{
    if (connection)
        connections.push_back(std::move(connection));
}

void Event::FireAllClients(lua_State* L, int firstIndex, int count)
{
    FiringArguments arguments(L, firstIndex, count);
    ServerSide& side = CheckServerSide(L);
    side.SendToAll(BuildEventFired(GetNetworkId(), arguments.Serialize()));
    arguments.Done();
}

void Event::FireClient(lua_State* L, int firstIndex, int count, uint32_t playerId)
{
    FiringArguments arguments(L, firstIndex, count);
    std::vector<uint8_t> args = arguments.Serialize();
    ServerSide& side = CheckServerSide(L);
    side.SendToPlayer(BuildEventFired(GetNetworkId(), args), playerId);
    arguments.Done();
}

void Event::FireToPlayers(lua_State* L, int firstIndex, int count, const std::vector<uint32_t>& playerIds)
{
    FiringArguments arguments(L, firstIndex, count);
    // An empty list would address every player on the server side.
    if (!playerIds.empty())
    {
        ServerSide& side = CheckServerSide(L);
        side.SendToPlayers(BuildEventFired(GetNetworkId(), arguments.Serialize()), playerIds);
    }
    arguments.Done();
}

void Event::FireAllOtherClients(lua_State* L, int firstIndex, int count, uint32_t exceptId)
{
    std::vector<uint32_t> ids = CheckServerSide(L).GetPlayerIds(exceptId);
    FireToPlayers(L, firstIndex, count, ids);
}

void Event::FireAllOtherSceneClients(lua_State* L, int firstIndex, int count, Object& scene, uint32_t exceptId)
{
    ServerSide& side = CheckServerSide(L);
    if (side.IsWorldScene(scene))
    {
        FireAllOtherClients(L, firstIndex, count, exceptId);
        return;
    }
    std::vector<uint32_t> ids = side.GetScenePlayerIds(scene, exceptId);
    FireToPlayers(L, firstIndex, count, ids);
}

void Event::FireAllOtherSpectators(lua_State* L, int firstIndex, int count, uint32_t exceptId)
{
    std::vector<uint32_t> ids = Without(CheckServerSide(L).GetSpectatorIds(), exceptId);
    FireToPlayers(L, firstIndex, count, ids);
}

void Event::FireServer(lua_State* L, int firstIndex, int count)
{
    FiringArguments arguments(L, firstIndex, count);
    ClientSide& side = CheckClientSide(L);
    std::unique_ptr<Message> message = BuildServerEventFired(GetNetworkId(), arguments.Serialize());
    side.SendToHost(L, *message);
    arguments.Done();
}

std::shared_ptr<Event> CheckEvent(lua_State* L, int index)
{
    return CheckObjectOf<Event>(L, index);
}

std::shared_ptr<EventConnection> CheckEventConnection(lua_State* L, int index)
{
    return CheckObjectOf<EventConnection>(L, index);
}

// The script types

namespace {

// The values to send are every argument from first on.
int CountFrom(lua_State* L, int first)
{
    return std::max(lua_gettop(L) - first + 1, 0);
}

// The id a Player object names: none once its player has left, so that nothing
// addressed to it reaches a later connection under the same id.
std::optional<uint32_t> ConnectionId(const Player& player)
{
    if (player.IsDisconnected())
        return std::nullopt;
    return player.GetId();
}

// A Player gives its connection's id; anything else must pass Luau's integer rule.
std::optional<uint32_t> CheckPlayerId(lua_State* L, int index)
{
    if (std::shared_ptr<Player> player = OptPlayer(L, index))
        return ConnectionId(*player);
    return uint32_t(luaL_checkinteger(L, index));
}

// The player left out of a firing to all others: a Player that has left leaves out
// nobody (0).
uint32_t CheckExceptId(lua_State* L, int index)
{
    return CheckPlayerId(L, index).value_or(0);
}

// A value of the players table of FireClients; its errors name argument 2, the table.
std::optional<uint32_t> CheckListedPlayerId(lua_State* L, int index)
{
    if (std::shared_ptr<Player> player = OptPlayer(L, index))
        return ConnectionId(*player);
    int isNumber = 0;
    int id = lua_tointegerx(L, index, &isNumber);
    if (!isNumber)
        luaL_argerror(L, 2, lua_pushfstring(L, kListedPlayerExpected, luaL_typename(L, index)));
    return uint32_t(id);
}

Object& CheckScene(lua_State* L, int index)
{
    return *CheckObjectOfType(L, index, sceneTypeName);
}

// The event of a method call; its userdata at index 1 keeps it alive for the call.
Event& CheckSelf(lua_State* L)
{
    return *CheckEvent(L, 1);
}

void RequireNetworkId(lua_State* L, const Event& event, const char* method)
{
    if (event.GetNetworkId() == 0)
        luaL_error(L, kRequiresNetworkableEvent, method);
}

int New(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    std::shared_ptr<Object> owner = ResolveScriptOwner(L);
    std::shared_ptr<Event> event = Event::Create(owner->GetEnvironment(), owner, name, nullptr);
    event->Push(L, true);
    return 1;
}

int GetName(lua_State* L)
{
    std::shared_ptr<Event> event = CheckEvent(L, 1);
    lua_pushlstring(L, event->GetName().data(), event->GetName().size());
    return 1;
}

int Fire(lua_State* L)
{
    std::shared_ptr<Event> event = CheckEvent(L, 1);
    event->Invoke(L, CountFrom(L, 2), -1);
    return 0;
}

int FireClient(lua_State* L)
{
    Event& event = CheckSelf(L);
    std::optional<uint32_t> playerId = CheckPlayerId(L, 2);
    RequireNetworkId(L, event, "FireClient");
    if (playerId)
        event.FireClient(L, 3, CountFrom(L, 3), *playerId);
    else
        event.FireToPlayers(L, 3, CountFrom(L, 3), {});
    return 0;
}

int FireClients(lua_State* L)
{
    Event& event = CheckSelf(L);
    luaL_argcheck(L, lua_istable(L, 2), 2, kTableExpected);
    std::vector<uint32_t> ids;
    lua_checkstack(L, 2);
    lua_pushnil(L);
    while (lua_next(L, 2) != 0)
    {
        if (std::optional<uint32_t> id = CheckListedPlayerId(L, -1))
            ids.push_back(*id);
        lua_pop(L, 1);
    }
    RequireNetworkId(L, event, "FireClients");
    event.FireToPlayers(L, 3, CountFrom(L, 3), ids);
    return 0;
}

int FireAllClients(lua_State* L)
{
    Event& event = CheckSelf(L);
    RequireNetworkId(L, event, "FireAllClients");
    event.FireAllClients(L, 2, CountFrom(L, 2));
    return 0;
}

int FireAllOtherClients(lua_State* L)
{
    Event& event = CheckSelf(L);
    uint32_t exceptId = CheckExceptId(L, 2);
    RequireNetworkId(L, event, "FireAllOtherClients");
    event.FireAllOtherClients(L, 3, CountFrom(L, 3), exceptId);
    return 0;
}

int FireSceneClients(lua_State* L)
{
    Event& event = CheckSelf(L);
    Object& scene = CheckScene(L, 2);
    RequireNetworkId(L, event, "FireSceneClients");
    ServerSide& side = CheckServerSide(L);
    if (side.IsWorldScene(scene))
        event.FireAllClients(L, 3, CountFrom(L, 3));
    else
        event.FireToPlayers(L, 3, CountFrom(L, 3), side.GetScenePlayerIds(scene, 0));
    return 0;
}

int FireAllOtherSceneClients(lua_State* L)
{
    Event& event = CheckSelf(L);
    Object& scene = CheckScene(L, 2);
    uint32_t exceptId = CheckExceptId(L, 3);
    RequireNetworkId(L, event, "FireAllOtherSceneClients");
    event.FireAllOtherSceneClients(L, 4, CountFrom(L, 4), scene, exceptId);
    return 0;
}

int FireAllSpectators(lua_State* L)
{
    Event& event = CheckSelf(L);
    RequireNetworkId(L, event, "FireAllSpectators");
    std::vector<uint32_t> ids = CheckServerSide(L).GetSpectatorIds();
    event.FireToPlayers(L, 2, CountFrom(L, 2), ids);
    return 0;
}

int FireAllOtherSpectators(lua_State* L)
{
    Event& event = CheckSelf(L);
    uint32_t exceptId = uint32_t(luaL_checkinteger(L, 2));
    RequireNetworkId(L, event, "FireAllOtherSpectators");
    event.FireAllOtherSpectators(L, 3, CountFrom(L, 3), exceptId);
    return 0;
}

int FireServer(lua_State* L)
{
    Event& event = CheckSelf(L);
    RequireNetworkId(L, event, "FireServer");
    event.FireServer(L, 2, CountFrom(L, 2));
    return 0;
}

int Connect(lua_State* L)
{
    std::shared_ptr<Event> event = CheckEvent(L, 1);
    luaL_argcheck(L, lua_isfunction(L, 2), 2, kExpectedFunction);
    int32_t userValue = luaL_optinteger(L, 3, 0);
    std::shared_ptr<ObjectEnvironment> environment = GetCurrentObjectEnvironment(L);
    // Taken after every check, so a call that raises holds no reference.
    lua_pushvalue(L, 2);
    int32_t functionRef = lua_ref(L, -1);
    lua_pop(L, 1);
    std::shared_ptr<EventConnection> connection =
        EventConnection::Create(std::move(environment), event, functionRef, userValue);
    event->AddConnection(connection);
    connection->Push(L, false);
    return 1;
}

int Disconnect(lua_State* L)
{
    CheckEventConnection(L, 1)->Disconnect();
    return 0;
}

const TypeMember eventStatics[] = {
    {"new", New},
    {nullptr, nullptr},
};

const TypeMember eventMethods[] = {
    {"Fire", Fire},
    {"FireClient", FireClient},
    {"FireClients", FireClients},
    {"FireAllClients", FireAllClients},
    {"FireAllOtherClients", FireAllOtherClients},
    {"FireSceneClients", FireSceneClients},
    {"FireAllOtherSceneClients", FireAllOtherSceneClients},
    {"FireAllSpectators", FireAllSpectators},
    {"FireAllOtherSpectators", FireAllOtherSpectators},
    {"FireServer", FireServer},
    {"Connect", Connect},
    {nullptr, nullptr},
};

const TypeMember eventGetters[] = {
    {"name", GetName},
    {nullptr, nullptr},
};

const TypeMember connectionMethods[] = {
    {"Disconnect", Disconnect},
    {nullptr, nullptr},
};

} // namespace

void Event::Register(lua_State* L)
{
    TypeDescriptor descriptor{};
    descriptor.name = Event::typeName.name.c_str();
    descriptor.baseCode = Object::typeName.code;
    descriptor.staticMethods = eventStatics;
    descriptor.methods = eventMethods;
    descriptor.getters = eventGetters;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

void EventConnection::Register(lua_State* L)
{
    TypeDescriptor descriptor{};
    descriptor.name = EventConnection::typeName.name.c_str();
    descriptor.baseCode = Object::typeName.code;
    descriptor.methods = connectionMethods;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

std::shared_ptr<Event> ObjectRegistry::FindEvent(uint32_t networkId) const
{
    return FindTyped<Event>(networkId);
}

} // namespace Quorvale
