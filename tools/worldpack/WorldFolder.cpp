// WorldFolder: the manifest read entry by entry, each source read from inside the folder.
#include "tools/worldpack/WorldFolder.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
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

    bool ReadManifest(Json& manifest);
    bool ReadList(const Json& manifest, const char* name, const char* notAList,
                  bool (Reader::*read)(const Json&, const std::string&));
    bool ReadAsset(const Json& entry, const std::string& where);
    bool ReadClass(const Json& entry, const std::string& where);
    bool ReadClientScript(const Json& entry, const std::string& where);
    // The source of a file named by entry where: inside the folder, readable, no zero byte.
    bool ReadSource(const std::string& file, const std::string& where, std::string& source);

    fs::path folder;
    WorldFolder result;
    // The file of each World and Scene asset, which client scripts name their scene by.
    std::vector<std::pair<std::string, Id96>> sceneFiles;
};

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
    if (ReadList(manifest, "assets", kNoAssetList, &Reader::ReadAsset) &&
        ReadList(manifest, "classes", kBadClassList, &Reader::ReadClass))
        ReadList(manifest, "clientScripts", kBadClientScriptList, &Reader::ReadClientScript);
    return result;
}

// A list that is left out is empty.
bool Reader::ReadList(const Json& manifest, const char* name, const char* notAList,
                      bool (Reader::*read)(const Json&, const std::string&))
{
    auto list = manifest.find(name);
    if (list == manifest.end())
        return true;
    std::string where = std::string(kWorldManifest) + ": " + name;
    if (!list->is_array())
        return Fail(where, notAList);
    for (size_t i = 0; i < list->size(); ++i)
        if (!(this->*read)((*list)[i], where + "[" + std::to_string(i) + "]"))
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
    if (!entry.is_object())
        return Fail(where, kNotAnObject);
    for (const char* field : {"file", "kind", "id", "path"})
        if (TextField(entry, field) == nullptr)
            return Fail(where, std::string(kMissingText) + "\"" + field + "\"");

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

    if (asset.kind == AssetKind::World || asset.kind == AssetKind::Scene)
        sceneFiles.emplace_back(file, asset.id);
    result.world.assets.push_back(std::move(asset));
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
    if (!entry.is_object())
        return Fail(where, kNotAnObject);
    for (const char* field : {"file", "scene"})
        if (TextField(entry, field) == nullptr)
            return Fail(where, std::string(kMissingText) + "\"" + field + "\"");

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
    }
    if (!ReadSource(script.file, where, script.source))
        return false;
    result.world.clientScripts.push_back(std::move(script));
    return true;
}

bool Reader::ReadClass(const Json& entry, const std::string& where)
{
    if (!entry.is_object())
        return Fail(where, kNotAnObject);
    const std::string* name = TextField(entry, "name");
    if (name == nullptr)
        return Fail(where, std::string(kMissingText) + "\"name\"");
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
