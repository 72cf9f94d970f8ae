// The client game: construction, the frame, time sync, ownership, the engine types the
// host declares and the script type GameClient. What the client does with each incoming
// game message is in ClientMessages.cpp.
#include "client/GameClient.h"

#include "client/ClientBehaviour.h"
#include "client/ClientPlayer.h"
#include "client/ClientScriptableObject.h"
#include "client/EngineObjects.h"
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
#include "schema/WireBuilder.h"
#include "script/Environment.h"
#include "script/Type.h"
#include "script/VM.h"

#include <lualib.h>

#include <new>
#include <stdexcept>
#include <string>

namespace Quorvale::Client {
namespace {

// The getters of the client's own object; each refuses a world server first.
int GetPlayerConnected(lua_State* L)
{
    PushObjectOrNil(L, SideGame<GameClient>(L).PlayerConnected());
    return 1;
}

int GetPlayerDisconnected(lua_State* L)
{
    PushObjectOrNil(L, SideGame<GameClient>(L).PlayerDisconnected());
    return 1;
}

int GetLocalPlayer(lua_State* L)
{
    PushObjectOrNil(L, SideGame<GameClient>(L).GetLocalPlayer());
    return 1;
}

// Stack slots registering the script types uses at most (a type with its member tables
// and metatables), with room to spare.
constexpr int kRegistrationStackRoom = 64;

const TypeMember gameClientGetters[] = {
    {"PlayerConnected", GetPlayerConnected},
    {"PlayerDisconnected", GetPlayerDisconnected},
    {"localPlayer", GetLocalPlayer},
    {nullptr, nullptr},
};

std::unique_ptr<Message> OwnershipRequest(uint32_t networkId, uint32_t requestId)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    return GameMessage(FinishGameMessageBytes(builder, Wire::CreateRequestOwnership(builder, networkId, requestId)));
}

// Argument 1 as a networked object of this client; raises what the script must see.
std::shared_ptr<Object> CheckNetworkObject(lua_State* L)
{
    SideGame<GameClient>(L);
    std::shared_ptr<Object> object = CheckObject(L, 1);
    if (object->GetNetworkId() == 0)
        luaL_error(L, "%s", kRequestOwnershipNotNetworked);
    return object;
}

} // namespace

const TypeName GameClient::typeName("GameClient");

// The VM is the host's until the client is whole: when a step fails, the game's teardown
// undoes what the game set on it and leaves it to the host, usable for another client.
GameClient::GameClient(lua_State* L, const GameClientCallbacks& callbacks)
    : messageCallback(callbacks.messageCallback)
    , isNilCallback(callbacks.isNilCallback)
{
    Initialise(&Lua::VM::FromState(L), false, callbacks.objectReleasedCallback);
    SetClientSide(this);
    // The host may switch the legacy ids on again, after creating the client.
    SetLegacyNetworkIds(false);
    lua_State* main = MainState();
    // The creation logs one line for a failure, the export's: memory running short
    // anywhere reads as itself, and the registration's own error (a stack too small for
    // scripts) is that line.
    bool memoryShort = false;
    std::string failure;
    int32_t status = GetVM()->ProtectedQuietly(
        main,
        [&](lua_State* S) {
            try
            {
                // The host's values may fill its state: the registration's own pushes need
                // room. Luau refuses it for a full stack and for memory alike: short of the
                // stack's bound, it was memory.
                if (!lua_checkstack(S, kRegistrationStackRoom))
                {
                    if (lua_gettop(S) + kRegistrationStackRoom > LUAI_MAXCSTACK)
                        luaL_error(S, "stack overflow (%s)", "registering the client's script types");
                    memoryShort = true;
                    return;
                }
                RegisterNativeTypes(S);
                SideObjects made = CreateSideObjects(GetVM()->RootEnvironment(), typeName);
                self = made.self;
                info = made.info;
                playerConnected = made.playerConnected;
                playerDisconnected = made.playerDisconnected;
            }
            catch (const std::bad_alloc&)
            {
                memoryShort = true;
            }
        },
        failure);
    if (memoryShort || status == LUA_ERRMEM)
        throw std::bad_alloc();
    if (status != LUA_OK)
        throw std::runtime_error(failure.empty() ? kClientTypesNotRegistered : failure);
    TakeVm();
}

GameClient::~GameClient()
{
    playerDisconnected.reset();
    playerConnected.reset();
    localPlayer.reset();
}

// Every base before its first subtype. The math types come later, through
// RegisterOverrideTypes, so that they land over the host's declarations of the same names.
void GameClient::RegisterNativeTypes(lua_State* L)
{
    Object::Register(L);
    Register(L);
    ScriptableObject::Register(L);
    RegisterLuaScriptableObjectType(L);
    RegisterClientBehaviourType(L);
    RemoteFunction::Register(L);
    Event::Register(L);
    EventConnection::Register(L);
    Player::Register(L);
    ClientPlayer::RegisterMembers(L);
    User::Register(L);
    RegisterTimeType(L);
    Mathf::Register(L);
    RegisterValueTypes(L);
    Timer::Register(L);
    WorldInstanceInfo::Register(L);
}

void GameClient::Register(lua_State* L)
{
    Game::Register(L);
    TypeDescriptor descriptor{};
    descriptor.name = typeName.name.c_str();
    descriptor.baseCode = Game::typeName.code;
    descriptor.getters = gameClientGetters;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

void GameClient::ReleaseSelf()
{
    self.reset();
}

void GameClient::PushMessage(const MessageBuffer& buffer)
{
    QueueIncomingMessage(std::make_unique<Message>(MessageKindGame, buffer));
}

void GameClient::Send(std::unique_ptr<Message>) {}

void GameClient::SendToHost(lua_State* L, const Message& message)
{
    MessageBuffer buffer{};
    buffer.size = int32_t(message.bytes.size());
    buffer.data = message.bytes.data();
    messageCallback(L, &buffer);
}

void GameClient::Update(float dt)
{
    Time().Advance(double(dt));
    Game::Update(dt);
    // After the frame's messages: the Welcome that sets the player id has sent the first
    // request itself, so this sends at most one per frame.
    if (localPlayerId != 0 && Time().time - lastTimeSyncRequest >= kTimeSyncInterval)
        SendTimeSyncRequest();
}

void GameClient::SendTimeSyncRequest()
{
    lastTimeSyncRequest = Time().time;
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    auto request = Wire::CreateTimeSyncRequest(builder, lastTimeSyncRequest);
    SendToHost(MainState(), *GameMessage(FinishGameMessageBytes(builder, request)));
}

// object:RequestOwnership([callback]). An owned object's answer is known here and runs
// at once; for an unowned one the callback waits for the server's OwnershipResult.
int GameClient::RequestOwnership(lua_State* L)
{
    std::shared_ptr<Object> object = CheckNetworkObject(L);
    bool hasCallback = lua_isfunction(L, 2);
    if (object->GetOwnerId() == 0)
    {
        int32_t functionRef = hasCallback ? Lua::Ref(L, 2) : 0;
        uint32_t requestId = AddPendingCallback(object, functionRef, PendingKind::Ownership);
        SendToHost(L, *OwnershipRequest(object->GetNetworkId(), requestId));
        return 0;
    }
    if (!hasCallback)
        return 0;
    int32_t functionRef = Lua::Ref(L, 2);
    lua_checkstack(L, 2);
    object->Push(L, false);
    lua_pushboolean(L, object->GetOwnerId() == localPlayerId);
    object->GetEnvironment()->CallRef(L, functionRef, 2, 0);
    GetVM()->Unref(functionRef);
    return 0;
}

// Only the owner gives an object up; the owner id changes when the server says so.
int GameClient::ClearOwnership(lua_State* L)
{
    std::shared_ptr<Object> object = CheckNetworkObject(L);
    if (object->GetOwnerId() != localPlayerId)
        return 0;
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    auto clear = Wire::CreateClearOwnership(builder, object->GetNetworkId());
    SendToHost(L, *GameMessage(FinishGameMessageBytes(builder, clear)));
    return 0;
}

int GameClient::SetOwner(lua_State* L)
{
    luaL_error(L, "%s", kOwnerIsReadOnly);
}

void GameClient::RegisterOverrideTypes()
{
    lua_State* L = MainState();
    Vector2::Register(L);
    Vector3::Register(L);
    Quaternion::Register(L);
    Color::Register(L);
    ExtendEngineTypes(L, IsHostObjectNil);
}

int GameClient::IsHostObjectNil(lua_State* L)
{
    GameClient& client = SideGame<GameClient>(L);
    std::shared_ptr<Object> object = CheckObject(L, 1);
    lua_pushboolean(L, client.isNilCallback(&client, int64_t(reinterpret_cast<intptr_t>(object->GetHostObject()))));
    return 1;
}

std::shared_ptr<Object> GameClient::CreateObject(std::shared_ptr<Lua::Environment> environment, Type* type,
                                                 void* hostObject, uint32_t networkId)
{
    if (std::shared_ptr<Object> engineObject = CreateEngineObject(environment, type, hostObject, networkId))
        return engineObject;
    return Game::CreateObject(std::move(environment), type, hostObject, networkId);
}

bool GameClient::IsApiVersionAtLeast(int32_t major, int32_t minor, int32_t patch)
{
    if (major != apiVersion.major)
        return major < apiVersion.major;
    if (minor != apiVersion.minor)
        return minor < apiVersion.minor;
    return patch <= apiVersion.patch;
}

uint32_t GameClient::GetMemoryUsage()
{
    uint32_t total = Game::GetMemoryUsage() + 96;
    if (GetRegistry())
        total += UnreferencedEventsMemoryUsage(*GetRegistry(), {playerConnected.get(), playerDisconnected.get()});
    return total;
}

} // namespace Quorvale::Client
