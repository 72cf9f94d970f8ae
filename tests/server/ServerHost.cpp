// The world-server fixture: bundles, envelopes and client messages as real bytes, and a
// host that drives a server through the exports.
#include "tests/server/ServerHost.h"

#include "game/core/Game.h"
#include "schema/EnvelopeReader.h"
#include "schema/WireBuilder.h"
#include "script/Environment.h"
#include "script/VM.h"
#include "server/bundle/Bundle.h"
#include "tests/support/GameHost.h"
#include "tests/support/ZipWriter.h"
#include "tools/worldpack/BundleWriter.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>

namespace Quorvale::Test {
namespace {

// Sink for the plain-mode log callback: each line the server reports is appended in order, so
// LogContains, Run and Number can scan it afterwards.
void Log(const char* text)
{
    ServerLog().push_back(text);
}

// The same lines as Log; the trace is dropped, since the text does not depend on the mode.
void LogWithTrace(const char* text, const char*)
{
    ServerLog().push_back(text);
}

// Wraps a finished member table in the server envelope union and finishes the builder. The union's
// type byte comes from the traits of Member, so callers pass only the offset. The builder is
// finished here and is not used again.
template <class Member> Bytes Envelope(flatbuffers::FlatBufferBuilder& builder, flatbuffers::Offset<Member> member)
{
    auto type = static_cast<uint8_t>(Wire::ServerEnvelopeTypeTraits<Member>::enum_value);
    return FinishBytes(builder, CreateUnionTable(builder, type, member.Union()));
}

flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>>
Strings(flatbuffers::FlatBufferBuilder& builder, const std::vector<std::string>& texts)
{
    // An empty list yields a null offset, so the field is left out of the table entirely rather
    // than written as an empty vector; HasField can tell the two cases apart.
    return texts.empty() ? 0 : builder.CreateVectorOfStrings(texts);
}

// The behaviour whose sandbox the fixture's scripts run in: it stands for a script of
// the world, so scripts can connect to events and own remote functions.
std::shared_ptr<TestBehaviour>& ScriptBehaviour()
{
    // One behaviour shared by every ServerHost in the process. The destructor resets it, so the
    // next host binds a fresh one to its own VM.
    static std::shared_ptr<TestBehaviour> behaviour;
    return behaviour;
}

} // namespace

std::vector<std::string>& ServerLog()
{
    // Process-wide and never trimmed here; only WorldServer::Step clears it, so lines pile up
    // across the runs of a plain ServerHost.
    static std::vector<std::string> lines;
    return lines;
}

QvGameServerCallbacks LogCallbacks()
{
    // The trace callback alone is what turns the server's traceback on.
    if (TracebackRun())
        return QvGameServerCallbacks{nullptr, nullptr, LogWithTrace};
    // Otherwise only the plain log callback is set; the first slot stays null in both modes.
    return QvGameServerCallbacks{nullptr, Log, nullptr};
}

bool LogContains(const std::string& text)
{
    // A substring match over every line logged since the last clear, not just the latest step.
    return std::any_of(ServerLog().begin(), ServerLog().end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

Bytes Compile(const std::string& source)
{
    QvByteCode* code = qv_Lua_Compile(source.c_str());
    EXPECT_NE(code, nullptr);
    // EXPECT_NE records the failure without stopping the test, so an empty byte vector is returned
    // for the caller to carry on with.
    if (code == nullptr)
        return {};
    const auto* data = static_cast<const uint8_t*>(code->data);
    // The bytes are copied out before the code object is freed on the next line.
    Bytes bytes(data, data + code->size);
    qv_Lua_FreeByteCode(code);
    return bytes;
}

Bytes ArchiveWorld(const std::string& typesSource)
{
    Tools::BundleWriter writer;
    // The scene entry always has id word 1, path Scenes/Lobby.scene and a three-byte body; the
    // types chunk, when present, takes id word 2 at a fixed path.
    writer.AddEntry(Id96::FromWords(0, 0, 1), Bundle::Scene, "Scenes/Lobby.scene", Bytes{1, 2, 3});
    if (!typesSource.empty())
        writer.AddEntry(Id96::FromWords(0, 0, 2), Bundle::Script, "Scripts/__types.script", Compile(typesSource));
    return writer.Finish();
}

Bytes ZipWorld(const std::string& typesSource)
{
    // The manifest is a JSON object mapping hex ids to paths. With a types source it becomes
    // {"<hex of 0,0,1>": "Scenes/Lobby.scene", "<hex of 0,0,2>": "Scripts/__types.script"}; the
    // closing brace is added last, so the optional entry's leading comma stays valid.
    std::string manifest = R"({")" + Id96::FromWords(0, 0, 1).ToHex() + R"(": "Scenes/Lobby.scene")";
    std::vector<std::pair<std::string, Bytes>> files{{"Scenes/Lobby.scene", Bytes{1, 2, 3}}};
    if (!typesSource.empty())
    {
        manifest += R"(, ")" + Id96::FromWords(0, 0, 2).ToHex() + R"(": "Scripts/__types.script")";
        files.push_back({"Scripts/__types.script", Compile(typesSource)});
    }
    manifest += "}";
    return ZipWriter::Bundle(manifest, files);
}

Bytes PackedWorld(const Tools::World& world)
{
    Tools::PackResult packed = Tools::Pack(world);
    // A pack error fails the test, but the bytes are returned anyway and the caller goes on with
    // them.
    EXPECT_EQ(packed.error, "");
    return packed.bytes;
}

Wire::GameMessageType Forwarded::Type() const
{
    // Decodes the stored bytes on every call; nothing is cached.
    return GameMessageReader(message).Type();
}

Bytes PlayerJoined(uint32_t id, const JoinOptions& options)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    // Empty options fall back to names built from the id: id 7 gives user id "user7" and name
    // "name7".
    auto userId = builder.CreateString(options.userId.empty() ? "user" + std::to_string(id) : options.userId);
    auto name = builder.CreateString(options.name.empty() ? "name" + std::to_string(id) : options.name);
    Wire::UserTableBuilder user(builder);
    user.add_id(userId);
    user.add_name(name);
    flatbuffers::Offset<Wire::UserTable> userTable = user.Finish();
    // The user table is still built so the builder stays simple; dropping its offset to 0 only
    // leaves the envelope's user field unset.
    if (options.withoutUser)
        userTable = 0;
    flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<Wire::PlayerRoleTable>>> roles = 0;
    if (!options.permissions.empty())
    {
        auto permissions = builder.CreateVector(options.permissions);
        std::vector<flatbuffers::Offset<Wire::PlayerRoleTable>> list{
            Wire::CreatePlayerRoleTable(builder, 0, 0, permissions)};
        roles = builder.CreateVector(list);
    }
    auto listA = Strings(builder, options.listA);
    auto listB = Strings(builder, options.listB);
    // The fourth field is passed as 0 and so stays unset; the spectator flag and both lists come
    // straight from options.
    auto joined = Wire::CreatePlayerJoinedEnvelope(builder, id, userTable, roles, 0, options.spectator, listA, listB);
    return Envelope(builder, joined);
}

Bytes PlayerLeft(uint32_t id)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    return Envelope(builder, Wire::CreatePlayerLeftEnvelope(builder, id));
}

Bytes ClientMessage(uint32_t senderId, const Bytes& gameMessage)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    // The game message is placed in a nested MessageBytes table, with senderId as the player the
    // server attributes it to.
    auto bytes = CreateMessageBytes(builder, gameMessage);
    return Envelope(builder, Wire::CreateClientMessage(builder, senderId, bytes));
}

Bytes WorldInstance(int32_t maxPlayers)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    auto info = Wire::CreateWorldInfoTable(builder, maxPlayers);
    return Envelope(builder, Wire::CreateWorldInstanceEnvelope(builder, info));
}

Bytes PlayerDataChanged(uint32_t id, uint8_t dataFlag)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    // Every change carries the same single role with permission 3, whatever the id; only dataFlag
    // varies.
    auto permissions = builder.CreateVector(std::vector<int32_t>{3});
    std::vector<flatbuffers::Offset<Wire::PlayerRoleTable>> list{
        Wire::CreatePlayerRoleTable(builder, 0, 0, permissions)};
    auto roles = builder.CreateVector(list);
    return Envelope(builder, Wire::CreatePlayerDataChangedEnvelope(builder, id, roles, dataFlag));
}

Bytes AppearanceChanged(uint32_t id, const std::string& clothingId, const std::string& petSkeleton)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    std::vector<flatbuffers::Offset<Wire::ClothingEntryTable>> entries{
        Wire::CreateClothingEntryTable(builder, builder.CreateString(clothingId))};
    auto outfit = Wire::CreateClothingListTable(builder, builder.CreateVector(entries));
    flatbuffers::Offset<Wire::PetDataTable> pet = 0;
    if (!petSkeleton.empty())
        pet = Wire::CreatePetDataTable(builder, builder.CreateString(petSkeleton));
    return Envelope(builder, Wire::CreateOutfitUpdateData(builder, id, outfit, pet));
}

Bytes RpcResponse(uint64_t requestId)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    return Envelope(builder, Wire::CreateRpcResponseEnvelope(builder, requestId));
}

Bytes TimeSyncRequest(double clientTime)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    // Client game messages are finished as bare game messages, not envelopes; they must go through
    // ClientMessage or PushClient before the server can take them.
    return FinishGameMessageBytes(builder, Wire::CreateTimeSyncRequest(builder, clientTime));
}

Bytes RequestOwnership(uint32_t networkId, uint32_t requestId)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    return FinishGameMessageBytes(builder, Wire::CreateRequestOwnership(builder, networkId, requestId));
}

Bytes ClearOwnership(uint32_t networkId)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    return FinishGameMessageBytes(builder, Wire::CreateClearOwnership(builder, networkId));
}

Bytes DebugRequest(uint8_t kind)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    return FinishGameMessageBytes(builder, Wire::CreateDebugRequest(builder, kind));
}

Bytes RemoteInvoke(uint32_t requestId, uint32_t networkId)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    return FinishGameMessageBytes(builder, Wire::CreateRemoteInvoke(builder, requestId, networkId));
}

Bytes RemoteResult(uint32_t requestId, uint32_t networkId)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    return FinishGameMessageBytes(builder, Wire::CreateRemoteResult(builder, requestId, networkId));
}

Bytes EventFiredMessage(uint32_t networkId)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    return FinishGameMessageBytes(builder, Wire::CreateEventFired(builder, networkId));
}

Bytes ServerEventFired(uint32_t networkId)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    return FinishGameMessageBytes(builder, Wire::CreateServerEventFired(builder, networkId));
}

Bytes SceneLoaded(const Id96& sceneId)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    // The id is packed before the SceneLoaded table is started, since flatbuffers needs nested
    // values built before the table that refers to them.
    auto id = PackId96(builder, sceneId);
    return FinishGameMessageBytes(builder, Wire::CreateSceneLoaded(builder, id));
}

std::vector<GameMessageReader> NestedMessages(const GameMessageReader& reader)
{
    const flatbuffers::Vector<flatbuffers::Offset<Wire::MessageBytes>>* list = nullptr;
    // Only SceneState and Welcome carry a message list; any other type leaves list null and yields
    // an empty vector.
    if (const auto* state = reader.As<Wire::SceneState>())
        list = state->messages();
    else if (const auto* welcome = reader.As<Wire::Welcome>())
        list = welcome->messages();
    std::vector<GameMessageReader> nested;
    if (list == nullptr)
        return nested;
    for (const Wire::MessageBytes* bytes : *list)
    {
        nested.push_back(reader.Nested(bytes));
        // Each entry is checked on its own and appended even if invalid, so a test sees both the
        // failure and the position of the bad entry.
        EXPECT_TRUE(nested.back().IsValid());
    }
    return nested;
}

// Fixed id of the agent asset; AgentLine embeds its hex form in chunk source.
const Id96 kAgentScriptId = Id96::FromWords(0xA6, 0, 1);

Tools::WorldAsset AgentScript()
{
    // The key comes from the first export, which AgentLine sets. Clearing queues[key] before
    // running the taken queue means a body queued during this Update starts a new queue and runs
    // on the next one. pcall keeps one failing body from stopping the rest.
    return {kAgentScriptId, Tools::AssetKind::Script, std::string("Scripts/") + kAgentScriptName + ".lua", R"(
        local key = __export0
        -- Made here, objects a body creates belong to the agent, not to the test's script.
        local function new(class, ...)
            return class.new(...)
        end
        function self:Update()
            local queue = queues[key]
            if queue == nil then
                return
            end
            queues[key] = nil
            for _, body in ipairs(queue) do
                local ok, err = pcall(body, self, scene, new)
                if not ok then
                    print("failed: " .. tostring(err))
                end
            end
        end
    )"};
}

std::string AgentLine(const std::string& key, const std::string& moduleName)
{
    // Key and module name are written inside single quotes, so neither may contain one. With key
    // "world" and no module the line reads table.insert(b, OP_B(root, OP_NID(), '<agent hex>',
    // {'world'}, nil, 1)).
    std::string module = moduleName.empty() ? "nil" : "'" + moduleName + "'";
    return "table.insert(b, OP_B(root, OP_NID(), '" + kAgentScriptId.ToHex() + "', {'" + key + "'}, " + module +
           ", 1))\n";
}

std::string ChunkSource(const std::string& rootName, const std::string& body, bool networked)
{
    // With networked unset the root gets 0 in place of OP_NID(); the chunk returns root and b as
    // its two results.
    return "local b = {}\nlocal root = OP_G('" + rootName + "', '', 0, OP_P, " + (networked ? "OP_NID()" : "0") +
           ", 1, 0)\n" + body + "\nreturn root, b\n";
}

Bytes ChatText(const std::optional<std::string>& text, uint64_t channelId)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    // An absent text leaves the field unwritten; an empty string that is present is still written.
    flatbuffers::Offset<flatbuffers::String> textOffset = text ? builder.CreateString(*text) : 0;
    return FinishGameMessageBytes(builder, Wire::CreateChatText(builder, textOffset, channelId));
}

Bytes SetChatVoiceState(uint64_t channelId, bool voiceFlag, bool secondFlag)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    return FinishGameMessageBytes(builder, Wire::CreateSetChatVoiceState(builder, channelId, voiceFlag, secondFlag));
}

Bytes SetChatSpeaker(uint32_t playerId, uint64_t channelId, bool canSpeak)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    return FinishGameMessageBytes(builder, Wire::CreateSetChatSpeaker(builder, playerId, channelId, canSpeak));
}

ServerHost::ServerHost(const Bytes& bundle)
    : ServerHost(bundle, LogCallbacks())
{
}

ServerHost::ServerHost(const Bytes& bundle, const QvGameServerCallbacks& callbacks)
{
    // The record carries the bundle's size, narrowed to int32, and a pointer to its bytes.
    QvGameServerBundle record{int32_t(bundle.size()), bundle.data()};
    game = qv_Game_CreateServer(&record, &callbacks);
    EXPECT_NE(game, nullptr);
    // After a failed creation the globals below are not set up and game stays null.
    if (game == nullptr)
        return;
    // Real globals every sandbox reads through: the agents' queues, and a table in which
    // tests and chunks share what they like.
    lua_State* L = game->MainState();
    lua_newtable(L);
    Lua::NativeSetGlobal(L, "queues");
    lua_newtable(L);
    Lua::NativeSetGlobal(L, "hub");
}

ServerHost::~ServerHost()
{
    // The shared behaviour is released before its game is destroyed, and the next host's
    // ScriptThread builds a new one.
    ScriptBehaviour().reset();
    qv_Game_Destroy(game);
}

void ServerHost::Push(const Bytes& envelope)
{
    QvMessageBuffer buffer{int32_t(envelope.size()), envelope.data()};
    qv_Game_PushMessage(game, &buffer);
}

void ServerHost::Update(float dt)
{
    qv_Game_Update(game, dt);
}

std::vector<Bytes> ServerHost::Pop()
{
    std::vector<Bytes> result;
    QvMessageBuffer buffers[16];
    for (;;)
    {
        // Drains in batches of 16; a short batch means the queue is empty. With 20 queued the
        // calls return 16 and then 4; with exactly 16, a third call returns 0 and ends the loop.
        int32_t count = qv_Game_PopMessages(game, buffers, 16);
        for (int32_t i = 0; i < count; ++i)
            result.emplace_back(buffers[i].data, buffers[i].data + buffers[i].size);
        if (count < 16)
            break;
    }
    return result;
}

int32_t ServerHost::Discard()
{
    QvMessageBuffer buffers[64];
    int32_t total = 0;
    for (;;)
    {
        // The same batching as Pop with 64 slots and no copying; 130 queued gives 64, 64 and 2,
        // and 130 is returned.
        int32_t count = qv_Game_PopMessages(game, buffers, 64);
        total += count;
        if (count < 64)
            return total;
    }
}

std::vector<Forwarded> ServerHost::PopForwarded(std::vector<Bytes>* others)
{
    std::vector<Forwarded> result;
    for (const Bytes& bytes : Pop())
    {
        EnvelopeReader reader(bytes);
        EXPECT_TRUE(reader.IsValid());
        const auto* forward = reader.As<Wire::ForwardToPlayers>();
        // Envelopes that are not ForwardToPlayers go to others when it is given and are dropped
        // otherwise.
        if (forward == nullptr)
        {
            if (others != nullptr)
                others->push_back(bytes);
            continue;
        }
        Forwarded item;
        EXPECT_NE(forward->player_ids(), nullptr);
        if (forward->player_ids() != nullptr)
            item.playerIds.assign(forward->player_ids()->begin(), forward->player_ids()->end());
        // A missing message or byte vector leaves item.message empty rather than failing.
        if (forward->message() != nullptr && forward->message()->bytes() != nullptr)
            item.message.assign(forward->message()->bytes()->begin(), forward->message()->bytes()->end());
        result.push_back(std::move(item));
    }
    return result;
}

lua_State* ServerHost::ScriptThread()
{
    Lua::VM& vm = *game->GetVM();
    // The behaviour is created lazily on the first call and reused by later calls until the host
    // is destroyed.
    if (!ScriptBehaviour())
    {
        ScriptBehaviour() = std::make_shared<TestBehaviour>(vm.RootEnvironment(), true);
        ScriptBehaviour()->BindScript(vm);
        // Networked, so that the events and remote functions it owns are too.
        ScriptBehaviour()->SetNetworkId(kScriptBehaviourNetworkId);
    }
    return ScriptBehaviour()->GetScriptEnvironment()->Thread();
}

bool ServerHost::Run(const std::string& source)
{
    // Makes sure the sandbox's behaviour exists before its environment is used below.
    ScriptThread();
    lua_State* L = game->MainState();
    Lua::VM& vm = *game->GetVM();
    // Failure is judged only by log lines beginning with "error: " that appear after this mark;
    // errors logged in any other form count as success.
    size_t before = ServerLog().size();
    auto failed = [&] {
        return std::any_of(ServerLog().begin() + std::ptrdiff_t(before), ServerLog().end(),
                           [](const std::string& line) { return line.rfind("error: ", 0) == 0; });
    };
    QvByteCode* code = qv_Lua_Compile(source.c_str());
    int top = lua_gettop(L);
    vm.Run(L, *code, 0, ScriptBehaviour()->GetScriptEnvironment(), "=test");
    qv_Lua_FreeByteCode(code);
    // Restores the main state's stack, so results left by the chunk do not pile up across runs.
    lua_settop(L, top);
    return !failed();
}

std::string ServerHost::Serialize()
{
    QvCStringBuffer* buffer = qv_GameServer_Serialize(game);
    EXPECT_NE(buffer, nullptr);
    if (buffer == nullptr)
        return {};
    // The text is copied before the buffer is freed; a null buffer gives an empty string.
    std::string text(buffer->data);
    qv_Buffer_Free(buffer);
    return text;
}

} // namespace Quorvale::Test

namespace Quorvale::Test {

uint32_t ServerHost::Number(const std::string& expression)
{
    EXPECT_TRUE(Run("print(string.format('%d', " + expression + "))"));
    // Reads the last log line as the value, so the expression must print an integer. "1+2" logs
    // "3" and returns 3; an empty log gives 0.
    return ServerLog().empty() ? 0 : uint32_t(std::stoul(ServerLog().back()));
}

// print skips what is neither a string nor a number; bodies print everything.
const char* const kShowAll = "local print = function(...) local t = table.pack(...) "
                             "for i = 1, t.n do t[i] = tostring(t[i]) end print(table.unpack(t, 1, t.n)) end\n";

bool ServerHost::RunAs(const std::string& key, const std::string& body)
{
    // Creates the key's queue on first use and appends the body wrapped as function(self, scene,
    // new), with kShowAll first so its local print shadows the global one. The result tells only
    // whether queueing worked; the body itself runs later, on the agent's Update.
    return Run("queues['" + key + "'] = queues['" + key + "'] or {}\ntable.insert(queues['" + key +
               "'], function(self, scene, new)\n" + kShowAll + body + "\nend)");
}

uint32_t ServerHost::PlayerNetworkId(uint32_t playerId)
{
    nlohmann::json dump = nlohmann::json::parse(Serialize());
    for (const nlohmann::json& player : dump["players"])
    {
        // Players are matched by sessionId; the first match's networkId is returned.
        if (player["sessionId"] == playerId)
            return player["networkId"];
    }
    // ADD_FAILURE does not stop the test; 0 is returned in that case.
    ADD_FAILURE() << "no player " << playerId;
    return 0;
}

WorldServer::WorldServer(const Tools::World& world)
    : host(PackedWorld(world))
{
    // The first update's queued output is popped and dropped, so the first Step returns only what
    // later updates queue.
    host.Update();
    host.Pop();
}

std::vector<Forwarded> WorldServer::Step()
{
    // Cleared before the update, so LogContains and the log afterwards hold only this step's
    // lines.
    ServerLog().clear();
    host.Update();
    return host.PopForwarded();
}

std::vector<Forwarded> WorldServer::As(const std::string& key, const std::string& body)
{
    // Queueing happens now; the body runs during the update that Step performs.
    EXPECT_TRUE(host.RunAs(key, body));
    return Step();
}

std::vector<Forwarded> WorldServer::Join(uint32_t id, bool spectator)
{
    JoinOptions options;
    options.spectator = spectator;
    host.Push(PlayerJoined(id, options));
    return Step();
}

std::vector<Forwarded> WorldServer::Client(uint32_t id, const Bytes& message)
{
    host.PushClient(id, message);
    return Step();
}

std::vector<Forwarded> WorldServer::Enter(uint32_t id, const std::string& slot, const Id96& sceneId)
{
    // What Join returns is discarded; only what MoveInto returns reaches the caller.
    Join(id);
    return MoveInto(id, slot, sceneId);
}

std::vector<Forwarded> WorldServer::MoveInto(uint32_t id, const std::string& slot, const Id96& sceneId)
{
    // Relies on the world having an agent under the key "world" and on hub[slot] holding a scene;
    // slot "arena" reads hub.arena. This step's forwarded messages are discarded, and only the
    // scene-loaded step's are returned.
    As("world", "for _, p in ipairs(game.players) do if p.id == " + std::to_string(id) +
                    " then server.MovePlayerToScene(p, hub." + slot + ") end end");
    return Client(id, SceneLoaded(sceneId));
}

} // namespace Quorvale::Test
