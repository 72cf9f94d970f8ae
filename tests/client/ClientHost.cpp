// The client fixture: its host callbacks, and the server's messages as real bytes.
#include "tests/client/ClientHost.h"

#include "game/streams/LuaSerializer.h"
#include "game/core/Object.h"
#include "game/core/ObjectRef.h"
#include "schema/WireBuilder.h"
#include "script/Type.h"
#include "script/VM.h"
#include "tests/server/ServerHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace Quorvale::Test {
namespace {

// C callbacks receive only a lua_State or QvGame, so this static map leads them back to their
// ClientHost. The key is the main state registered in the constructor.
std::map<lua_State*, ClientHost*>& Hosts()
{
    static std::map<lua_State*, ClientHost*> hosts;
    return hosts;
}

ClientHost& HostOf(lua_State* L)
{
    // lua_mainthread maps a coroutine's state to its main state, so callbacks raised inside
    // coroutines still find the host. at() throws std::out_of_range for a state that was never
    // registered.
    return *Hosts().at(lua_mainthread(L));
}

void OnLog(lua_State* L, int32_t level, const char* message, const char* trace)
{
    // A null message is stored as "<null>" and a null trace as "", with the last field recording
    // whether a trace was given.
    HostOf(L).log.push_back(
        {level, message != nullptr ? message : "<null>", trace != nullptr ? trace : "", trace != nullptr});
}

void OnMessage(lua_State* L, const QvMessageBuffer* message)
{
    ClientHost& host = HostOf(L);
    // The bytes are copied out, because the buffer belongs to the client only for the duration of
    // this call.
    Bytes bytes(message->data, message->data + message->size);
    GameMessageReader reader(bytes);
    // For a Welcome, this records whether the client already knows the local player at the moment
    // the host sees the message. A found handle is kept so the destructor disposes it.
    if (const auto* welcome = reader.As<Wire::Welcome>())
    {
        QvObjectRef* player = qv_GameClient_GetPlayer(L, welcome->player_id(), nullptr);
        host.localPlayerFoundDuringWelcome.push_back(player != nullptr);
        if (player != nullptr)
            host.handles.push_back(player);
    }
    if (host.onMessage)
        host.onMessage(L, bytes);
    // The bytes are moved into received only after onMessage has used them.
    host.received.push_back(std::move(bytes));
}

bool OnIsNil(QvGame* game, int64_t hostObject)
{
    // Only the QvGame arrives here, so the host is found by scanning for its game. The query is
    // logged, and an unknown game answers false.
    for (auto& [state, host] : Hosts())
    {
        if (host->game != game)
            continue;
        host->askedNil.push_back(hostObject);
        return host->gone.contains(hostObject);
    }
    return false;
}

using MessageList = std::vector<flatbuffers::Offset<Wire::MessageBytes>>;

flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<Wire::MessageBytes>>>
Entries(flatbuffers::FlatBufferBuilder& builder, const std::vector<Bytes>& entries, bool withList)
{
    // Offset 0 leaves the list field out of the table entirely. This differs from an empty list,
    // which is still written.
    if (!withList)
        return 0;
    MessageList list;
    for (const Bytes& entry : entries)
        list.push_back(CreateMessageBytes(builder, entry));
    return builder.CreateVector(list);
}

// One game message whose member table create makes from the fields given.
template <class Create, class... Fields> Bytes Built(Create create, Fields... fields)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    // create receives the builder and then the fields in order. For example,
    // Built(Wire::CreateTimeSync, 20.0, 1.0) calls CreateTimeSync(builder, 20.0, 1.0).
    return FinishGameMessageBytes(builder, create(builder, fields...));
}

} // namespace

MessageType TypeOf(const Bytes& message)
{
    return GameMessageReader(message).DeclaredType();
}

ClientHost::ClientHost(bool traceback)
{
    QvVMOptions options{OnLog, nullptr, uint8_t(traceback ? 1 : 0)};
    L = qv_Lua_CreateVM(&options);
    // The host is registered before the client is created, so that any log or message callback
    // fired during creation already finds it.
    Hosts()[L] = this;
    QvGameClientCallbacks callbacks{OnMessage, nullptr, OnIsNil};
    game = qv_Game_CreateClient(L, &callbacks);
    EXPECT_NE(game, nullptr);
    // What the scripts share with the test, and the client's own object as game.
    lua_newtable(L);
    Lua::NativeSetGlobal(L, "hub");
    QvObjectRef* self = qv_Game_GetSelf(game, nullptr);
    qv_Game_PushObjectRef(L, self);
    Lua::NativeSetGlobal(L, "game");
    // The self handle joins handles so the destructor disposes it along with the rest.
    handles.push_back(self);
}

ClientHost::~ClientHost()
{
    // Scripts go first, then handles in the reverse of their creation order, then the client. The
    // Hosts entry is erased last, so callbacks fired during destruction still reach this host.
    scripts.clear();
    for (auto handle = handles.rbegin(); handle != handles.rend(); ++handle)
        qv_Game_DisposeObject(*handle);
    // The client owns the VM: destroying it frees the state too.
    qv_Game_Destroy(game);
    Hosts().erase(L);
}

void ClientHost::Push(const Bytes& message)
{
    QvMessageBuffer buffer{int32_t(message.size()), message.data()};
    qv_Game_PushMessage(game, &buffer);
}

void ClientHost::Update(double now, float dt)
{
    // time is stored so that Update() without arguments continues from it in steps of 0.1.
    time = now;
    qv_Game_SetTime(game, now);
    qv_Game_Update(game, dt);
}

bool ClientHost::Run(const std::string& source)
{
    QvByteCode* code = qv_Lua_Compile(source.c_str());
    int top = lua_gettop(L);
    // Success means no new level-2 log line appeared during the run. The stack-depth check catches
    // values the run left behind.
    size_t errors = Errors().size();
    qv_Lua_Run(L, code, 0);
    qv_Lua_FreeByteCode(code);
    EXPECT_EQ(lua_gettop(L), top);
    return Errors().size() == errors;
}

bool ClientHost::RunIn(const std::shared_ptr<Behaviour>& script, const std::string& source)
{
    QvByteCode* code = qv_Lua_Compile(source.c_str());
    int top = lua_gettop(L);
    size_t errors = Errors().size();
    // This runs in the script's own environment under the chunk name "=script", rather than in the
    // root environment as Run does.
    Lua::VM::FromState(L).Run(L, *code, 0, script->GetScriptEnvironment(), "=script");
    qv_Lua_FreeByteCode(code);
    EXPECT_EQ(lua_gettop(L), top);
    return Errors().size() == errors;
}

std::shared_ptr<TestBehaviour> ClientHost::AddScript(uint32_t networkId, int32_t sceneId, const std::string& source)
{
    Lua::VM& vm = Lua::VM::FromState(L);
    auto script = std::make_shared<TestBehaviour>(vm.RootEnvironment(), true);
    // The network id and scene are set before BindScript, and the script is kept in scripts so it
    // outlives this call.
    script->SetNetworkId(networkId);
    script->sceneId = sceneId;
    script->BindScript(vm);
    scripts.push_back(script);
    EXPECT_TRUE(RunIn(script, source));
    return script;
}

void ClientHost::AddObject(const char* name, uint32_t networkId, uint32_t ownerId)
{
    QvObjectRef* ref = qv_Game_CreateObject(L, qv_Lua_GetTypeCode("Object"), nullptr, networkId, 0);
    // ASSERT_NE returns from this void function on failure, so a failed create registers no
    // global.
    ASSERT_NE(ref, nullptr);
    ref->object->SetOwnerId(ownerId);
    qv_Game_PushObjectRef(L, ref);
    Lua::NativeSetGlobal(L, name);
    handles.push_back(ref);
}

std::string ClientHost::Eval(const std::string& expression)
{
    // tostring makes every value come back as text, so "nil" and "true" are ordinary results.
    QvByteCode* code = qv_Lua_Compile(("return tostring(" + expression + ")").c_str());
    int top = lua_gettop(L);
    std::string text;
    // Text is taken only when exactly one result came back and it is a string; otherwise the
    // result stays "". settop restores the stack either way.
    if (qv_Lua_Run(L, code, 1) == 1 && lua_isstring(L, -1))
        text = lua_tostring(L, -1);
    lua_settop(L, top);
    qv_Lua_FreeByteCode(code);
    return text;
}

Bytes ClientHost::Values(const std::string& expressions)
{
    QvByteCode* code = qv_Lua_Compile(("return " + expressions).c_str());
    int top = lua_gettop(L);
    int count = qv_Lua_Run(L, code, LUA_MULTRET);
    qv_Lua_FreeByteCode(code);
    Bytes bytes;
    // The count is taken from the change in stack depth, not from Run's return. For "1, 'two',
    // true", three values are serialized starting at top + 1.
    LuaSerializer::Serialize(bytes, L, top + 1, lua_gettop(L) - top);
    lua_settop(L, top);
    (void)count;
    return bytes;
}

std::vector<MessageType> ClientHost::Types() const
{
    std::vector<MessageType> types;
    for (const Bytes& message : received)
        types.push_back(TypeOf(message));
    return types;
}

std::vector<Bytes> ClientHost::Take()
{
    // Leaves received empty, so later checks see only newer messages.
    return std::exchange(received, {});
}

std::vector<std::string> ClientHost::Errors() const
{
    std::vector<std::string> errors;
    for (const LogLine& line : log)
        if (line.level == 2)
            errors.push_back(line.message);
    return errors;
}

bool ClientHost::ErrorContains(const std::string& text) const
{
    std::vector<std::string> errors = Errors();
    return std::any_of(errors.begin(), errors.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

Tools::World AgentWorld()
{
    Tools::World world;
    world.assets.push_back(AgentScript());
    world.assets.push_back({Id96::FromWords(0, 0, 0x10), Tools::AssetKind::World, "Worlds/Main.world",
                            ChunkSource("World", AgentLine("world"))});
    world.classes.push_back({kAgentScriptName});
    return world;
}

Bytes PlayerJoinedMessage(uint32_t id, const std::string& name)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    auto userId = builder.CreateString("user" + std::to_string(id));
    // With no name given, id 6 gives user "user6" and name "name6". Both strings are created
    // before the table that refers to them.
    auto userName = builder.CreateString(name.empty() ? "name" + std::to_string(id) : name);
    auto user = Wire::CreateUserTable(builder, userId, userName);
    return FinishGameMessageBytes(builder, Wire::CreatePlayerJoined(builder, id, user));
}

Bytes PlayerLeftMessage(uint32_t id)
{
    return Built(Wire::CreatePlayerLeft, id);
}

Bytes WelcomeMessage(uint32_t id, const std::vector<Bytes>& entries, bool spectator, bool withList)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    auto list = Entries(builder, entries, withList);
    // The spectator flag travels as 1 or 0. The list is built before the Welcome table, because a
    // builder cannot start one table inside another.
    return FinishGameMessageBytes(builder, Wire::CreateWelcome(builder, id, list, spectator ? 1 : 0));
}

Bytes SceneStateMessage(int32_t sceneNumber, const std::vector<Bytes>& entries, bool withList)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    auto list = Entries(builder, entries, withList);
    return FinishGameMessageBytes(builder, Wire::CreateSceneState(builder, 0, sceneNumber, list));
}

Bytes EventFiredMessage(uint32_t networkId, const Bytes* args)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    // A null args pointer leaves the arguments field out, while a pointer to an empty vector
    // writes an empty list.
    flatbuffers::Offset<flatbuffers::Vector<uint8_t>> bytes = args != nullptr ? builder.CreateVector(*args) : 0;
    return FinishGameMessageBytes(builder, Wire::CreateEventFired(builder, networkId, bytes));
}

Bytes RemoteInvokeMessage(uint32_t requestId, uint32_t networkId, const Bytes& args)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    // Unlike EventFiredMessage, an empty list is always left out here.
    flatbuffers::Offset<flatbuffers::Vector<uint8_t>> bytes = args.empty() ? 0 : builder.CreateVector(args);
    return FinishGameMessageBytes(builder, Wire::CreateRemoteInvoke(builder, requestId, networkId, bytes));
}

Bytes OwnershipResultMessage(uint32_t networkId, bool granted, uint32_t requestId)
{
    return Built(Wire::CreateOwnershipResult, networkId, granted, requestId);
}

Bytes OwnerChangedMessage(uint32_t networkId, uint32_t ownerId)
{
    return Built(Wire::CreateOwnerChanged, networkId, ownerId);
}

Bytes CharacterChangedMessage(uint32_t playerId, uint32_t networkId)
{
    return Built(Wire::CreateCharacterChanged, playerId, networkId);
}

Bytes TimeSyncMessage(double serverTime, double clientTime)
{
    return Built(Wire::CreateTimeSync, serverTime, clientTime);
}

Bytes SpectatorCountMessage(uint32_t count)
{
    return Built(Wire::CreateSpectatorCount, count);
}

Bytes SharedEntriesMessage(int fanOut, int depth)
{
    // With depth 0, this returns the plain PlayerJoined.
    Bytes message = PlayerJoinedMessage(7);
    for (int level = 0; level < depth; ++level)
    {
        flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
        // One MessageBytes copy is written per level, and all fanOut entries point at that same
        // offset. For fanOut 10 and depth 2, the bytes hold two copies, but a replay handles 10
        // SceneStates and 100 PlayerJoined.
        MessageList list(size_t(fanOut), CreateMessageBytes(builder, message));
        auto entries = builder.CreateVector(list);
        message = FinishGameMessageBytes(builder, Wire::CreateSceneState(builder, 0, 1, entries));
    }
    return message;
}

Bytes TablelessMessage(MessageType type)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    // The union table gets the type byte with offset 0, so the member table is absent.
    return FinishBytes(builder, CreateUnionTable(builder, uint8_t(type), 0));
}

} // namespace Quorvale::Test
