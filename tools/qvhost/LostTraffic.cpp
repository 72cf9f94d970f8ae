// LostTraffic: reading what a message addresses behind the verifiers, asking the receiver
// whether an object holds it, finding why none does, and the lines that tell of it.
#include "tools/qvhost/LostTraffic.h"

#include "tools/qvhost/LogLines.h"
#include "tools/worldpack/MadeNames.h"
#include "tools/worldpack/NearNames.h"
#include "tools/worldpack/PrintableText.h"

#include <quorvale/script.h>
#include <quorvale/server.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <unordered_map>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Quorvale::Tools {
namespace {

// A welcome holds scene states, which hold the scenes' values; nothing nests deeper.
constexpr int kNestedLevels = 2;
constexpr int32_t kNameBufferSize = 256;
// How many scripts a line names as having made a near or the same name.
constexpr size_t kNamedMakers = 3;

constexpr const char* kCollected = "no script holds it there";
// After the kind's article and word: "no script there made an event of that name".
constexpr const char* kNeverMade = "no script there made ";
constexpr const char* kSceneNotLoaded = " is not loaded there";
// After the kind of what holds the id: "a remote function of that name stands there".
constexpr const char* kOtherKindStands = " of that name stands there";
// After who made which value for whom, "with a Player as its" and which argument the
// value's constructor takes it as.
constexpr const char* kPlayerValueAdvice = " argument, has an id of its own; both sides must make it alike)";
// After who may have made it.
constexpr const char* kMayHaveMade = " under a name its source builds)";
constexpr const char* kNoPlace =
    " has no place on the server (neither \"counterpart\" nor \"networkIdInScene\" in world.json), so the events, "
    "remote functions and values it makes are not networked";

bool Holds(QvGame* game, uint32_t networkId)
{
    return qv_Game_GetNetworkObjectName(game, networkId, nullptr, 0);
}

// The type of the event, remote function or value that holds the id; 0 for none.
QvTypeCode TypeHolding(QvGame* game, uint32_t networkId)
{
    return game != nullptr ? qv_Game_GetNetworkObjectType(game, networkId) : 0;
}

// The kind of data a value's change carries: the integer types share one.
Wire::ValueType DataOf(std::string_view valueType)
{
    static const std::pair<std::string_view, Wire::ValueType> kOwnData[] = {
        {"NumberValue", Wire::ValueType::Number},   {"StringValue", Wire::ValueType::String},
        {"Vector2Value", Wire::ValueType::Vector2}, {"Vector3Value", Wire::ValueType::Vector3},
        {"QuaternionValue", Wire::ValueType::Quaternion}, {"TableValue", Wire::ValueType::Table},
    };
    for (const auto& [type, data] : kOwnData)
        if (type == valueType)
            return data;
    return Wire::ValueType::Int;
}

// A networked type by its code: its name, and for a value the data its changes carry.
struct NetworkedType
{
    std::string_view name;
    bool value;
    Wire::ValueType data;
};

const NetworkedType* NetworkedTypeOf(QvTypeCode code)
{
    static const std::unordered_map<QvTypeCode, NetworkedType> types = [] {
        std::unordered_map<QvTypeCode, NetworkedType> known;
        for (std::string_view name : {std::string_view("Event"), std::string_view("RemoteFunction")})
            known.emplace(qv_Lua_GetTypeCode(std::string(name).c_str()), NetworkedType{name, false, Wire::ValueType::NONE});
        for (std::string_view name : kValueTypes)
            known.emplace(qv_Lua_GetTypeCode(std::string(name).c_str()), NetworkedType{name, true, DataOf(name)});
        return known;
    }();
    auto found = types.find(code);
    return found != types.end() ? &found->second : nullptr;
}

std::string SideName(uint32_t side)
{
    return side == kServerSide ? "the server" : "client " + std::to_string(side);
}

std::string HostPrefix(uint32_t side)
{
    return side == kServerSide ? "[server host] " : "[client " + std::to_string(side) + " host] ";
}

// The host's own warning, one line under the sender's host. It is not the library's
// record: no chunk name in it is to be read as a file's, and none is looked for.
void Warn(uint32_t side, const std::string& text)
{
    PrintLine(stdout, HostPrefix(side) + "warning: " + text);
    FlushLines(stdout);
}

// A name as a line shows it: quoted, cut, and one line whatever it holds.
std::string Shown(std::string_view name)
{
    return "\"" + Printable(Echoed(name)) + "\"";
}

// The network ids the library gives what a behaviour makes: the 64-bit FNV-1a hash of
// the owner's id (four bytes, least significant first), the name's bytes (each
// sign-extended) and, for a value made for a player, the player's id, folded to 32 bits,
// in the range of child ids.
class ChildIdHash
{
public:
    void AddId(uint32_t id)
    {
        for (int shift = 0; shift < 32; shift += 8)
            Step((id >> shift) & 0xFFu);
    }
    void AddName(std::string_view name)
    {
        for (char c : name)
            Step(uint64_t(int64_t(static_cast<signed char>(c))));
    }
    uint32_t Id() const
    {
        uint32_t folded = uint32_t((state >> 32) ^ state);
        return (folded & 0x3FFFFFFFu) + 0x80000000u;
    }

private:
    void Step(uint64_t byte) { state = (state ^ byte) * 0x100000001b3ull; }
    uint64_t state = 0xcbf29ce484222325ull;
};

// An event's, remote function's or value's made by the behaviour of network id owner.
uint32_t ChildNetworkId(uint32_t owner, std::string_view name)
{
    if (owner == 0)
        return 0;
    ChildIdHash hash;
    hash.AddId(owner);
    hash.AddName(name);
    return hash.Id();
}

// A value's made for the player of that id: networked even when its owner is not.
uint32_t PlayerValueNetworkId(uint32_t owner, std::string_view name, uint32_t player)
{
    ChildIdHash hash;
    hash.AddId(owner);
    hash.AddName(name);
    hash.AddId(player);
    return hash.Id();
}

// "Scripts/Greeter.script"'s id as a scene's layout records it: 24 hexadecimal digits.
bool IsIdOf(const std::string& text, const Id96& id)
{
    if (text.size() != 24)
        return false;
    int32_t words[3];
    for (int i = 0; i < 3; ++i)
        words[i] = int32_t(std::strtoul(text.substr(size_t(i) * 8, 8).c_str(), nullptr, 16));
    return Id96::FromWords(words[0], words[1], words[2]) == id;
}

// "\"Wave\"", "\"Wave\" and \"Wav\"", "\"Wave\", \"Wav\" and \"Waver\"".
std::string Listed(const std::vector<std::string>& names)
{
    std::string text;
    for (size_t i = 0; i < names.size(); ++i)
    {
        if (i > 0)
            text += i + 1 == names.size() ? " and " : ", ";
        text += Shown(names[i]);
    }
    return text;
}

// The scene numbers the server has loaded, besides its world scene, which it never unloads.
std::set<int32_t> ServerScenes(QvGame* server)
{
    std::set<int32_t> loaded;
    QvCStringBuffer* state = qv_GameServer_Serialize(server);
    if (state == nullptr)
        return loaded;
    const nlohmann::json dump = nlohmann::json::parse(state->data, nullptr, false);
    qv_Buffer_Free(state);
    auto scenes = dump.is_object() ? dump.find("scenes") : dump.end();
    if (scenes == dump.end() || !scenes->is_array())
        return loaded;
    for (const nlohmann::json& scene : *scenes)
    {
        if (!scene.is_object())
            continue;
        auto id = scene.find("sceneId");
        auto root = scene.find("root");
        if (id != scene.end() && id->is_number_integer() && root != scene.end() && !root->is_null())
            loaded.insert(id->get<int32_t>());
    }
    return loaded;
}

} // namespace

const char* LostTraffic::KindWords(Kind kind)
{
    return kind == Kind::ValueChange  ? "a value"
           : kind == Kind::RemoteCall ? "a remote function"
                                      : "an event";
}

bool LostTraffic::ScriptMakes::Any() const
{
    for (const KindNames& names : kinds)
        if (names.unread || !names.names.Empty())
            return true;
    return false;
}

// Every Event.new, RemoteFunction.new and value constructor (IntValue.new, ...) of the
// source, as Luau reads it, by the literal it is given first; one given anything else
// makes the script's names of that kind unread.
LostTraffic::ScriptMakes LostTraffic::ReadMakes(const std::string& source)
{
    ScriptMakes makes;
    MadeNames read = ReadMadeNames(source);
    std::vector<std::string> named[3];
    for (KindNames& names : makes.kinds)
        names.unread = read.unreadable;
    for (const MadeName& made : read.made)
    {
        Kind kind = made.kind == MadeKind::Event            ? Kind::EventFiring
                    : made.kind == MadeKind::RemoteFunction ? Kind::RemoteCall
                                                            : Kind::ValueChange;
        if (!made.name)
        {
            makes.kinds[int(kind)].unread = true;
            continue;
        }
        named[int(kind)].push_back(*made.name);
        if (kind == Kind::ValueChange)
            makes.valueTypes.try_emplace(*made.name, made.type);
    }
    for (int kind = 0; kind < 3; ++kind)
    {
        makes.kinds[kind].names = NearNameIndex(named[kind]);
        makes.kinds[kind].list = std::move(named[kind]);
    }
    return makes;
}

void LostTraffic::ReadWorld(const World& world, const std::vector<CompiledClientScript>& scripts)
{
    worldRead = true;
    for (const WorldAsset& asset : world.assets)
    {
        if (asset.kind == AssetKind::World && worldScene.IsZero())
            worldScene = asset.id;
        if (asset.kind == AssetKind::Script)
            serverClasses[ScriptClassName(asset)] = ReadMakes(asset.source);
    }
    for (const auto& [type, makes] : serverClasses)
        serverMakers.Add({"the server's " + Printable(Echoed(type)), &makes});
    for (const ClientScript& script : world.clientScripts)
        clientScripts[script.file] = ReadMakes(script.source);
    for (const CompiledClientScript& script : scripts)
    {
        if (!script.counterpart || script.counterpart->kind != SceneIdHolder::Kind::Behaviour)
            continue;
        for (const WorldAsset& asset : world.assets)
            if (asset.kind == AssetKind::Script && IsIdOf(script.counterpart->script, asset.id))
                counterparts[script.file] = ScriptClassName(asset);
    }
}

void LostTraffic::ScriptRuns(uint32_t side, const std::string& file, uint32_t networkId, int32_t sceneNumber,
                             const Id96& scene)
{
    std::vector<Place>& own = places[side];
    own.push_back({file, networkId, sceneNumber, scene == worldScene});
    auto makes = clientScripts.find(file);
    if (makes == clientScripts.end())
        return;
    ClientIndex& index = indexes[side];
    index.makers.Add({Printable(Echoed(file)), &makes->second});
    const size_t at = own.size() - 1;
    if (networkId != 0)
        index.placesAt[networkId].push_back(at);
    bool unread = false;
    for (int kind = 0; kind < 3; ++kind)
    {
        const KindNames& names = makes->second.kinds[kind];
        unread = unread || names.unread;
        for (const std::string& name : names.list)
        {
            if (networkId == 0)
            {
                std::vector<size_t>& there = index.placeless[kind][name];
                if (there.empty() || there.back() != at)
                    there.push_back(at);
                continue;
            }
            // The first place an id is found at is the one told, as the run started them. A
            // value sent for the client's player may be one its script made of another kind.
            index.placeOfId.try_emplace(ChildNetworkId(networkId, name), at);
            index.placeOfId.try_emplace(PlayerValueNetworkId(networkId, name, side), at);
        }
    }
    if (unread && networkId != 0)
        index.unreadPlaces.push_back(at);
    if (networkId != 0 || !makes->second.Any())
        return;
    std::string text = Printable(Echoed(file)) + kNoPlace;
    Warn(side, text);
}

void LostTraffic::SceneUnloaded(uint32_t side, int32_t sceneNumber)
{
    loaded[side].erase(sceneNumber);
}

void LostTraffic::SceneLoaded(uint32_t side, int32_t sceneNumber)
{
    loaded[side].insert(sceneNumber);
}

void LostTraffic::Gather(const Wire::GameMessage& message, int depth, std::vector<Addressed>& out)
{
    const flatbuffers::Vector<flatbuffers::Offset<Wire::MessageBytes>>* nested = nullptr;
    if (const auto* fired = message.message_as_EventFired())
        out.push_back({Kind::EventFiring, fired->network_id(), 0});
    else if (const auto* firedOnServer = message.message_as_ServerEventFired())
        out.push_back({Kind::EventFiring, firedOnServer->network_id(), 0});
    else if (const auto* invoke = message.message_as_RemoteInvoke())
        out.push_back({Kind::RemoteCall, invoke->network_id(), 0});
    else if (const auto* update = message.message_as_ValueChanged())
        out.push_back({Kind::ValueChange, update->network_id(), uint8_t(update->value_type())});
    else if (const auto* welcome = message.message_as_Welcome())
        nested = welcome->messages();
    else if (const auto* state = message.message_as_SceneState())
        nested = state->messages();
    if (nested == nullptr || depth == 0)
        return;
    for (const Wire::MessageBytes* entry : *nested)
    {
        Bytes bytes = NestedBytes(entry);
        if (const Wire::GameMessage* inner = ReadGameMessage(bytes))
            Gather(*inner, depth - 1, out);
    }
}

// A name is looked up whole once for each object a side sends to, however long it is
// (the export copies it C's strncpy way, so a longer one may lie behind a full buffer),
// and kept: every message to the object carries it.
const std::string& LostTraffic::NameOf(QvGame* sender, uint32_t side, uint32_t networkId)
{
    static const std::string none;
    auto known = names.find({side, networkId});
    if (known != names.end())
        return known->second;
    std::vector<char> buffer(kNameBufferSize);
    for (;;)
    {
        if (!qv_Game_GetNetworkObjectName(sender, networkId, buffer.data(), int32_t(buffer.size())))
            return none;
        size_t length = strnlen(buffer.data(), buffer.size());
        if (length < buffer.size())
            return names[{side, networkId}] = std::string(buffer.data(), length);
        buffer.assign(buffer.size() * 2, '\0');
    }
}

void LostTraffic::Carry(QvGame* sender, uint32_t from, uint32_t to, const Wire::GameMessage& message,
                        int32_t closedScene)
{
    std::vector<Addressed> addressed;
    Gather(message, kNestedLevels, addressed);
    for (const Addressed& entry : addressed)
    {
        // Id 0 is no object's: no side sends to it.
        if (entry.networkId == 0)
            continue;
        Carried carried{{from, to, entry.kind, entry.networkId}, NameOf(sender, from, entry.networkId)};
        carried.valueType = entry.valueType;
        if (entry.kind == Kind::ValueChange)
            carried.senderType = TypeHolding(sender, entry.networkId);
        carried.senderScene = qv_Game_GetNetworkObjectScene(sender, entry.networkId);
        carried.closedScene = closedScene;
        waiting[to].push_back(std::move(carried));
    }
}

void LostTraffic::BeforeUpdate(QvGame* receiver, uint32_t side)
{
    // The update may load or unload scenes.
    if (side == kServerSide)
        serverScenes.reset();
    auto found = waiting.find(side);
    if (found == waiting.end() || receiver == nullptr)
        return;
    for (Carried& carried : found->second)
    {
        carried.before = TypeHolding(receiver, carried.stream.networkId);
        if (Reaches(carried, carried.before))
            held[side].insert(carried.stream.networkId);
    }
}

void LostTraffic::AfterUpdate(QvGame* receiver, uint32_t side)
{
    auto found = waiting.find(side);
    if (found == waiting.end())
        return;
    std::vector<Carried> handled = std::move(found->second);
    waiting.erase(found);
    // A side that could not be made handles nothing; its failure is reported already.
    if (receiver == nullptr)
        return;
    for (const Carried& carried : handled)
    {
        // What held the id as the update began, or else what holds it now.
        QvTypeCode type = carried.before;
        if (!Reaches(carried, type))
            if (QvTypeCode now = TypeHolding(receiver, carried.stream.networkId); now != 0)
                type = now;
        if (carried.closedScene < 0 && Reaches(carried, type))
        {
            held[side].insert(carried.stream.networkId);
            continue;
        }
        auto [stream, first] = lost.try_emplace(carried.stream, Lost{carried.name, {}, 0});
        ++stream->second.count;
        if (!first)
            continue;
        started.push_back(carried.stream);
        stream->second.why = Explain(carried, type, receiver);
        // The script with no place was warned of as it started.
        if (stream->second.why.cause == Cause::NoPlace)
            continue;
        std::string text = Describe(carried.stream, carried.name, stream->second.why.reason, 0);
        Warn(carried.stream.from, text);
    }
}

void LostTraffic::Forget(uint32_t side)
{
    waiting.erase(side);
    places.erase(side);
    indexes.erase(side);
    loaded.erase(side);
    held.erase(side);
}

LostTraffic::Explained LostTraffic::Explain(const Carried& carried, QvTypeCode standing, QvGame* receiver)
{
    const Stream& stream = carried.stream;
    const std::string& name = carried.name;
    if (carried.closedScene >= 0)
        return SceneNotLoaded(carried.closedScene);
    if (standing != 0)
        return OtherKindStands(carried, standing);
    const Place* place = name.empty() ? nullptr : PlaceOf(stream, name);
    if (place != nullptr && !SceneIsLoaded(stream.to, *place, receiver))
        return SceneNotLoaded(place->scene);
    // A client that never loaded the scene of the server's object ran none of its scripts.
    if (place == nullptr && stream.to != kServerSide && carried.senderScene >= 0 &&
        loaded[stream.to].count(carried.senderScene) == 0)
        return SceneNotLoaded(carried.senderScene);
    // What the receiver was seen to hold was made there; without the sources, and without
    // the sender's name, nothing more is known.
    if (held[stream.to].count(stream.networkId) != 0 || !worldRead || name.empty())
        return {Cause::Released, kCollected};
    // The receiver's script at the object's place.
    std::optional<Maker> there;
    if (place != nullptr && stream.to == kServerSide)
    {
        auto counterpart = counterparts.find(place->file);
        if (counterpart == counterparts.end())
            return {Cause::Released, kCollected};
        there = Maker{"the server's " + Printable(Echoed(counterpart->second)), &serverClasses[counterpart->second]};
    }
    else if (place != nullptr)
    {
        ClientIndex& index = indexes[stream.to];
        if (auto at = index.placesAt.find(place->networkId); at != index.placesAt.end())
        {
            const std::vector<Place>& own = places[stream.to];
            // A scene loaded again lists the place again: the first is enough.
            if (std::any_of(at->second.begin(), at->second.end(),
                            [&](size_t i) { return own[i].file == place->file; }))
                there = Maker{Printable(Echoed(place->file)), &clientScripts[place->file]};
        }
    }
    if (there)
    {
        if (std::optional<Explained> other = MadeUnderAnotherId(stream, name, *place, *there, receiver))
            return *other;
        const KindNames& own = there->makes->Of(stream.kind);
        if (own.names.Contains(name))
            return {Cause::Released, kCollected};
        if (own.unread)
            return MayHaveMade({*there});
        return NeverMade(stream, name, &*there);
    }
    // No script of the receiver is at the object's place: a script of its loaded scenes
    // with no place may be the one meant to be.
    if (const Place* placeless = PlacelessMaker(stream, name))
        return {Cause::NoPlace, "", placeless->file};
    // A script that makes names it does not spell out may have made it anywhere. A script
    // that made the name made it at its own place, under an id of that place's, so that
    // elsewhere it is another script's name, not this object's. The line names a few.
    Makers& makers = MakersOf(stream.to);
    const std::vector<uint32_t>& unreadMakers = makers.Of(stream.kind).unread;
    if (!unreadMakers.empty())
    {
        std::vector<Maker> unread;
        for (size_t i = 0; i < unreadMakers.size() && i <= kNamedMakers; ++i)
            unread.push_back(makers.list[unreadMakers[i]]);
        return MayHaveMade(unread);
    }
    return NeverMade(stream, name, nullptr);
}

const LostTraffic::Place* LostTraffic::PlacelessMaker(const Stream& stream, const std::string& name)
{
    if (stream.to == kServerSide)
        return nullptr;
    auto index = indexes.find(stream.to);
    if (index == indexes.end())
        return nullptr;
    const auto& placeless = index->second.placeless[int(stream.kind)];
    auto found = placeless.find(name);
    if (found == placeless.end())
        return nullptr;
    const std::set<int32_t>& scenes = loaded[stream.to];
    for (size_t at : found->second)
        if (const Place& place = places[stream.to][at]; scenes.count(place.scene) != 0)
            return &place;
    return nullptr;
}

bool LostTraffic::Reaches(const Carried& carried, QvTypeCode type)
{
    const NetworkedType* holder = type != 0 ? NetworkedTypeOf(type) : nullptr;
    if (holder == nullptr)
        return false;
    switch (carried.stream.kind)
    {
    case Kind::EventFiring:
        return holder->name == "Event";
    case Kind::RemoteCall:
        return holder->name == "RemoteFunction";
    case Kind::ValueChange:
        return holder->value && uint8_t(holder->data) == carried.valueType;
    }
    return false;
}

// "a remote function of that name stands there", "a value of type StringValue of that
// name stands there (the server's is of type IntValue)".
LostTraffic::Explained LostTraffic::OtherKindStands(const Carried& carried, QvTypeCode type)
{
    const NetworkedType* holder = NetworkedTypeOf(type);
    std::string what = holder == nullptr                 ? "an object of another kind"
                       : holder->name == "Event"          ? "an event"
                       : holder->name == "RemoteFunction" ? "a remote function"
                                                          : "a value of type " + std::string(holder->name);
    std::string reason = what + kOtherKindStands;
    const NetworkedType* sent = carried.senderType != 0 ? NetworkedTypeOf(carried.senderType) : nullptr;
    if (holder != nullptr && holder->value && sent != nullptr && sent->value)
        reason += " (" + SideName(carried.stream.from) + "'s is of type " + std::string(sent->name) + ")";
    return {Cause::OtherKind, reason};
}

// A value the server sends a client under one id while the client holds one of that name
// at that place under the other: one of the two was made for the client's player and the
// other not, and each id is told with whose it is.
std::optional<LostTraffic::Explained> LostTraffic::MadeUnderAnotherId(const Stream& stream, const std::string& name,
                                                                   const Place& place, const Maker& there,
                                                                   QvGame* receiver)
{
    if (stream.kind != Kind::ValueChange || stream.to == kServerSide || receiver == nullptr)
        return std::nullopt;
    uint32_t plain = ChildNetworkId(place.networkId, name);
    uint32_t players = PlayerValueNetworkId(place.networkId, name, stream.to);
    if (stream.networkId != plain && stream.networkId != players)
        return std::nullopt;
    bool sentForPlayer = stream.networkId == players;
    uint32_t other = sentForPlayer ? plain : players;
    // The plain id may be held by an event or a remote function of that name, which is
    // told as another kind made there: the script there must have made a value of it.
    auto type = there.makes->valueTypes.find(name);
    if (other == 0 || type == there.makes->valueTypes.end() || !Holds(receiver, other))
        return std::nullopt;
    std::string forPlayer = "for player " + std::to_string(stream.to);
    std::string reason = there.who + " made a value of that name there under another network id (" +
                         std::to_string(other) + "), " + (sentForPlayer ? "for no player" : forPlayer) + ", and " +
                         SideName(stream.from) + " made this one " + (sentForPlayer ? forPlayer : "for no player") +
                         " (a value made for a player, with a Player as its " +
                         (type->second == "NetworkObjectValue" ? "second" : "third") + kPlayerValueAdvice;
    return Explained{Cause::OtherId, reason};
}

// The place is found by the object's network id, which the library derives from the
// place's and the name (and, for a value made for the receiving client's player, its id).
const LostTraffic::Place* LostTraffic::PlaceOf(const Stream& stream, const std::string& name) const
{
    auto at = [&](const Place& place) {
        return ChildNetworkId(place.networkId, name) == stream.networkId ||
               (stream.kind == Kind::ValueChange && stream.to != kServerSide &&
                PlayerValueNetworkId(place.networkId, name, stream.to) == stream.networkId);
    };
    auto search = [&](uint32_t side) -> const Place* {
        auto index = indexes.find(side);
        auto ran = places.find(side);
        if (index == indexes.end() || ran == places.end())
            return nullptr;
        const std::vector<Place>& own = ran->second;
        // The ids of the names the side's scripts spell out, then the places of those that
        // make names they do not.
        if (auto found = index->second.placeOfId.find(stream.networkId); found != index->second.placeOfId.end())
            if (at(own[found->second]))
                return &own[found->second];
        for (size_t unread : index->second.unreadPlaces)
            if (at(own[unread]))
                return &own[unread];
        return nullptr;
    };
    for (uint32_t side : {stream.to, stream.from})
        if (const Place* place = search(side))
            return place;
    for (const auto& [side, index] : indexes)
        if (const Place* place = search(side))
            return place;
    return nullptr;
}

LostTraffic::Explained LostTraffic::SceneNotLoaded(int32_t sceneNumber)
{
    return {Cause::SceneNotLoaded, "the scene it belongs to (scene " + std::to_string(sceneNumber) + ")" + kSceneNotLoaded};
}

bool LostTraffic::SceneIsLoaded(uint32_t side, const Place& place, QvGame* receiver)
{
    if (side != kServerSide)
        return loaded[side].count(place.scene) != 0;
    if (place.worldScene)
        return true;
    if (!serverScenes)
        serverScenes = ServerScenes(receiver);
    return serverScenes->count(place.scene) != 0;
}

// "no script there made an event of that name (the server's Greeter made "Wave")": the
// names of the kind made at the place that are near the name, or failing those what was
// made there; then the receiver's scripts elsewhere that made the name, or failing those
// a near one.
LostTraffic::Explained LostTraffic::NeverMade(const Stream& stream, const std::string& name, const Maker* there)
{
    std::vector<std::string> told;
    if (there != nullptr)
    {
        // The name made there as another kind is what the line tells first.
        for (Kind kind : {Kind::EventFiring, Kind::RemoteCall, Kind::ValueChange})
            if (kind != stream.kind && there->makes->Of(kind).names.Contains(name))
                told.push_back(there->who + " made " + KindWords(kind) + " " + Shown(name));
        const NearNameIndex& made = there->makes->Of(stream.kind).names;
        std::vector<std::string> near = made.Near(name, kNamedMakers, SuffixedNames::MaySlip);
        std::vector<std::string> listed = near.empty() ? made.First(kNamedMakers) : near;
        if (told.empty() && !listed.empty())
            told.push_back(there->who + " made " + Listed(listed));
    }
    // The other scripts that made the name, in the order the side runs them; failing those,
    // those that made a near one, each with its own.
    Makers& makers = MakersOf(stream.to);
    const Makers::OfKind& made = makers.Of(stream.kind);
    auto other = [&](uint32_t maker) { return there == nullptr || makers.list[maker].makes != there->makes; };
    if (auto exact = made.byName.find(name); exact != made.byName.end())
        for (uint32_t maker : exact->second)
            if (told.size() < kNamedMakers && other(maker))
                told.push_back(makers.list[maker].who + " made " + Listed({name}));
    if (told.empty())
    {
        std::map<uint32_t, std::vector<std::string>> near;
        for (const std::string& found :
             makers.NearOf(stream.kind).Near(name, kNamedMakers * kNamedMakers, SuffixedNames::MaySlip))
            for (uint32_t maker : made.byName.at(found))
                if (other(maker) && near[maker].size() < kNamedMakers)
                    near[maker].push_back(found);
        for (const auto& [maker, names] : near)
            if (told.size() < kNamedMakers)
                told.push_back(makers.list[maker].who + " made " + Listed(names));
    }
    std::string reason = std::string(kNeverMade) + KindWords(stream.kind) + " of that name";
    for (size_t i = 0; i < told.size(); ++i)
        reason += (i == 0 ? " (" : "; ") + told[i];
    return {Cause::NeverMade, told.empty() ? reason : reason + ")"};
}

// "no script holds it there (the server's Greeter may have made it under a name its
// source builds)": it may have been made and collected, or never made.
LostTraffic::Explained LostTraffic::MayHaveMade(const std::vector<Maker>& makers)
{
    // "A", "A or B", "A, B or C", "A, B, C or another".
    const size_t shown = std::min(makers.size(), kNamedMakers);
    const bool more = makers.size() > shown;
    std::string who;
    for (size_t i = 0; i < shown; ++i)
        who += (i == 0 ? "" : i + 1 == shown && !more ? " or " : ", ") + makers[i].who;
    if (more)
        who += " or another";
    return {Cause::Released, std::string(kCollected) + " (" + who + " may have made it" + kMayHaveMade};
}

LostTraffic::Makers& LostTraffic::MakersOf(uint32_t side)
{
    if (side == kServerSide)
        return serverMakers;
    return indexes[side].makers;
}

// A scene loaded again runs its scripts again: each is one maker.
void LostTraffic::Makers::Add(Maker maker)
{
    if (!listed.insert(maker.makes).second)
        return;
    const uint32_t at = uint32_t(list.size());
    for (int kind = 0; kind < 3; ++kind)
    {
        const KindNames& names = maker.makes->kinds[kind];
        for (const std::string& name : names.list)
        {
            std::vector<uint32_t>& makers = kinds[kind].byName[name];
            if (makers.empty())
            {
                kinds[kind].names.push_back(name);
                kinds[kind].nearStale = true;
            }
            if (makers.empty() || makers.back() != at)
                makers.push_back(at);
        }
        if (names.unread)
            kinds[kind].unread.push_back(at);
    }
    list.push_back(std::move(maker));
}

const NearNameIndex& LostTraffic::Makers::NearOf(Kind kind)
{
    OfKind& names = kinds[int(kind)];
    if (names.nearStale)
    {
        names.near = NearNameIndex(names.names);
        names.nearStale = false;
    }
    return names.near;
}

void LostTraffic::PrintSummary() const
{
    // The streams of a script with no place, counted together for each client.
    std::map<std::tuple<uint32_t, uint32_t, std::string>, int> placeless;
    std::vector<std::tuple<uint32_t, uint32_t, std::string>> placelessOrder;
    for (const Stream& stream : started)
    {
        const Lost& counted = lost.at(stream);
        if (counted.why.cause == Cause::NoPlace)
        {
            auto key = std::make_tuple(stream.from, stream.to, counted.why.script);
            if (placeless[key] == 0)
                placelessOrder.push_back(key);
            placeless[key] += counted.count;
            continue;
        }
        std::string text = Describe(stream, counted.name, counted.why.reason, counted.count);
        Warn(stream.from, text);
    }
    for (const auto& key : placelessOrder)
    {
        const auto& [from, to, script] = key;
        int count = placeless.at(key);
        std::string text = std::to_string(count) + (count == 1 ? " message" : " messages") + " reached no object on " +
                           SideName(to) + ": " + Printable(Echoed(script)) + kNoPlace;
        Warn(from, text);
    }
}

// "firings of event "Ping" (network id 131) reach no object on the server: ..." as a
// stream starts; with its count, "29 firings ... reached ...", in the summary.
std::string LostTraffic::Describe(const Stream& stream, const std::string& name, const std::string& reason, int count)
{
    const char* what = "";
    switch (stream.kind)
    {
    case Kind::EventFiring:
        what = count == 1 ? "firing of event" : "firings of event";
        break;
    case Kind::RemoteCall:
        what = count == 1 ? "call of remote function" : "calls of remote function";
        break;
    case Kind::ValueChange:
        what = count == 1 ? "change of value" : "changes of value";
        break;
    }
    std::string text = count > 0 ? std::to_string(count) + " " + what : what;
    if (!name.empty())
        text += " " + Shown(name);
    text += " (network id " + std::to_string(stream.networkId) + ")";
    text += count > 0 ? " reached" : " reach";
    text += " no object on " + SideName(stream.to) + ": " + reason;
    return text;
}

} // namespace Quorvale::Tools
