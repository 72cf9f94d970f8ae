// WorldFolder: the manifest read entry by entry, each source read from inside the folder.
#include "tools/worldpack/WorldFolder.h"
#include "tools/worldpack/NearNames.h"
#include "tools/worldpack/PrintableText.h"
#include "tools/worldpack/ReleasedJson.h"

#include "server/bundle/PathStem.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <list>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quorvale::Tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The archive stores a path's length in two bytes and reads the path up to its first
// zero byte.
constexpr size_t kMaxArchivePath = 65535;
// A larger offset would reach a player's id in every scene.
constexpr int64_t kMaxNetworkIdInScene = int64_t(kFirstPlayerNetworkId) - kFirstSceneNetworkId - 1;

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

// Reads a regular file whole; the reason it cannot be read otherwise. The file is opened
// without waiting and checked as it is open, so a pipe or a device named in its place
// never holds the reader, whatever was there when the name was looked up.
const char* ReadRegularFile(const fs::path& path, std::string& text)
{
    int file = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file < 0)
        return kCannotRead;
    const char* reason = nullptr;
    struct stat status = {};
    if (::fstat(file, &status) != 0)
        reason = kCannotRead;
    else if (S_ISDIR(status.st_mode))
        reason = kIsAFolder;
    else if (!S_ISREG(status.st_mode))
        reason = kNotARegularFile;
    text.clear();
    char buffer[65536];
    while (reason == nullptr)
    {
        ssize_t count = ::read(file, buffer, sizeof(buffer));
        if (count == 0)
            break;
        if (count > 0)
            text.append(buffer, size_t(count));
        else if (errno != EINTR)
            reason = kCannotRead;
    }
    ::close(file);
    return reason;
}

std::optional<AssetKind> KindNamed(const std::string& name)
{
    for (const KindName& entry : kKinds)
        if (name == entry.name)
            return entry.kind;
    return std::nullopt;
}

// Three big-endian words, as the bundle stores an id and chunks write it.
std::optional<Id96> ParseId(const std::string& text)
{
    if (text.size() != 24)
        return std::nullopt;
    uint32_t words[3] = {0, 0, 0};
    for (size_t i = 0; i < text.size(); ++i)
    {
        int digit = Id96Text::HexDigit(text[i]);
        if (digit < 0)
            return std::nullopt;
        words[i / 8] = (words[i / 8] << 4) | uint32_t(digit);
    }
    Id96 id = Id96::FromWords(int32_t(words[0]), int32_t(words[1]), int32_t(words[2]));
    if (id.IsZero())
        return std::nullopt;
    return id;
}

// Whether a text of the manifest holds a zero byte, which the manifest's parser has
// refused already: an entry that needs the text is left out without a word more (a
// file name, a kind, an archive path or a class name would each be cut there).
bool RefusedAsRead(const std::string& text)
{
    return text.find('\0') != std::string::npos;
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

// A file the manifest names, found inside the folder; or why it is not, the name's fault
// (reported at the entry) or the file's (reported after its name).
struct FoundFile
{
    fs::path path;
    const char* reason = nullptr;
    bool nameAtFault = false;
};

// A relative path without ".." steps, which still lies inside once links are resolved.
FoundFile FindFile(const fs::path& folder, const std::string& file)
{
    if (file.empty())
        return {{}, kEmptyFileName, true};
    fs::path relative(file);
    if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory())
        return {{}, kFileOutside, true};
    for (const fs::path& step : relative)
        if (step == "..")
            return {{}, kFileOutside, true};
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(folder / relative, error);
    if (error == std::errc::filename_too_long)
        return {{}, kFileNameTooLong, true};
    if (error == std::errc::too_many_symbolic_link_levels)
        return {{}, kLinkLoop, false};
    if (error == std::errc::permission_denied)
        return {{}, kFolderUnreadable, false};
    if (error)
        return {{}, kCannotRead, false};
    if (!Contains(folder, resolved))
        return {{}, kFileOutside, true};
    return {resolved, nullptr, false};
}

// A whole number of a JSON value from low to high; nothing for any other value. JSON
// reads a number without a sign as unsigned, one with a sign as signed, and one with a
// fraction or an exponent as a double, which counts when it is whole (900.0).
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
    else if (value.is_number_float())
    {
        double real = value.get<double>();
        // Compared as doubles first: a double out of the range has no int64_t.
        if (!(real >= double(low) && real <= double(high)) || real != std::floor(real))
            return std::nullopt;
        number = int64_t(real);
    }
    else
        return std::nullopt;
    if (number < low || number > high)
        return std::nullopt;
    return number;
}

// The known key closest to an unknown one, when one is close enough to be what was meant:
// at most two edits, and no more than a third of the longer key's letters. The measure
// stops past two edits: an unknown key of any length costs no more than a known one.
const char* NearestKey(const std::string& key, std::initializer_list<const char*> known)
{
    constexpr size_t kMaxEdits = 2;
    const char* nearest = nullptr;
    size_t best = kMaxEdits + 1;
    for (const char* candidate : known)
    {
        size_t distance = NameDistanceWithin(key, candidate, kMaxEdits);
        size_t longer = std::max(key.size(), std::char_traits<char>::length(candidate));
        if (distance < best && distance * 3 <= longer)
        {
            best = distance;
            nearest = candidate;
        }
    }
    return nearest;
}

// The manifest's text as the JSON parser takes it, counting what it has taken: the parser
// tells its events without their position, and has read just past a text's closing quote
// when it tells the text.
class CountingInput
{
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingInput(const char* at, size_t* taken)
        : at(at)
        , taken(taken)
    {
    }

    reference operator*() const { return *at; }
    CountingInput& operator++()
    {
        ++at;
        ++*taken;
        return *this;
    }
    CountingInput operator++(int)
    {
        CountingInput before = *this;
        ++*this;
        return before;
    }
    friend bool operator==(const CountingInput& a, const CountingInput& b) { return a.at == b.at; }
    friend bool operator!=(const CountingInput& a, const CountingInput& b) { return a.at != b.at; }

private:
    const char* at;
    size_t* taken;
};

// Builds the manifest's JSON as it is parsed, refusing at its place and line what the
// library would take in silence: a key an object already has (the last would win), a text
// with a zero byte (every consumer would cut it there), and a number out of range (which
// the library reports as an exception of its own). A refused member is read and dropped,
// so that the rest is read and checked as meant. Iterative, as the parser is: nesting of
// any depth costs no native stack.
class ManifestParser
{
public:
    ManifestParser(const std::string& text, Json& root, std::vector<std::string>& errors)
        : text(text)
        , root(root)
        , errors(errors)
    {
    }

    // False when the text is no JSON (reported).
    bool Parse()
    {
        return Json::sax_parse(CountingInput(text.data(), &taken), CountingInput(text.data() + text.size(), &taken), this);
    }

    bool null() { return Add(Json(nullptr)); }
    bool boolean(bool value) { return Add(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return Add(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return Add(Json(value)); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return Add(Json(value)); }
    bool binary(Json::binary_t&) { return Add(Json()); }

    bool string(Json::string_t& value)
    {
        if (value.find('\0') != std::string::npos)
            Fail(taken, Place(true), kZeroByteInText);
        return Add(Json(std::move(value)));
    }

    bool start_object(size_t)
    {
        open.push_back({AddValue(Json::object()), {}});
        return true;
    }

    bool key(Json::string_t& name)
    {
        Frame& object = open.back();
        const char* refusal = nullptr;
        if (name.find('\0') != std::string::npos)
            refusal = kZeroByteInKey;
        else if (object.value->contains(name))
            refusal = kRepeatedKey;
        if (refusal != nullptr)
        {
            Fail(taken, Place(false), refusal == kRepeatedKey ? std::string(kRepeatedKey) + "\"" + Echoed(name) + "\"" : refusal);
            member = &dropped.emplace_back().value;
        }
        else
            member = &(*object.value)[name];
        object.key = std::move(name);
        return true;
    }

    bool end_object()
    {
        open.pop_back();
        return true;
    }

    bool start_array(size_t)
    {
        open.push_back({AddValue(Json::array()), {}});
        return true;
    }

    bool end_array()
    {
        open.pop_back();
        return true;
    }

    bool parse_error(size_t position, const std::string& token, const nlohmann::detail::exception& error)
    {
        // 406: a number the parser cannot hold (1e400).
        if (error.id == 406)
            Fail(position, Place(true), kNumberOutOfRange + Echoed(token));
        else
            errors.push_back(std::string(kWorldManifest) + ": " + kNotJson + error.what());
        return false;
    }

private:
    // An object or array being filled; an object's key is the one its next value goes under.
    struct Frame
    {
        Json* value;
        std::string key;
    };

    bool Add(Json value)
    {
        AddValue(std::move(value));
        return true;
    }

    // The value stored where the parser stands; the containers open above it stay where
    // they are, since only the innermost grows.
    Json* AddValue(Json value)
    {
        if (open.empty())
        {
            root = std::move(value);
            return &root;
        }
        Json& container = *open.back().value;
        if (container.is_array())
        {
            container.push_back(std::move(value));
            return &container.back();
        }
        *member = std::move(value);
        return member;
    }

    // The manifest's place of the innermost open container, as "scenario.players[2]", or
    // with value that of the value to come in it.
    std::string Place(bool value) const
    {
        std::string place;
        for (size_t i = 0; i < open.size(); ++i)
        {
            bool innermost = i + 1 == open.size();
            if (innermost && !value)
                break;
            const Frame& frame = open[i];
            if (frame.value->is_array())
                place += "[" + std::to_string(frame.value->size() - (innermost ? 0 : 1)) + "]";
            else
                place += (place.empty() ? "" : ".") + frame.key;
        }
        return place;
    }

    void Fail(size_t position, const std::string& place, const std::string& reason)
    {
        size_t line = 1 + size_t(std::count(text.begin(), text.begin() + std::min(position, text.size()), '\n'));
        errors.push_back(std::string(kWorldManifest) + ":" + std::to_string(line) + ": " +
                         (place.empty() ? "" : Echoed(place) + ": ") + reason);
    }

    const std::string& text;
    Json& root;
    std::vector<std::string>& errors;
    size_t taken = 0;
    std::vector<Frame> open;
    // Where the innermost object's next value goes.
    Json* member = nullptr;
    // The values of refused members; a list, so that those still being filled stay put.
    std::list<ReleasedJson> dropped;
};

// The characters a class name cannot hold: a control character, which no file name of a
// script should hold and which would break every line that names the class, and the
// separators a Script's stem never holds, so no Script could be of the class.
bool IsBadClassCharacter(char c)
{
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F || c == '/' || c == '\\' || c == ':';
}

// The keys each place of the manifest knows.
using Keys = std::initializer_list<const char*>;
const Keys kManifestKeys = {"assets", "classes", "clientScripts", "scenario"};
const Keys kAssetKeys = {"file", "kind", "id", "path"};
const Keys kClassKeys = {"name", "scriptable"};
const Keys kClientScriptKeys = {"file", "scene", "networkIdInScene", "counterpart"};
const Keys kScenarioKeys = {"frames", "players", "chat", "whispers", "purchases"};
const Keys kPlayerKeys = {"name", "outfit", "pet", "joins", "leaves", "rejoins"};
const Keys kPetKeys = {"skeleton", "id", "name"};
const Keys kChatKeys = {"frame", "player", "channel", "text"};
const Keys kWhisperKeys = {"frame", "player", "to", "text"};
const Keys kPurchaseKeys = {"frame", "player", "product"};

// Every mistake is noted and reading goes on, so that one run names them all: an entry
// that fails is left out, but a player keeps its place, since later entries count players
// by it; a check that rests on a part that failed is left out, so one mistake is not
// reported again as another.
class Reader
{
public:
    explicit Reader(fs::path folder)
        : folder(std::move(folder))
    {
    }

    WorldFolder Read();

private:
    // A mistake is one line, whatever the names it quotes hold.
    bool Fail(const std::string& where, const std::string& reason)
    {
        errors.push_back(Printable(where + ": " + reason));
        return false;
    }

    using EntryReader = bool (Reader::*)(const Json&, const std::string&);

    bool ReadManifest(Json& manifest);
    // The list name of object, each entry read by read; place is the object's, as
    // "scenario." (empty for the manifest itself). False when the list or an entry failed.
    bool ReadList(const Json& object, const std::string& place, const char* name, const char* notAList,
                  EntryReader read);
    // Every key of object that is not one of known is a mistake, named with the nearest
    // known key when one is close.
    void CheckKeys(const Json& object, std::initializer_list<const char*> known, const std::string& where);
    bool ReadAsset(const Json& entry, const std::string& where);
    bool ReadClass(const Json& entry, const std::string& where);
    bool ReadClientScript(const Json& entry, const std::string& where);
    // What only the whole manifest shows: a world, and a class for every script.
    void CheckAssets(bool classesRead);

    void ReadScenario(const Json& manifest);
    bool ReadPlayer(const Json& entry, const std::string& where);
    bool ReadPlayerFields(const Json& entry, const std::string& where, ScenarioPlayer& player);
    bool ReadChatLine(const Json& entry, const std::string& where);
    bool ReadWhisper(const Json& entry, const std::string& where);
    bool ReadPurchase(const Json& entry, const std::string& where);
    // A scenario event: an object of known keys with these text fields.
    bool ReadEntry(const Json& entry, std::initializer_list<const char*> known, std::initializer_list<const char*> texts,
                   const std::string& where)
    {
        CheckKeys(entry, known, where);
        return ReadTexts(entry, texts, where);
    }
    // An object with these text fields; false, with nothing more said, when one holds a
    // zero byte (refused as the manifest was read).
    bool ReadTexts(const Json& entry, std::initializer_list<const char*> fields, const std::string& where);
    // A scenario entry's "frame", and the player number in its field.
    bool ReadFrame(const Json& entry, const std::string& where, int& frame);
    bool ReadPlayerNumber(const Json& entry, const char* field, const std::string& where, uint32_t& player);
    // A regular file named by the entry where, inside the folder.
    bool ReadFileNamed(const std::string& file, const std::string& where, std::string& text);
    // The source of a file named by entry where: such a file, with no zero byte.
    bool ReadSource(const std::string& file, const std::string& where, std::string& source);

    fs::path folder;
    WorldFolder result;
    std::vector<std::string> errors;
    // Whether every asset entry was read: only then does a missing scene or world mean
    // what it says.
    bool assetsRead = true;
    // The last frame entries may name: the scenario's "frames", or every frame when that
    // is wrong itself.
    int lastFrame = kDefaultScenarioFrames;
    // The file of each World and Scene asset, which client scripts name their scene by.
    std::vector<std::pair<std::string, Id96>> sceneFiles;
    // The client script entries met, and the network id of each one read in its scene.
    size_t clientScriptEntries = 0;
    ScenePlaces clientScriptPlaces;
};

// An entry of a list, as "scenario.chat[3]", by its index in the manifest.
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
        result.error = errors.front();
        return result;
    }
    folder = canonical;

    ReleasedJson read;
    Json& manifest = read.value;
    if (ReadManifest(manifest))
    {
        CheckKeys(manifest, kManifestKeys, kWorldManifest);
        auto assets = manifest.find("assets");
        if (assets == manifest.end() || !assets->is_array())
            assetsRead = Fail(kWorldManifest, kNoAssetList);
        else
            assetsRead = ReadList(manifest, "", "assets", kNoAssetList, &Reader::ReadAsset);
        bool classesRead = ReadList(manifest, "", "classes", kBadClassList, &Reader::ReadClass);
        ReadList(manifest, "", "clientScripts", kBadClientScriptList, &Reader::ReadClientScript);
        if (assetsRead)
            CheckAssets(classesRead);
        ReadScenario(manifest);
    }
    for (const std::string& line : errors)
        result.error += (result.error.empty() ? "" : "\n") + line;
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
    bool all = true;
    for (size_t i = 0; i < list->size(); ++i)
        all = (this->*read)((*list)[i], EntryPlace(where, i)) && all;
    return all;
}

void Reader::CheckKeys(const Json& object, std::initializer_list<const char*> known, const std::string& where)
{
    if (!object.is_object())
        return;
    for (auto item = object.begin(); item != object.end(); ++item)
    {
        const std::string& key = item.key();
        if (std::any_of(known.begin(), known.end(), [&](const char* name) { return key == name; }))
            continue;
        std::string reason = std::string(kUnknownKey) + "\"" + Echoed(key) + "\"";
        if (const char* nearest = NearestKey(key, known))
            reason += DidYouMean(nearest);
        Fail(where, reason);
    }
}

// The manifest follows the sources' rules: a regular file of the folder, though it may be
// a link to one inside it.
bool Reader::ReadManifest(Json& manifest)
{
    std::string text;
    if (!ReadFileNamed(kWorldManifest, kWorldManifest, text))
        return false;
    if (!ManifestParser(text, manifest, errors).Parse())
        return false;
    if (!manifest.is_object())
        return Fail(kWorldManifest, kNoAssetList);
    return true;
}

bool Reader::ReadAsset(const Json& entry, const std::string& where)
{
    CheckKeys(entry, kAssetKeys, where);
    if (!ReadTexts(entry, {"file", "kind", "id", "path"}, where))
        return false;

    WorldAsset asset;
    bool good = true;
    const std::string& kind = *TextField(entry, "kind");
    std::optional<AssetKind> assetKind = KindNamed(kind);
    if (!assetKind)
        good = Fail(where, kUnknownKind + Echoed(kind));
    else
        asset.kind = *assetKind;

    std::optional<Id96> id = ParseId(*TextField(entry, "id"));
    if (!id)
        good = Fail(where, kBadId);
    else if (std::any_of(result.world.assets.begin(), result.world.assets.end(),
                         [&](const WorldAsset& earlier) { return earlier.id == *id; }))
        good = Fail(where, kRepeatedId);
    else
        asset.id = *id;

    asset.path = *TextField(entry, "path");
    if (asset.path.empty() || asset.path.size() > kMaxArchivePath)
        good = Fail(where, kBadArchivePath);

    const std::string& file = *TextField(entry, "file");
    good = ReadSource(file, where, asset.source) && good;
    if (!good)
        return false;

    asset.file = file;
    if (asset.kind == AssetKind::World || asset.kind == AssetKind::Scene)
        sceneFiles.emplace_back(file, asset.id);
    result.world.assets.push_back(std::move(asset));
    return true;
}

// A world without a World asset would run empty; a script without its class could never
// be instantiated ("not a world class"): both are known before the world runs.
void Reader::CheckAssets(bool classesRead)
{
    const std::vector<WorldAsset>& assets = result.world.assets;
    if (std::none_of(assets.begin(), assets.end(), [](const WorldAsset& asset) { return asset.kind == AssetKind::World; }))
        Fail(std::string(kWorldManifest) + ": assets", kNoWorldAsset);
    if (!classesRead)
        return;
    const std::vector<ScriptClass>& classes = result.world.classes;
    for (size_t i = 0; i < assets.size(); ++i)
    {
        if (assets[i].kind != AssetKind::Script)
            continue;
        // The class is the entry's name, as the server reads it.
        std::string name = PathStem(assets[i].path);
        if (std::none_of(classes.begin(), classes.end(), [&](const ScriptClass& type) { return type.name == name; }))
            Fail(EntryPlace(std::string(kWorldManifest) + ": assets", i), kUndeclaredClass + Echoed(name));
    }
}

bool Reader::ReadFileNamed(const std::string& file, const std::string& where, std::string& text)
{
    FoundFile found = FindFile(folder, file);
    const char* reason = found.reason != nullptr ? found.reason : ReadRegularFile(found.path, text);
    if (reason == nullptr)
        return true;
    return Fail(found.nameAtFault ? where : Echoed(file), reason);
}

bool Reader::ReadSource(const std::string& file, const std::string& where, std::string& source)
{
    if (!ReadFileNamed(file, where, source))
        return false;
    if (source.find('\0') != std::string::npos)
        return Fail(Echoed(file), kZeroByteInSource);
    return true;
}

bool Reader::ReadClientScript(const Json& entry, const std::string& where)
{
    // Its index in the manifest's list, which names it to a later script at its place.
    size_t number = clientScriptEntries++;
    CheckKeys(entry, kClientScriptKeys, where);
    if (!ReadTexts(entry, {"file", "scene"}, where))
        return false;

    ClientScript script;
    bool good = true;
    script.file = *TextField(entry, "file");
    const std::string& scene = *TextField(entry, "scene");
    auto named = std::find_if(sceneFiles.begin(), sceneFiles.end(),
                              [&](const auto& sceneFile) { return sceneFile.first == scene; });
    if (named != sceneFiles.end())
        script.scene = named->second;
    else if (assetsRead)
        good = Fail(where, kUnknownScene + Echoed(scene));
    else
        // The scene may be an asset that failed: its own error says so.
        good = false;

    auto offset = entry.find("networkIdInScene");
    if (offset != entry.end())
    {
        std::optional<int64_t> number = WholeNumber(*offset, 0, kMaxNetworkIdInScene);
        if (!number)
            good = Fail(where, kBadNetworkIdInScene);
        else
            script.networkIdInScene = uint32_t(*number);
    }
    if (entry.contains("counterpart"))
    {
        const std::string* name = TextField(entry, "counterpart");
        if (name == nullptr || name->empty())
            good = Fail(where, kBadCounterpart);
        else if (RefusedAsRead(*name))
            good = false;
        else
            script.counterpartClass = *name;
    }
    if (good && script.networkIdInScene)
    {
        // Both would be made under one network id: one of them would stand for the other.
        // Only scripts read are held, each at most once at a place.
        if (const size_t* earlier = clientScriptPlaces.Find(script.scene, *script.networkIdInScene))
            good = Fail(where, kSharedNetworkIdInScene + EntryPlace("clientScripts", *earlier));
    }
    good = ReadSource(script.file, where, script.source) && good;
    if (!good)
        return false;
    if (script.networkIdInScene)
        clientScriptPlaces.Add(script.scene, *script.networkIdInScene, number);
    result.world.clientScripts.push_back(std::move(script));
    return true;
}

bool Reader::ReadClass(const Json& entry, const std::string& where)
{
    CheckKeys(entry, kClassKeys, where);
    if (!ReadTexts(entry, {"name"}, where))
        return false;
    const std::string* name = TextField(entry, "name");
    bool good = true;
    if (name->empty())
        good = Fail(where, kBadClassName);
    else if (std::any_of(name->begin(), name->end(), IsBadClassCharacter))
        good = Fail(where, kBadClassCharacter);
    ScriptClass type{*name, false};
    auto scriptable = entry.find("scriptable");
    if (scriptable != entry.end())
    {
        if (!scriptable->is_boolean())
            good = Fail(where, kBadScriptableFlag);
        else
            type.scriptable = scriptable->get<bool>();
    }
    if (!good)
        return false;
    result.world.classes.push_back(std::move(type));
    return true;
}

// The scenario's keys may each be left out: the defaults stand. Frames and players come
// first, since every later entry is checked against them.
void Reader::ReadScenario(const Json& manifest)
{
    auto found = manifest.find("scenario");
    if (found == manifest.end())
        return;
    const Json& scenario = *found;
    std::string where = std::string(kWorldManifest) + ": scenario";
    if (!scenario.is_object())
    {
        Fail(where, kNotAnObject);
        return;
    }
    CheckKeys(scenario, kScenarioKeys, where);
    auto frames = scenario.find("frames");
    if (frames != scenario.end())
    {
        std::optional<int64_t> count = WholeNumber(*frames, 1, INT32_MAX);
        if (count)
            result.scenario.frames = int(*count);
        else
            Fail(where, kBadFrameCount);
        // Wrong, it bounds nothing: the entries are checked for their own mistakes.
        lastFrame = count ? int(*count) : INT32_MAX;
    }
    else
        lastFrame = result.scenario.frames;
    if (auto players = scenario.find("players"); players != scenario.end())
    {
        result.scenario.players.clear();
        if (players->is_array() && players->size() > size_t(kMaxScenarioPlayers))
            Fail(where + ".players", "has " + std::to_string(players->size()) + kTooManyPlayers);
    }
    ReadList(scenario, "scenario.", "players", kBadPlayerList, &Reader::ReadPlayer);
    ReadList(scenario, "scenario.", "chat", kBadChatList, &Reader::ReadChatLine);
    ReadList(scenario, "scenario.", "whispers", kBadWhisperList, &Reader::ReadWhisper);
    ReadList(scenario, "scenario.", "purchases", kBadPurchaseList, &Reader::ReadPurchase);
}

bool Reader::ReadTexts(const Json& entry, std::initializer_list<const char*> fields, const std::string& where)
{
    if (!entry.is_object())
        return Fail(where, kNotAnObject);
    bool good = true;
    for (const char* field : fields)
    {
        const std::string* text = TextField(entry, field);
        if (text == nullptr)
            good = Fail(where, std::string(kMissingText) + "\"" + field + "\"");
        else if (RefusedAsRead(*text))
            good = false;
    }
    return good;
}

// A player that fails keeps its place, as one who is always in the world, so that the
// entries naming it or a later player are read as meant.
bool Reader::ReadPlayer(const Json& entry, const std::string& where)
{
    ScenarioPlayer player;
    player.name = DefaultPlayerName(result.scenario.players.size() + 1);
    bool good = ReadPlayerFields(entry, where, player);
    if (!good)
        player = ScenarioPlayer{player.name, {}, std::nullopt, 0, std::nullopt, std::nullopt};
    result.scenario.players.push_back(std::move(player));
    return good;
}

bool Reader::ReadPlayerFields(const Json& entry, const std::string& where, ScenarioPlayer& player)
{
    if (!entry.is_object())
        return Fail(where, kNotAnObject);
    CheckKeys(entry, kPlayerKeys, where);
    bool good = true;
    if (entry.contains("name"))
    {
        if (TextField(entry, "name") == nullptr)
            good = Fail(where, std::string(kMissingText) + "\"name\"");
        else
            player.name = *TextField(entry, "name");
    }
    if (auto outfit = entry.find("outfit"); outfit != entry.end())
    {
        if (!outfit->is_array() || !std::all_of(outfit->begin(), outfit->end(), [](const Json& item) { return item.is_string(); }))
            good = Fail(where, kBadOutfit);
        else
            for (const Json& item : *outfit)
                player.outfit.push_back(item.get<std::string>());
    }
    if (auto pet = entry.find("pet"); pet != entry.end())
    {
        CheckKeys(*pet, kPetKeys, where + ".pet");
        if (!pet->is_object() || TextField(*pet, "skeleton") == nullptr || TextField(*pet, "id") == nullptr ||
            TextField(*pet, "name") == nullptr)
            good = Fail(where, kBadPet);
        else
            player.pet = ScenarioPet{*TextField(*pet, "skeleton"), *TextField(*pet, "id"), *TextField(*pet, "name")};
    }
    // Each frame bounds the next: one that is wrong leaves the next unchecked rather than
    // checked against a frame that was not meant.
    if (auto joins = entry.find("joins"); joins != entry.end())
    {
        std::optional<int64_t> frame = WholeNumber(*joins, 0, lastFrame);
        if (!frame)
            return Fail(where, kBadJoinFrame);
        player.joins = int(*frame);
    }
    if (auto leaves = entry.find("leaves"); leaves != entry.end())
    {
        // In 64 bits: a player may join at the last frame a run can have.
        std::optional<int64_t> frame = WholeNumber(*leaves, int64_t(player.joins) + 1, lastFrame);
        if (!frame)
            return Fail(where, kBadLeaveFrame);
        player.leaves = int(*frame);
    }
    if (auto rejoins = entry.find("rejoins"); rejoins != entry.end())
    {
        if (!player.leaves)
            return Fail(where, kRejoinWithoutLeave);
        std::optional<int64_t> frame = WholeNumber(*rejoins, int64_t(*player.leaves) + 1, lastFrame);
        if (!frame)
            return Fail(where, kBadRejoinFrame);
        player.rejoins = int(*frame);
    }
    return good;
}

bool Reader::ReadFrame(const Json& entry, const std::string& where, int& frame)
{
    auto found = entry.find("frame");
    std::optional<int64_t> number = found == entry.end() ? std::nullopt : WholeNumber(*found, 1, lastFrame);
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
    if (!entry.is_object())
        return Fail(where, kNotAnObject);
    bool good = ReadEntry(entry, kChatKeys, {"channel", "text"}, where);
    bool framed = ReadFrame(entry, where, line.frame);
    bool typed = ReadPlayerNumber(entry, "player", where, line.player);
    // Only a player in the world has a client to type with.
    if (framed && typed && !result.scenario.players[line.player - 1].PresentAt(line.frame))
        good = Fail(where, kPlayerAway);
    if (!good || !framed || !typed)
        return false;
    line.channel = *TextField(entry, "channel");
    line.text = *TextField(entry, "text");
    result.scenario.chat.push_back(std::move(line));
    return true;
}

// Both ends of a whisper must be in the world at its frame: the server tells a client of
// the players present only.
bool Reader::ReadWhisper(const Json& entry, const std::string& where)
{
    ScenarioWhisper whisper;
    if (!entry.is_object())
        return Fail(where, kNotAnObject);
    bool good = ReadEntry(entry, kWhisperKeys, {"text"}, where);
    bool framed = ReadFrame(entry, where, whisper.frame);
    bool from = ReadPlayerNumber(entry, "player", where, whisper.player);
    bool to = ReadPlayerNumber(entry, "to", where, whisper.to);
    if (from && to && whisper.to == whisper.player)
        good = Fail(where, kWhisperToItself);
    else
    {
        if (framed && from && !result.scenario.players[whisper.player - 1].PresentAt(whisper.frame))
            good = Fail(where, kPlayerAway);
        if (framed && to && !result.scenario.players[whisper.to - 1].PresentAt(whisper.frame))
            good = Fail(where, kRecipientAway);
    }
    if (!good || !framed || !from || !to)
        return false;
    whisper.text = *TextField(entry, "text");
    result.scenario.whispers.push_back(std::move(whisper));
    return true;
}

// The server delivers a purchase only to a player in the world when the report reaches
// it; to anyone else it logs "Player not found for purchase" as an error. So the player
// must be in from the purchase's frame until the report arrives (or the run ends).
bool Reader::ReadPurchase(const Json& entry, const std::string& where)
{
    ScenarioPurchase purchase;
    if (!entry.is_object())
        return Fail(where, kNotAnObject);
    bool good = ReadEntry(entry, kPurchaseKeys, {"product"}, where);
    bool framed = ReadFrame(entry, where, purchase.frame);
    bool bought = ReadPlayerNumber(entry, "player", where, purchase.player);
    if (!framed || !bought)
        return false;
    const ScenarioPlayer& player = result.scenario.players[purchase.player - 1];
    int64_t arrival = std::min<int64_t>(int64_t(purchase.frame) + kPurchaseArrivalFrames, lastFrame);
    for (int64_t frame = purchase.frame; frame <= arrival && good; ++frame)
        if (!player.PresentAt(int(frame)))
            good = Fail(where, kPurchaseWithoutPlayer);
    if (!good)
        return false;
    purchase.product = *TextField(entry, "product");
    result.scenario.purchases.push_back(std::move(purchase));
    return true;
}

// The texts that name these numbers.
static_assert(kMaxScenarioPlayers == 256, "kTooManyPlayers names the bound");
static_assert(kPurchaseArrivalFrames == 3, "kPurchaseWithoutPlayer names the delay");
static_assert(kMaxNetworkIdInScene == 1073741694, "kBadNetworkIdInScene names the bound");

} // namespace

std::string DidYouMean(const std::string& meant)
{
    return " (did you mean \"" + meant + "\"?)";
}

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
        failed.error = Printable(folder.string() + ": " + error.what());
        return failed;
    }
}

} // namespace Quorvale::Tools
