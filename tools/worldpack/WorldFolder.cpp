// WorldFolder: the manifest read entry by entry, each source read from inside the folder.
#include "tools/worldpack/WorldFolder.h"

#include "server/bundle/PathStem.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <sstream>
#include <system_error>

namespace Quorvale::Tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The archive stores a path's length in two bytes and reads the path up to its first
// zero byte.
constexpr size_t kMaxArchivePath = 65535;
// Network ids count in the low 30 bits.
constexpr uint64_t kMaxNetworkIdInScene = 0x3FFFFFFF;

struct KindName
{
    const char* name;
    AssetKind kind;
};

constexpr KindName kKinds[] = {
    {"World", AssetKind::World},
    {"Scene", AssetKind::Scene},
    {"Script", AssetKind::Script},
    {"Prefab", AssetKind::Prefab},
    {"ScriptableObject", AssetKind::ScriptableObject},
};

bool ReadFile(const fs::path& path, std::string& text)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

std::optional<AssetKind> KindNamed(const std::string& name)
{
    for (const KindName& entry : kKinds)
        if (name == entry.name)
            return entry.kind;
    return std::nullopt;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Three big-endian words, as the bundle stores an id and chunks write it.
std::optional<Id96> ParseId(const std::string& text)
{
    if (text.size() != 24)
        return std::nullopt;
    uint32_t words[3] = {0, 0, 0};
    for (size_t i = 0; i < text.size(); ++i)
    {
        int digit = HexDigit(text[i]);
        if (digit < 0)
            return std::nullopt;
        words[i / 8] = (words[i / 8] << 4) | uint32_t(digit);
    }
    Id96 id = Id96::FromWords(int32_t(words[0]), int32_t(words[1]), int32_t(words[2]));
    if (id.IsZero())
        return std::nullopt;
    return id;
}

// The text field of an object, or nothing when it is absent or no string.
const std::string* TextField(const Json& object, const char* name)
{
    auto found = object.find(name);
    if (found == object.end() || !found->is_string())
        return nullptr;
    return found->get_ptr<const std::string*>();
}

// Whether path lies inside folder (both already canonical): a prefix of whole components.
bool Contains(const fs::path& folder, const fs::path& path)
{
    auto [end, unused] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return end == folder.end();
}

// The file an asset names, or nothing when it would lie outside the folder: a relative
// path without ".." steps or zero bytes, which still lies inside once links are resolved.
std::optional<fs::path> FileInside(const fs::path& folder, const std::string& file)
{
    if (file.empty() || file.find('\0') != std::string::npos)
        return std::nullopt;
    fs::path relative(file);
    if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory())
        return std::nullopt;
    for (const fs::path& step : relative)
        if (step == "..")
            return std::nullopt;
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(folder / relative, error);
    if (error || !Contains(folder, resolved))
        return std::nullopt;
    return resolved;
}

// A whole number of a JSON value from low to high (not negative); nothing for any other
// value. JSON reads a number without a sign as unsigned, one with a sign as signed.
std::optional<int64_t> WholeNumber(const Json& value, int64_t low, int64_t high)
{
    int64_t number = 0;
    if (value.is_number_unsigned())
    {
        if (value.get<uint64_t>() > uint64_t(high))
            return std::nullopt;
        number = int64_t(value.get<uint64_t>());
    }
    else if (value.is_number_integer())
        number = value.get<int64_t>();
    else
        return std::nullopt;
    if (number < low || number > high)
        return std::nullopt;
    return number;
}

class Reader
{
public:
    explicit Reader(fs::path folder)
        : folder(std::move(folder))
    {
    }

    WorldFolder Read();

private:
    bool Fail(const std::string& where, const std::string& reason)
    {
        result.error = where + ": " + reason;
        return false;
    }

    using EntryReader = bool (Reader::*)(const Json&, const std::string&);

    bool ReadManifest(Json& manifest);
    // The list name of object, each entry read by read; place is the object's, as
    // "scenario." (empty for the manifest itself).
    bool ReadList(const Json& object, const std::string& place, const char* name, const char* notAList,
                  EntryReader read);
    bool ReadAsset(const Json& entry, const std::string& where);
    bool ReadClass(const Json& entry, const std::string& where);
    bool ReadClientScript(const Json& entry, const std::string& where);
    // What only the whole manifest shows: a world, and a class for every script.
    bool CheckAssets();

    bool ReadScenario(const Json& manifest);
    bool ReadPlayer(const Json& entry, const std::string& where);
    bool ReadChatLine(const Json& entry, const std::string& where);
    bool ReadWhisper(const Json& entry, const std::string& where);
    bool ReadPurchase(const Json& entry, const std::string& where);
    // An object with these text fields.
    bool ReadTexts(const Json& entry, std::initializer_list<const char*> fields, const std::string& where);
    // A scenario entry's "frame", and the player number in its field.
    bool ReadFrame(const Json& entry, const std::string& where, int& frame);
    bool ReadPlayerNumber(const Json& entry, const char* field, const std::string& where, uint32_t& player);
    // The source of a file named by entry where: inside the folder, readable, no zero byte.
    bool ReadSource(const std::string& file, const std::string& where, std::string& source);

    fs::path folder;
    WorldFolder result;
    // The file of each World and Scene asset, which client scripts name their scene by.
    std::vector<std::pair<std::string, Id96>> sceneFiles;
};

// An entry of a list, as "scenario.chat[3]"; the entries read are kept in manifest order,
// so an entry read is named by its index.
std::string EntryPlace(const std::string& list, size_t index)
{
    return list + "[" + std::to_string(index) + "]";
}

WorldFolder Reader::Read()
{
    std::error_code error;
    fs::path canonical = fs::canonical(folder, error);
    if (error || !fs::is_directory(canonical, error))
    {
        Fail(folder.string(), kCannotRead);
        return result;
    }
    folder = canonical;

    Json manifest;
    if (!ReadManifest(manifest))
        return result;
    if (ReadList(manifest, "", "assets", kNoAssetList, &Reader::ReadAsset) &&
        ReadList(manifest, "", "classes", kBadClassList, &Reader::ReadClass) &&
        ReadList(manifest, "", "clientScripts", kBadClientScriptList, &Reader::ReadClientScript) && CheckAssets())
        ReadScenario(manifest);
    return result;
}

// A list that is left out is empty.
bool Reader::ReadList(const Json& object, const std::string& place, const char* name, const char* notAList,
                      EntryReader read)
{
    auto list = object.find(name);
    if (list == object.end())
        return true;
    std::string where = std::string(kWorldManifest) + ": " + place + name;
    if (!list->is_array())
        return Fail(where, notAList);
    for (size_t i = 0; i < list->size(); ++i)
        if (!(this->*read)((*list)[i], EntryPlace(where, i)))
            return false;
    return true;
}

bool Reader::ReadManifest(Json& manifest)
{
    std::string text;
    if (!ReadFile(folder / kWorldManifest, text))
        return Fail(kWorldManifest, kCannotRead);
    try
    {
        manifest = Json::parse(text);
    }
    catch (const Json::parse_error& error)
    {
        return Fail(kWorldManifest, std::string(kNotJson) + error.what());
    }
    if (!manifest.is_object() || !manifest.contains("assets") || !manifest["assets"].is_array())
        return Fail(kWorldManifest, kNoAssetList);
    return true;
}

bool Reader::ReadAsset(const Json& entry, const std::string& where)
{
    if (!ReadTexts(entry, {"file", "kind", "id", "path"}, where))
        return false;

    WorldAsset asset;
    const std::string& kind = *TextField(entry, "kind");
    std::optional<AssetKind> assetKind = KindNamed(kind);
    if (!assetKind)
        return Fail(where, kUnknownKind + kind);
    asset.kind = *assetKind;

    std::optional<Id96> id = ParseId(*TextField(entry, "id"));
    if (!id)
        return Fail(where, kBadId);
    for (const WorldAsset& earlier : result.world.assets)
        if (earlier.id == *id)
            return Fail(where, kRepeatedId);
    asset.id = *id;

    asset.path = *TextField(entry, "path");
    if (asset.path.empty() || asset.path.size() > kMaxArchivePath || asset.path.find('\0') != std::string::npos)
        return Fail(where, kBadArchivePath);

    const std::string& file = *TextField(entry, "file");
    if (!ReadSource(file, where, asset.source))
        return false;

    asset.file = file;
    if (asset.kind == AssetKind::World || asset.kind == AssetKind::Scene)
        sceneFiles.emplace_back(file, asset.id);
    result.world.assets.push_back(std::move(asset));
    return true;
}

// A world without a World asset would run empty; a script without its class could never
// be instantiated ("not a world class"): both are known before the world runs.
bool Reader::CheckAssets()
{
    const std::vector<WorldAsset>& assets = result.world.assets;
    if (std::none_of(assets.begin(), assets.end(), [](const WorldAsset& asset) { return asset.kind == AssetKind::World; }))
        return Fail(std::string(kWorldManifest) + ": assets", kNoWorldAsset);
    const std::vector<ScriptClass>& classes = result.world.classes;
    for (size_t i = 0; i < assets.size(); ++i)
    {
        if (assets[i].kind != AssetKind::Script)
            continue;
        // The class is the entry's name, as the server reads it.
        std::string name = PathStem(assets[i].path);
        if (std::none_of(classes.begin(), classes.end(), [&](const ScriptClass& type) { return type.name == name; }))
            return Fail(EntryPlace(std::string(kWorldManifest) + ": assets", i), kUndeclaredClass + name);
    }
    return true;
}

bool Reader::ReadSource(const std::string& file, const std::string& where, std::string& source)
{
    std::optional<fs::path> path = FileInside(folder, file);
    if (!path)
        return Fail(where, kFileOutside);
    std::error_code error;
    if (!fs::is_regular_file(*path, error) || !ReadFile(*path, source))
        return Fail(file, kCannotRead);
    if (source.find('\0') != std::string::npos)
        return Fail(file, kZeroByteInSource);
    return true;
}

bool Reader::ReadClientScript(const Json& entry, const std::string& where)
{
    if (!ReadTexts(entry, {"file", "scene"}, where))
        return false;

    ClientScript script;
    script.file = *TextField(entry, "file");
    const std::string& scene = *TextField(entry, "scene");
    auto named = std::find_if(sceneFiles.begin(), sceneFiles.end(),
                              [&](const auto& sceneFile) { return sceneFile.first == scene; });
    if (named == sceneFiles.end())
        return Fail(where, kUnknownScene + scene);
    script.scene = named->second;

    auto offset = entry.find("networkIdInScene");
    if (offset != entry.end())
    {
        if (!offset->is_number_unsigned() || offset->get<uint64_t>() > kMaxNetworkIdInScene)
            return Fail(where, kBadNetworkIdInScene);
        script.networkIdInScene = uint32_t(offset->get<uint64_t>());
        // Both would be made under one network id: one of them would stand for the other.
        const std::vector<ClientScript>& earlier = result.world.clientScripts;
        for (size_t i = 0; i < earlier.size(); ++i)
            if (earlier[i].scene == script.scene && earlier[i].networkIdInScene == script.networkIdInScene)
                return Fail(where, kSharedNetworkIdInScene + EntryPlace("clientScripts", i));
    }
    if (!ReadSource(script.file, where, script.source))
        return false;
    result.world.clientScripts.push_back(std::move(script));
    return true;
}

bool Reader::ReadClass(const Json& entry, const std::string& where)
{
    if (!ReadTexts(entry, {"name"}, where))
        return false;
    const std::string* name = TextField(entry, "name");
    // A zero byte would end the types chunk's source, dropping the declarations after it.
    if (name->empty() || name->find('\0') != std::string::npos)
        return Fail(where, kBadClassName);
    ScriptClass type{*name, false};
    auto scriptable = entry.find("scriptable");
    if (scriptable != entry.end())
    {
        if (!scriptable->is_boolean())
            return Fail(where, kBadScriptableFlag);
        type.scriptable = scriptable->get<bool>();
    }
    result.world.classes.push_back(std::move(type));
    return true;
}

// The scenario's keys may each be left out: the defaults stand. Frames and players come
// first, since every later entry is checked against them.
bool Reader::ReadScenario(const Json& manifest)
{
    auto found = manifest.find("scenario");
    if (found == manifest.end())
        return true;
    const Json& scenario = *found;
    std::string where = std::string(kWorldManifest) + ": scenario";
    if (!scenario.is_object())
        return Fail(where, kNotAnObject);
    auto frames = scenario.find("frames");
    if (frames != scenario.end())
    {
        std::optional<int64_t> count = WholeNumber(*frames, 1, INT32_MAX);
        if (!count)
            return Fail(where, kBadFrameCount);
        result.scenario.frames = int(*count);
    }
    if (scenario.contains("players"))
        result.scenario.players.clear();
    return ReadList(scenario, "scenario.", "players", kBadPlayerList, &Reader::ReadPlayer) &&
           ReadList(scenario, "scenario.", "chat", kBadChatList, &Reader::ReadChatLine) &&
           ReadList(scenario, "scenario.", "whispers", kBadWhisperList, &Reader::ReadWhisper) &&
           ReadList(scenario, "scenario.", "purchases", kBadPurchaseList, &Reader::ReadPurchase);
}

bool Reader::ReadTexts(const Json& entry, std::initializer_list<const char*> fields, const std::string& where)
{
    if (!entry.is_object())
        return Fail(where, kNotAnObject);
    for (const char* field : fields)
        if (TextField(entry, field) == nullptr)
            return Fail(where, std::string(kMissingText) + "\"" + field + "\"");
    return true;
}

bool Reader::ReadPlayer(const Json& entry, const std::string& where)
{
    if (!entry.is_object())
        return Fail(where, kNotAnObject);
    const int frames = result.scenario.frames;
    ScenarioPlayer player;
    player.name = DefaultPlayerName(result.scenario.players.size() + 1);
    if (entry.contains("name"))
    {
        if (TextField(entry, "name") == nullptr)
            return Fail(where, std::string(kMissingText) + "\"name\"");
        player.name = *TextField(entry, "name");
    }
    if (auto outfit = entry.find("outfit"); outfit != entry.end())
    {
        if (!outfit->is_array())
            return Fail(where, kBadOutfit);
        for (const Json& item : *outfit)
        {
            if (!item.is_string())
                return Fail(where, kBadOutfit);
            player.outfit.push_back(item.get<std::string>());
        }
    }
    if (auto pet = entry.find("pet"); pet != entry.end())
    {
        if (!pet->is_object() || TextField(*pet, "skeleton") == nullptr || TextField(*pet, "id") == nullptr ||
            TextField(*pet, "name") == nullptr)
            return Fail(where, kBadPet);
        player.pet = ScenarioPet{*TextField(*pet, "skeleton"), *TextField(*pet, "id"), *TextField(*pet, "name")};
    }
    if (auto joins = entry.find("joins"); joins != entry.end())
    {
        std::optional<int64_t> frame = WholeNumber(*joins, 0, frames);
        if (!frame)
            return Fail(where, kBadJoinFrame);
        player.joins = int(*frame);
    }
    if (auto leaves = entry.find("leaves"); leaves != entry.end())
    {
        std::optional<int64_t> frame = WholeNumber(*leaves, player.joins + 1, frames);
        if (!frame)
            return Fail(where, kBadLeaveFrame);
        player.leaves = int(*frame);
    }
    if (auto rejoins = entry.find("rejoins"); rejoins != entry.end())
    {
        if (!player.leaves)
            return Fail(where, kRejoinWithoutLeave);
        std::optional<int64_t> frame = WholeNumber(*rejoins, *player.leaves + 1, frames);
        if (!frame)
            return Fail(where, kBadRejoinFrame);
        player.rejoins = int(*frame);
    }
    result.scenario.players.push_back(std::move(player));
    return true;
}

bool Reader::ReadFrame(const Json& entry, const std::string& where, int& frame)
{
    auto found = entry.find("frame");
    std::optional<int64_t> number =
        found == entry.end() ? std::nullopt : WholeNumber(*found, 1, result.scenario.frames);
    if (!number)
        return Fail(where, kBadFrame);
    frame = int(*number);
    return true;
}

bool Reader::ReadPlayerNumber(const Json& entry, const char* field, const std::string& where, uint32_t& player)
{
    auto found = entry.find(field);
    std::optional<int64_t> number = found == entry.end()
                                        ? std::nullopt
                                        : WholeNumber(*found, 1, int64_t(result.scenario.players.size()));
    if (!number)
        return Fail(where, std::string("has a \"") + field + "\" " + kUnknownPlayer);
    player = uint32_t(*number);
    return true;
}

bool Reader::ReadChatLine(const Json& entry, const std::string& where)
{
    ScenarioChatLine line;
    if (!ReadTexts(entry, {"channel", "text"}, where) || !ReadFrame(entry, where, line.frame) ||
        !ReadPlayerNumber(entry, "player", where, line.player))
        return false;
    // Only a player in the world has a client to type with.
    if (!result.scenario.players[line.player - 1].PresentAt(line.frame))
        return Fail(where, kPlayerAway);
    line.channel = *TextField(entry, "channel");
    line.text = *TextField(entry, "text");
    result.scenario.chat.push_back(std::move(line));
    return true;
}

bool Reader::ReadWhisper(const Json& entry, const std::string& where)
{
    ScenarioWhisper whisper;
    if (!ReadTexts(entry, {"text"}, where) || !ReadFrame(entry, where, whisper.frame) ||
        !ReadPlayerNumber(entry, "player", where, whisper.player) ||
        !ReadPlayerNumber(entry, "to", where, whisper.to))
        return false;
    if (whisper.to == whisper.player)
        return Fail(where, kWhisperToItself);
    if (!result.scenario.players[whisper.player - 1].PresentAt(whisper.frame))
        return Fail(where, kPlayerAway);
    whisper.text = *TextField(entry, "text");
    result.scenario.whispers.push_back(std::move(whisper));
    return true;
}

// A purchase needs no client: the back end reports it whether or not the player is in.
bool Reader::ReadPurchase(const Json& entry, const std::string& where)
{
    ScenarioPurchase purchase;
    if (!ReadTexts(entry, {"product"}, where) || !ReadFrame(entry, where, purchase.frame) ||
        !ReadPlayerNumber(entry, "player", where, purchase.player))
        return false;
    purchase.product = *TextField(entry, "product");
    result.scenario.purchases.push_back(std::move(purchase));
    return true;
}

} // namespace

WorldFolder LoadWorldFolder(const std::filesystem::path& folder)
{
    try
    {
        return Reader(folder).Read();
    }
    catch (const std::exception& error)
    {
        // Out of memory, or a file-system failure the checks above did not foresee.
        WorldFolder failed;
        failed.error = folder.string() + ": " + error.what();
        return failed;
    }
}

} // namespace Quorvale::Tools
