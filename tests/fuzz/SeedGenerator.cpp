// Writes the seed corpus of every fuzz target, made at build time with the system's own
// builders and writers: messages and envelopes from the wire builders, script values
// from the serializer, the JSON codec and the literal writer, records from their packers,
// bundles from the archive and zip bundle writers.
// Usage: qv_fuzz_seeds <directory>; each target's seeds land in <directory>/<target>.
#include "tests/fuzz/FuzzGame.h"

#include "game/streams/LuaJson.h"
#include "game/streams/LuaSerializer.h"
#include "game/streams/MemoryStream.h"
#include "schema/AppearanceRecords.h"
#include "schema/ClothingNftData.h"
#include "schema/EnvelopeBuilder.h"
#include "schema/Id96.h"
#include "schema/PlayerPackers.h"
#include "schema/WireBuilder.h"
#include "script/Fnv1aHasher.h"
#include "script/Literal.h"
#include "script/VM.h"
#include "server/bundle/Bundle.h"
#include "schema/EnvelopeReader.h"
#include "tests/client/ClientFuzz.h"
#include "tests/server/ServerHost.h"
#include "tests/server/rpc/ServiceFuzzWorld.h"
#include "tests/support/RepositoryScripts.h"
#include "tests/support/ZipWriter.h"
#include "tools/backend/StorageAnswers.h"
#include "tools/worldpack/BundleWriter.h"
#include "tools/worldpack/WorldFolder.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Quorvale::Test {
namespace {

using Bytes = std::vector<uint8_t>;

class SeedWriter
{
public:
    explicit SeedWriter(std::filesystem::path root)
        : root(std::move(root))
    {
    }

    void Write(const char* target, const std::string& name, const Bytes& bytes)
    {
        std::filesystem::path directory = root / target;
        std::filesystem::create_directories(directory);
        std::ofstream out(directory / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out)
            throw std::runtime_error("cannot write the seed " + (directory / name).string());
    }

    void Write(const char* target, const std::string& name, const std::string& text)
    {
        Write(target, name, Bytes(text.begin(), text.end()));
    }

private:
    std::filesystem::path root;
};

// Script values of every kind the value stream and the codecs carry.
constexpr const char* kScriptValues[] = {
    "return nil",
    "return true",
    "return -2.5",
    "return 'text with \\0 and \\n'",
    "return {}",
    "return {1, 'a', false, {nested = {1, 2}}, key = 1e300}",
    "return Vector3.new(1, -2, 0.5)",
    "return {v = Vector2.new(3, 4), q = Quaternion.new(0, 0, 0, 1), c = Color.new(1, 0.5, 0, 1)}",
};

// The values of source (one chunk returning them) as value stream bytes.
Bytes Serialized(FuzzGame& game, const std::string& source)
{
    lua_State* L = game.State();
    int top = lua_gettop(L);
    if (game.host.host.Run(source, LUA_MULTRET) == 0)
        throw std::runtime_error("seed values failed: " + source);
    Bytes bytes;
    int status = game.host.VM().Protected(
        L, 0, 0, [&](lua_State* S) { LuaSerializer::Serialize(bytes, S, top + 1, lua_gettop(S) - top); });
    lua_settop(L, top);
    if (status != LUA_OK)
        throw std::runtime_error("seed values do not serialize: " + source);
    return bytes;
}

// A game message whose member table make builds in the builder it is given.
template <class Make>
Bytes GameMessage(Make make)
{
    flatbuffers::FlatBufferBuilder builder;
    return FinishGameMessageBytes(builder, make(builder));
}

UserRecord SampleUser()
{
    UserRecord user;
    user.id = "user-5";
    user.name = "player five";
    user.outfit = std::make_unique<ClothingList>();
    auto entry = std::make_unique<ClothingEntry>();
    entry->id = "hat";
    entry->color = 3;
    entry->nftData = std::make_unique<ClothingNftData>();
    entry->nftData->entry0 = std::make_unique<NftEntry0>();
    entry->nftData->entry0->text0 = "series";
    user.outfit->entries.push_back(std::move(entry));
    user.pet = std::make_unique<PetData>();
    user.pet->skeletonId = "cat";
    user.pet->variantType = PetData::kVariantPresence;
    user.pet->variant = std::make_unique<PresenceData>();
    user.subRecord = std::make_unique<UserSubRecord>();
    user.isSubscriber = true;
    return user;
}

PlayerRole SampleRole()
{
    PlayerRole role;
    role.firstString = "moderator";
    role.secondString = "mod";
    role.permissions = {1, 4, 9};
    role.stringList = {"kick", "mute"};
    return role;
}

void GameMessageSeeds(SeedWriter& seeds, FuzzGame& game)
{
    const char* target = "fuzz_game_messages";
    Bytes args = Serialized(game, "return 'hello', 3, {1, 2, k = true}, Vector3.new(1, 2, 3)");
    uint32_t event = game.EventId();
    uint32_t function = game.RemoteFunctionId();
    seeds.Write(target, "event", GameMessage([&](auto& b) {
                    return Wire::CreateEventFired(b, event, b.CreateVector(args));
                }));
    seeds.Write(target, "server_event", GameMessage([&](auto& b) {
                    return Wire::CreateServerEventFired(b, event, b.CreateVector(args));
                }));
    seeds.Write(target, "remote_invoke", GameMessage([&](auto& b) {
                    return Wire::CreateRemoteInvoke(b, 1, function, b.CreateVector(args));
                }));
    seeds.Write(target, "remote_result", GameMessage([&](auto& b) {
                    return Wire::CreateRemoteResult(b, game.PendingRequestId(), function, b.CreateVector(args));
                }));
    // The game's own updates, one per value class, written after a change in script.
    game.Run(R"(
        values[1].value = true values[2].value = 7 values[3].value = -1.25 values[4].value = "changed"
        values[5].value = {1, "two", x = {3}} values[6].value = Vector2.new(1, 2)
        values[7].value = Vector3.new(1, 2, 3) values[8].value = Quaternion.new(0, 1, 0, 0) values[9].value = sender
    )");
    int index = 0;
    for (const std::shared_ptr<Value>& value : game.Values())
        seeds.Write(target, "value_" + std::to_string(index++),
                    GameMessage([&](auto& b) { return value->Serialize(b); }));
    for (uint8_t kind : {uint8_t(1), uint8_t(2)})
        seeds.Write(target, "debug_" + std::to_string(kind),
                    GameMessage([&](auto& b) { return Wire::CreateDebugRequest(b, kind); }));
}

void WireSeeds(SeedWriter& seeds)
{
    const char* target = "fuzz_wire";
    UserRecord user = SampleUser();
    Bytes joined = BuildPlayerJoinedMessage(5, &user, {SampleRole()}, 1, true, false);
    seeds.Write(target, "player_joined", joined);
    seeds.Write(target, "forward", BuildForwardToPlayers(joined, {5, 6}));
    seeds.Write(target, "welcome", GameMessage([&](auto& b) {
                    std::vector<flatbuffers::Offset<Wire::MessageBytes>> list;
                    BuildPlayerJoinedBytes(6, &user, {}, 0, false, true, b, list);
                    return Wire::CreateWelcome(b, 6, b.CreateVector(list));
                }));
    seeds.Write(target, "appearance", GameMessage([&](auto& b) {
                    auto outfit = PackClothingList(b, *user.outfit);
                    auto pet = PackPetData(b, *user.pet);
                    return Wire::CreateAppearanceChanged(b, 5, outfit, pet);
                }));
    seeds.Write(target, "chat",
                GameMessage([&](auto& b) { return Wire::CreateChatText(b, b.CreateString("hi"), 2); }));
    {
        flatbuffers::FlatBufferBuilder builder;
        auto packed = PackUserRecord(builder, user);
        auto roles = PackPlayerRoles(builder, {SampleRole()});
        seeds.Write(target, "join_envelope",
                    FinishEnvelopeBytes(builder, Wire::CreatePlayerJoinedEnvelope(builder, 5, packed, roles)));
    }
    seeds.Write(target, "matchmaking", BuildMatchmakingPriority(0.5f));
    {
        flatbuffers::FlatBufferBuilder builder;
        auto payload = Wire::rpc::http::CreateExecuteHTTPResponse(builder).Union();
        seeds.Write(target, "rpc_response",
                    FinishEnvelopeBytes(builder, Wire::CreateRpcResponseEnvelope(
                                                     builder, 3, Wire::RpcResponsePayload::ExecuteHTTP, payload)));
    }
}

// The world server's envelope handler: one seed per host envelope kind, and client
// game messages (the target also pushes its input as a client's message).
void ServerEnvelopeSeeds(SeedWriter& seeds)
{
    const char* target = "fuzz_server_envelopes";
    JoinOptions listed;
    listed.listA = {"user1"};
    listed.permissions = {8};
    seeds.Write(target, "join", PlayerJoined(3, listed));
    seeds.Write(target, "leave", PlayerLeft(2));
    seeds.Write(target, "client_time_sync", ClientMessage(1, TimeSyncRequest(2.5)));
    seeds.Write(target, "client_ownership", ClientMessage(2, RequestOwnership(0x40000002, 4)));
    seeds.Write(target, "world_instance", WorldInstance(8));
    seeds.Write(target, "player_data", PlayerDataChanged(1, 2));
    seeds.Write(target, "rpc_response", RpcResponse(1));
    seeds.Write(target, "time_sync", TimeSyncRequest(1.0));
    seeds.Write(target, "debug", DebugRequest(2));
    seeds.Write(target, "remote_result", RemoteResult(1, 5));
}

// Real messages of a world server to a joining client, and messages built for the
// client fuzz target's own networked objects.
void ClientSeeds(SeedWriter& seeds)
{
    for (const auto& [name, bytes] : ClientFuzzSeeds())
        seeds.Write("fuzz_client_messages", name, bytes);
}

// The purchases and moderation commands of the services target: whole envelopes, and
// inputs whose leading bytes make a ban of the player without roles by the moderator.
void ServiceSeeds(SeedWriter& seeds)
{
    const char* target = "fuzz_server_services";
    {
        flatbuffers::FlatBufferBuilder builder;
        auto purchase = Wire::CreateWorldProductPurchaseDirect(builder, "purchase1", "gem_pack", "plain", 1500);
        seeds.Write(target, "payment", FinishEnvelopeBytes(builder, Wire::CreatePaymentEnvelope(builder, purchase)));
    }
    for (int32_t action = 0; action < 4; ++action)
    {
        flatbuffers::FlatBufferBuilder builder;
        Bytes command = FinishGameMessageBytes(builder, Wire::CreateModerationCommand(builder, 3, action, 60));
        seeds.Write(target, "command_" + std::to_string(action), ClientMessage(1, command));
    }
    seeds.Write(target, "ban_fields", Bytes{13, 1, 0, 0, 0, 60, 0, 0, 0});
}

// The chat's client messages, for the world the chat target builds (channels "lobby",
// "stage" and "notes", a whisper between players 2 and 1).
void ChatSeeds(SeedWriter& seeds)
{
    const char* target = "fuzz_server_chat";
    auto channel = [](std::string_view name) {
        Fnv1aHasher hasher;
        hasher.AddString(name);
        return uint64_t(hasher.Fold32());
    };
    seeds.Write(target, "text", ChatText("hello", channel("lobby")));
    seeds.Write(target, "whisper", ChatText("psst", qv_Game_CreatePairedId(1, 2)));
    seeds.Write(target, "voice_report", SetChatVoiceState(channel("stage"), true, true));
    seeds.Write(target, "speaker", SetChatSpeaker(2, channel("stage"), true));
    seeds.Write("fuzz_server_envelopes", "client_chat_text", ClientMessage(1, ChatText("hi", channel("lobby"))));
}

void RecordSeeds(SeedWriter& seeds)
{
    const char* target = "fuzz_records";
    UserRecord user = SampleUser();
    auto finished = [](auto pack) {
        flatbuffers::FlatBufferBuilder builder;
        builder.Finish(pack(builder));
        return Bytes(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
    };
    seeds.Write(target, "user", finished([&](auto& b) { return PackUserRecord(b, user); }));
    seeds.Write(target, "role", finished([&](auto& b) { return PackPlayerRole(b, SampleRole()); }));
    seeds.Write(target, "outfit", finished([&](auto& b) { return PackClothingList(b, *user.outfit); }));
    seeds.Write(target, "pet", finished([&](auto& b) { return PackPetData(b, *user.pet); }));
    seeds.Write(target, "join", finished([&](auto& b) {
        auto packed = PackUserRecord(b, user);
        auto roles = PackPlayerRoles(b, {SampleRole()});
        return Wire::CreatePlayerJoinedEnvelope(b, 5, packed, roles);
    }));
    seeds.Write(target, "outfit_update", finished([&](auto& b) {
        auto outfit = PackClothingList(b, *user.outfit);
        auto pet = PackPetData(b, *user.pet);
        return Wire::CreateOutfitUpdateData(b, 5, outfit, pet);
    }));
    seeds.Write(target, "nft", user.outfit->entries[0]->nftData->ToBuffer());
}

void ScriptValueSeeds(SeedWriter& seeds, FuzzGame& game)
{
    lua_State* L = game.State();
    int index = 0;
    for (const char* source : kScriptValues)
    {
        std::string name = "value_" + std::to_string(index++);
        seeds.Write("fuzz_value_stream", name, Serialized(game, source));
        if (!game.host.host.Eval(source))
            throw std::runtime_error("seed value failed: " + std::string(source));
        int value = lua_gettop(L);
        // JSON has no form for some of the values (objects, NaN); those give no JSON seed.
        std::string json;
        if (game.host.VM().Protected(L, 0, 0, [&](lua_State* S) { LuaJson::Encode(json, S, value); }) == LUA_OK)
            seeds.Write("fuzz_json_decode", name, std::string(1, char(index & 1)) + json);
        std::string literal;
        if (game.host.VM().Protected(L, 0, 0, [&](lua_State* S) { literal = Lua::ToLiteral(S, value); }) == LUA_OK)
            seeds.Write("fuzz_literal", name, literal);
        game.host.VM().TakeLastStatus();
        lua_settop(L, value - 1);
    }
    game.host.host.ClearLog();
}

void TextSeeds(SeedWriter& seeds)
{
    Id96 id = Id96::FromWords(0x01234567, int32_t(0x89abcdef), 0x0badf00d);
    seeds.Write("fuzz_id96", "id", id.ToHex());
    seeds.Write("fuzz_id96", "odd", "f" + id.ToHex());
    const char* scripts[] = {
        "--!AddComponentMenu(\"Doors/Open (fast)\")\n--!DisallowMultipleComponent\n"
        "--!Tooltip(\"Opens the door\")\n--!SerializeField\nlocal speed: number = 1.5\n"
        "--!SerializeField\nlocal label: string = \"door\"\n--!SerializeField\nlocal items: { string } = {}\n"
        "local other = require(\"Other\")\nreturn { speed = speed }\n",
        "--!strict\n--!export(x)\nlocal enabled: boolean = true\n"
        "local function load() return require \"Zeta\" end\nprint(`text {enabled}`)\n",
    };
    int index = 0;
    for (const char* script : scripts)
        seeds.Write("fuzz_lua_parse", "script_" + std::to_string(index++), std::string(script));
    // The grammar target's bytes are choices: these make a few statements with operands,
    // suffix chains and types nested a few levels, for the run to deepen and mix.
    const std::vector<std::string> choices = {
        std::string("\x03\x13\x02\x01\x05\x00\x07\x02\x01\x03\x16\x01\x02\x00", 14),
        std::string("\x02\x0b\x00\x06\x01\x04\x00\x11\x01\x05\x10\x01\x03\x00\x00", 15),
        std::string("\x01\x0b\x01\x03\x01\x07\x0c\x01\x02\x0d\x02\x03", 12),
        std::string("\x02\x00\x01\x05\x13\x02\x00\x02\x06\x00\x02\x01\x10\x01\x02\x02\x0e", 17),
        std::string("\x01\x09\x01\x02\x0c\x00\x01\x0e\x01\x04\x0f\x01\x03", 13),
    };
    index = 0;
    for (const std::string& bytes : choices)
        seeds.Write("fuzz_luau_grammar", "choices_" + std::to_string(index++), bytes);
}

// Chunks as the library compiles them, between them using most of what the interpreter
// decodes: loops of both kinds, closures and their captures, varargs, method calls, table
// constructors, imports, fast calls, string keys and constant comparisons.
void ByteCodeSeeds(SeedWriter& seeds)
{
    const char* scripts[] = {
        "local t = {}\nfor i = 1, 10 do t[i] = i * 2 end\nlocal s = 0\nfor _, v in ipairs(t) do s += v end\n"
        "for k, v in pairs({a = 1, b = 2}) do s += v end\nreturn s",
        "local function count(...)\n  local n = select('#', ...)\n  return n, ...\nend\n"
        "local up = 0\nlocal function bump() up += 1; return up end\nbump()\nreturn count(1, 2, bump())",
        "local p = {x = 1, y = 2}\nfunction p:len() return math.sqrt(self.x * self.x + self.y * self.y) end\n"
        "local r = p:len()\nif r > 2 and p.x == 1 then r = -r elseif r ~= 0 then r = r // 2 end\n"
        "return string.format('%d', math.floor(r)) .. tostring(r % 3) .. (p.z or 'none')",
        "local s = ''\nlocal i = 0\nwhile i < 5 do i += 1; if i == 3 then continue end; s ..= tostring(i) end\n"
        "repeat i -= 1 until i <= 0\nlocal v = vector.create(1, 2, 3)\nreturn #s, v, {1, 2, 3, n = 3}, not nil",
        // A captured local holding a closure that writes it and then calls: the compiler
        // calls it through a copy, which a damaged chunk may leave out.
        "local handler\nlocal calls = 0\nlocal function count(n) calls += n; return calls end\n"
        "local function reset() handler = nil; return count(1) end\nhandler = reset\nlocal first = handler()\n"
        "local function each(...)\n  local fs = {}\n"
        "  for i, v in ipairs({...}) do fs[i] = function() return v + calls end end\n"
        "  for k, f in pairs(fs) do calls += f() end\n  return select('#', ...)\nend\n"
        "return first, each(1, 2, 3), calls",
    };
    auto write = [&seeds](const std::string& name, const std::string& source) {
        QvByteCode* code = qv_Lua_Compile(source.c_str());
        const uint8_t* bytes = static_cast<const uint8_t*>(code->data);
        seeds.Write("fuzz_bytecode", name, Bytes(bytes, bytes + code->size));
        qv_Lua_FreeByteCode(code);
    };
    int index = 0;
    for (const char* script : scripts)
        write("chunk_" + std::to_string(index++), script);
    // Every script of the tests, the examples and the sample world, as the library compiles it.
    index = 0;
    for (const std::string& source : Test::RepositoryScriptSources())
        write("script_" + std::to_string(index++), source);
}

// The sample world's own chunks, as its packer compiles them: the world target runs each
// in place of the world's scene chunk and of one behaviour's script.
void WorldByteCodeSeeds(SeedWriter& seeds)
{
    std::filesystem::path sample = std::filesystem::path(QV_SOURCE_ROOT) / "tools/qvhost/samples/world";
    Tools::WorldFolder folder = Tools::LoadWorldFolder(sample);
    if (!folder.error.empty())
        throw std::runtime_error("the sample world does not load: " + folder.error);
    for (const Tools::WorldAsset& asset : folder.world.assets)
    {
        QvByteCode* code = qv_Lua_Compile(asset.source.c_str());
        const uint8_t* bytes = static_cast<const uint8_t*>(code->data);
        std::string name = std::filesystem::path(asset.path).filename().string();
        seeds.Write("fuzz_bytecode_world", name, Bytes(bytes, bytes + code->size));
        qv_Lua_FreeByteCode(code);
    }
}

// A world of every asset kind as the world packer writes it: compiled chunks, the
// scripts' classes and the types chunk last.
Tools::World SeedWorld()
{
    using Tools::AssetKind;
    const std::string stuff = Id96::FromWords(0x51, 0, 2).ToHex();
    const std::string crate = Id96::FromWords(0x51, 0, 3).ToHex();
    Tools::World world;
    world.assets = {
        {Id96::FromWords(0x51, 0, 1), AssetKind::Script, "Scripts/Door.lua", "function self:Awake() print('door') end"},
        {Id96::FromWords(0x51, 0, 2), AssetKind::Script, "Scripts/Loot.lua", "print('loot', __export0)"},
        {Id96::FromWords(0x51, 0, 3), AssetKind::Prefab, "Prefabs/Crate.prefab",
         "return OP_G('Crate', 'Box', 2, OP_P, OP_NID(), 1, 0), {}"},
        {Id96::FromWords(0x51, 0, 4), AssetKind::ScriptableObject, "Assets/Stuff.asset",
         "return OP_LSO('" + stuff + "', {7}, 4)"},
        {Id96::FromWords(0x51, 0, 5), AssetKind::Scene, "Scenes/Arena.scene",
         "return OP_G('Arena', '', 0, OP_P, 0, 1, 0), {}"},
        {Id96::FromWords(0x51, 1, 0), AssetKind::World, "Worlds/Main.world",
         "local root = OP_G('Root', '', 0, OP_P, 0, 1, 0)\n"
         "return root, {OP_B(root, 0, '" + Id96::FromWords(0x51, 0, 1).ToHex() + "', {OP_AS('" + crate + "')}, nil)}"},
    };
    world.classes = {{"Door", false}, {"Loot", true}};
    return world;
}

// The zip bundle of an archive's entries, each member stored or deflated as level says
// (-1: alternately), under a path whose ending gives its kind.
Bytes ZipOfArchive(const Bytes& archive, int level)
{
    Bytes copy = archive;
    MemoryStream stream(copy.data(), uint32_t(copy.size()), false);
    std::shared_ptr<Bundle> bundle = Bundle::Open(stream);
    nlohmann::json manifest = nlohmann::json::object();
    std::vector<std::pair<std::string, Bytes>> files;
    for (const auto& entry : bundle->Entries())
    {
        const char* ending = entry->kind == Bundle::World              ? ".world"
                             : entry->kind == Bundle::Scene            ? ".scene"
                             : entry->kind == Bundle::Prefab           ? ".prefab"
                             : entry->kind == Bundle::ScriptableObject ? ".scriptableobject"
                                                                       : ".script";
        std::string path = "Assets/" + entry->name + ending;
        manifest[entry->id.ToHex()] = path;
        files.emplace_back(path, bundle->ReadEntryData(entry));
    }
    ZipWriter zip;
    zip.Add(".id", manifest.dump());
    int index = 0;
    for (const auto& [path, bytes] : files)
        zip.Add(path, bytes, level >= 0 ? level : (index++ % 2 == 0 ? 0 : 9));
    return zip.Finish();
}

// Worlds packed by the world packer, and zips of the same assets with stored, deflated
// and mixed members: real bundles whose every entry reads, to mutate from.
void PackedWorldSeeds(SeedWriter& seeds)
{
    Tools::World full = SeedWorld();
    Tools::World typesOnly;
    typesOnly.classes = {{"Door", false}};
    for (const auto& [name, world] : {std::pair{"world", full}, std::pair{"types_only", typesOnly}})
    {
        Tools::PackResult packed = Tools::Pack(world);
        if (!packed.error.empty())
            throw std::runtime_error("seed world does not pack: " + packed.error);
        seeds.Write("fuzz_archive_bundle", std::string("packed_") + name, packed.bytes);
        seeds.Write("fuzz_zip_bundle", std::string("stored_") + name, ZipOfArchive(packed.bytes, 0));
        seeds.Write("fuzz_zip_bundle", std::string("deflated_") + name, ZipOfArchive(packed.bytes, 9));
        seeds.Write("fuzz_zip_bundle", std::string("mixed_") + name, ZipOfArchive(packed.bytes, -1));
    }
    seeds.Write("fuzz_archive_bundle", "zip_world", ZipOfArchive(Tools::Pack(full).bytes, -1));
}

// Small bundles of every entry kind, in both formats: a padded record, an end record of
// another code, stored and deflated zip members, a manifest naming a missing file.
void BundleSeeds(SeedWriter& seeds)
{
    const Bytes data{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    Tools::BundleWriter archive;
    archive.AddEntry(Id96::FromWords(1, 2, 3), Bundle::World, "World/Main.world", data, 16)
        .AddEntry(Id96::FromWords(4, 5, 6), Bundle::Script, "__types.script", Bytes{42})
        .AddEntry(Id96::FromWords(7, 8, 9), Bundle::Scene, "scenes/Lobby.scene", data)
        .AddEntry(Id96::FromWords(1, 2, 3), Bundle::Prefab, "p/Door.prefab", {})
        .AddEntry(Id96::FromWords(0, 0, 1), Bundle::ScriptableObject, "so/Item.scriptableobject", data);
    seeds.Write("fuzz_archive_bundle", "archive", archive.Finish());
    seeds.Write("fuzz_archive_bundle", "other_code",
                Tools::BundleWriter(archive).AddHead(2, 3, 0).AddBytes({0, 0, 0}).Finish());

    std::string manifest = "{\"" + Id96::FromWords(1, 2, 3).ToHex() + "\": \"World/Main.world\", \"" +
                           Id96::FromWords(4, 5, 6).ToHex() + "\": \"Scripts/__types.script\", \"" +
                           Id96::FromWords(7, 8, 9).ToHex() + "\": \"Scenes/Lobby.scene\", \"" +
                           Id96::FromWords(0, 0, 1).ToHex() + "\": \"Missing.prefab\"}";
    ZipWriter zip;
    zip.Add(".id", manifest)
        .Add("Scenes/Lobby.scene", Bytes(300, 's'), 9)
        .Add("World/Main.world", data, 0)
        .Add("Scripts/__types.script", Bytes{42}, 6);
    Bytes zipBytes = zip.Finish();
    seeds.Write("fuzz_zip_bundle", "zip", zipBytes);
    seeds.Write("fuzz_archive_bundle", "zip", zipBytes);
    seeds.Write("fuzz_zip_bundle", "array_manifest", ZipWriter::Bundle("[\"a.scene\"]", {{"a.scene", data}}));
    PackedWorldSeeds(seeds);
}

// A success that lacks the records its result would carry, for the fuzz world's reads of
// the services whose handlers make result objects; none for another request.
std::optional<Bytes> LackingAnswer(const Wire::RpcRequestEnvelope& request)
{
    namespace rpc = Wire::rpc;
    flatbuffers::FlatBufferBuilder b;
    uint64_t id = request.request_id();
    switch (request.payload_type())
    {
    case Wire::RpcRequestPayload::GetBannedUsers: {
        std::vector<flatbuffers::Offset<rpc::moderation::UserBanTable>> bans{
            rpc::moderation::CreateUserBanTableDirect(b, 0, 0, "no user")};
        auto result = rpc::moderation::CreateBannedUsersResult(b, b.CreateVector(bans));
        return Tools::BackEnd::ResponseEnvelope(b, id, rpc::moderation::CreateGetBannedUsersResponse(b, result));
    }
    case Wire::RpcRequestPayload::GetStatusForUser: {
        auto status = rpc::tickets::CreateTicketEventUserStatusTable(b, 1.5f);
        auto result = rpc::tickets::CreateGetStatusForUserResult(b, status);
        return Tools::BackEnd::ResponseEnvelope(b, id, rpc::tickets::CreateGetStatusForUserResponse(b, result));
    }
    case Wire::RpcRequestPayload::GetLeaderboardEntry:
        return Tools::BackEnd::ResponseEnvelope(
            b, id, rpc::leaderboard::CreateGetEntryResponse(b, rpc::leaderboard::CreateEntryResult(b)));
    case Wire::RpcRequestPayload::GetLeaderboardEntries:
        return Tools::BackEnd::ResponseEnvelope(
            b, id, rpc::leaderboard::CreateGetEntriesResponse(b, rpc::leaderboard::CreateEntriesResult(b)));
    case Wire::RpcRequestPayload::GetProducts: {
        auto result = rpc::payments::CreateProductsResultDirect(b, nullptr, "next");
        return Tools::BackEnd::ResponseEnvelope(b, id, rpc::payments::CreateGetProductsResponse(b, result));
    }
    case Wire::RpcRequestPayload::GetWallet:
        return Tools::BackEnd::ResponseEnvelope(
            b, id, rpc::wallet::CreateGetWorldWalletResponse(b, rpc::wallet::CreateGetWorldWalletResult(b)));
    case Wire::RpcRequestPayload::GetHolderItems:
        return Tools::BackEnd::ResponseEnvelope(
            b, id, rpc::inventory::CreateGetHolderItemsResponse(b, rpc::inventory::CreateGetHolderItemsResult(b)));
    case Wire::RpcRequestPayload::ExecuteHTTP:
        return Tools::BackEnd::ResponseEnvelope(b, id, rpc::http::CreateExecuteHTTPResponse(b));
    default:
        return std::nullopt;
    }
}

// The services' answers: the stand-in back end's answers to the fuzz world's requests,
// round after round until the world asks nothing more (an update writes only after its
// read is answered), as one seed, and each answer alone; the world event the back end
// delivers back is among them. A JSON world event stands beside them.
void ServiceAnswerSeeds(SeedWriter& seeds)
{
    const char* target = "fuzz_service_answers";
    Tools::BackEnd::StandInBackEnd backEnd(0);
    Tools::BackEnd::InstallServices(backEnd);
    auto& store = backEnd.GetStore<Tools::BackEnd::StorageStore>();
    store.Write("k", "{1, 'a', t = {true}}");
    store.Write("k2", "'two'");
    store.Write("u", "{count = 4}");
    ServiceFuzzWorld world;
    std::vector<Bytes> answers;
    std::vector<Bytes> queued = world.FirstRequests();
    for (int round = 0; round < 8 && !queued.empty(); ++round)
    {
        for (const Bytes& bytes : queued)
        {
            EnvelopeReader reader(bytes);
            if (const auto* request = reader.As<Wire::RpcRequestEnvelope>())
                backEnd.Receive(*request);
        }
        queued.clear();
        for (Bytes& answer : backEnd.Flush())
        {
            seeds.Write(target, "answer_" + std::to_string(answers.size()), JoinFrames({answer}));
            for (Bytes& more : world.Deliver(answer))
                queued.push_back(std::move(more));
            answers.push_back(std::move(answer));
        }
    }
    if (answers.size() < 8)
        throw std::runtime_error("the service fuzz world's requests went unanswered");
    seeds.Write(target, "all_answers", JoinFrames(answers));
    // Successes that lack their records, each alone and all together.
    std::vector<Bytes> lacking;
    for (const Bytes& bytes : world.FirstRequests())
    {
        EnvelopeReader reader(bytes);
        const auto* request = reader.As<Wire::RpcRequestEnvelope>();
        std::optional<Bytes> answer = request != nullptr ? LackingAnswer(*request) : std::nullopt;
        if (!answer)
            continue;
        seeds.Write(target, "lacking_" + std::to_string(lacking.size()), JoinFrames({*answer}));
        lacking.push_back(std::move(*answer));
    }
    if (lacking.size() < 8)
        throw std::runtime_error("the service fuzz world sent too few reads of result objects");
    seeds.Write(target, "lacking_records", JoinFrames(lacking));
    flatbuffers::FlatBufferBuilder builder;
    std::string json = "[1, {\"a\": null, \"b\": [true, 2.5]}]";
    Bytes payload(json.begin(), json.end());
    seeds.Write(target, "json_event",
                JoinFrames({FinishEnvelopeBytes(builder, Wire::CreateWorldEventEnvelopeDirect(builder, "j", &payload,
                                                                                               true, true))}));
}

} // namespace
} // namespace Quorvale::Test

int main(int argc, char** argv)
{
    using namespace Quorvale::Test;
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    try
    {
        SeedWriter seeds(argv[1]);
        FuzzGame game;
        GameMessageSeeds(seeds, game);
        if (!game.host.Errors().empty())
            throw std::runtime_error("seed scripts failed: " + game.host.Errors().front());
        ScriptValueSeeds(seeds, game);
        WireSeeds(seeds);
        RecordSeeds(seeds);
        ServerEnvelopeSeeds(seeds);
        ChatSeeds(seeds);
        ServiceSeeds(seeds);
        TextSeeds(seeds);
        ByteCodeSeeds(seeds);
        WorldByteCodeSeeds(seeds);
        BundleSeeds(seeds);
        ServiceAnswerSeeds(seeds);
        ClientSeeds(seeds);
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "qv_fuzz_seeds: %s\n", error.what());
        return 1;
    }
    return 0;
}
