// The game fixture's host: VM, game, script types and helpers.
#include "tests/support/GameHost.h"

#include "game/CoreTypes.h"
#include "game/network/Value.h"
#include "schema/EnvelopeBuilder.h"
#include "script/Environment.h"
#include "script/Type.h"
#include "script/VM.h"

namespace Quorvale::Test {

// The vector is static because OnReleased is a plain function with no host to record into. Each
// GameHost constructor clears it.
std::vector<ReleasedCall> GameHost::released;

void TestGame::SendToPlayers(std::unique_ptr<Message> message, const std::vector<uint32_t>& playerIds)
{
    // The original bytes and recipients are recorded as given, and the forwarding envelope is then
    // queued as the world server would send it.
    sent.push_back({playerIds, message->bytes});
    Send(std::make_unique<Message>(MessageKindEnvelope, BuildForwardToPlayers(message->bytes, playerIds)));
}

std::vector<uint32_t> TestGame::GetPlayerIds(uint32_t exceptId)
{
    // Connected players come first, then spectators. An exceptId of 0 excludes nobody, and any
    // other id is erased from both groups.
    std::vector<uint32_t> ids = connectedIds;
    ids.insert(ids.end(), spectatorIds.begin(), spectatorIds.end());
    if (exceptId != 0)
        std::erase(ids, exceptId);
    return ids;
}

std::vector<uint32_t> TestGame::GetScenePlayerIds(Object& scene, uint32_t exceptId)
{
    // operator[] yields an empty list for a scene with no entry. exceptId is removed from the
    // scene's members only, and the spectators are appended afterwards in full.
    std::vector<uint32_t> ids = scenePlayers[&scene];
    if (exceptId != 0)
        std::erase(ids, exceptId);
    ids.insert(ids.end(), spectatorIds.begin(), spectatorIds.end());
    return ids;
}

Object* TestGame::GetSceneOf(Behaviour& behaviour)
{
    // Null for a behaviour mapped to no scene.
    auto found = behaviourScenes.find(&behaviour);
    return found != behaviourScenes.end() ? found->second : nullptr;
}

void TestGame::SyncValue(Value* value)
{
    // The call is recorded on either side, but only a server sends the value change.
    calls.push_back("SyncValue");
    if (IsServer() && value != nullptr)
        SendValueChange(*this, *value);
}

void TestGame::SendToHost(lua_State*, const Message& message)
{
    // The client side only records the bytes.
    toHost.push_back(message.bytes);
}

GameHost::GameHost(bool traceback)
    : host(traceback)
{
    // Clears the releases recorded by earlier hosts.
    released.clear();
    // The script host keeps its VM (it frees it after the game); the owning form of the
    // game has a test of its own.
    game = std::make_unique<TestGame>();
    // The game runs on the script host's VM and reports released objects through OnReleased.
    game->Initialise(&VM(), false, OnReleased);
    lua_State* L = State();
    RegisterGameCoreTypes(L);
    Behaviour::Register(L, Object::typeName.code);
}

GameHost::~GameHost()
{
    game.reset();
}

Lua::VM& GameHost::VM() const
{
    return Lua::VM::FromState(host.L);
}

bool GameHost::RunIn(const std::shared_ptr<Lua::Environment>& environment, const std::string& source)
{
    // Success means the run added no errors, judged by comparing the error count before and after.
    size_t errors = Errors().size();
    Lua::ByteCode* code = qv_Lua_Compile(source.c_str());
    int top = lua_gettop(State());
    VM().Run(State(), *code, 0, environment, "=test");
    qv_Lua_FreeByteCode(code);
    // Restores the stack to its height before the run.
    lua_settop(State(), top);
    return Errors().size() == errors;
}

std::shared_ptr<TestBehaviour> GameHost::AddBehaviour(const std::string& source, bool enable)
{
    // The behaviour is made disabled, given its own sandbox, and its script is run there. Enabling
    // it afterwards calls Awake and then OnEnable.
    auto behaviour = std::make_shared<TestBehaviour>(VM().RootEnvironment(), false);
    behaviour->BindScript(VM());
    RunIn(behaviour->GetScriptEnvironment(), source);
    if (enable)
        Enable(behaviour);
    return behaviour;
}

void GameHost::Enable(const std::shared_ptr<Behaviour>& behaviour)
{
    behaviour->CallSpecialMethod(State(), SpecialMethodAwake, 0);
    behaviour->CallSpecialMethod(State(), SpecialMethodOnEnable, 0);
}

std::shared_ptr<Object> GameHost::NewObject(void* hostObject, uint32_t networkId)
{
    return std::make_shared<Object>(VM().RootEnvironment(), Object::typeName, hostObject, networkId);
}

void GameHost::SetGlobal(const char* name, const std::shared_ptr<Object>& object, bool ownedByLua)
{
    object->Push(State(), ownedByLua);
    Lua::NativeSetGlobal(State(), name);
}

void GameHost::ClearGlobal(const char* name)
{
    lua_pushnil(State());
    Lua::NativeSetGlobal(State(), name);
}

void GameHost::Collect()
{
    // The full collection queues released objects, and ProcessReleasedObjects then reports them
    // through OnReleased.
    lua_gc(State(), LUA_GCCOLLECT, 0);
    game->ProcessReleasedObjects();
}

void GameHost::OnReleased(Game* game, int64_t hostObject, bool ownedByLua)
{
    released.push_back({game, hostObject, ownedByLua});
}

} // namespace Quorvale::Test
