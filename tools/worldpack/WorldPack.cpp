// WorldPack: compile every asset, write the archive.
#include "tools/worldpack/WorldPack.h"

#include "tools/worldpack/BundleWriter.h"
#include "tools/worldpack/PrintableText.h"

#include <quorvale/quorvale.h>

#include <cstdio>
#include <map>

namespace Quorvale::Tools {
namespace {

// The types chunk's path; the server finds it by this ending.
constexpr const char* kTypesPath = "Scripts/__types.script";

// Luau's compiler reports a failure as bytecode that starts with a zero byte followed by
// the message.
bool Compile(const std::string& source, std::vector<uint8_t>& out, std::string& error)
{
    QvByteCode* code = qv_Lua_Compile(source.c_str());
    if (code == nullptr)
    {
        error = "the compiler returned nothing";
        return false;
    }
    const auto* data = static_cast<const uint8_t*>(code->data);
    std::vector<uint8_t> bytes(data, data + code->size);
    qv_Lua_FreeByteCode(code);
    if (bytes.empty() || bytes[0] == 0)
    {
        error = bytes.empty() ? std::string("empty bytecode") : std::string(bytes.begin() + 1, bytes.end());
        return false;
    }
    out = std::move(bytes);
    return true;
}

// One line of the pack's errors, whatever the file name holds. The compiler's message
// starts with the line, as ":27: Expected 'then' ...", for the name of the source to
// precede.
void AddError(std::string& errors, const std::string& where, const std::string& error)
{
    if (!errors.empty())
        errors += '\n';
    errors += Printable(where + (error.rfind(':', 0) == 0 ? "" : ": ") + error);
}

// A class name as a Luau string literal: a control byte as a decimal escape of three
// digits, so that the digits after it cannot be read into it.
std::string Quoted(const std::string& text)
{
    std::string quoted = "\"";
    for (char c : text)
    {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
        {
            char escape[5];
            std::snprintf(escape, sizeof(escape), "\\%03u", unsigned(byte));
            quoted += escape;
            continue;
        }
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// The scene asset of an id, which a client script names; null when it names none.
const WorldAsset* SceneAsset(const World& world, const Id96& id)
{
    for (const WorldAsset& asset : world.assets)
        if (asset.id == id && (asset.kind == AssetKind::World || asset.kind == AssetKind::Scene))
            return &asset;
    return nullptr;
}

// What lies under a client script's network id, found once for each scene. An offset past
// the ids the scene's chunk takes would name whatever the server makes later (a prefab it
// instantiates, a character): a mistake the packer reports.
class Counterparts
{
public:
    explicit Counterparts(const World& world)
        : world(world)
    {
    }

    std::optional<SceneIdHolder> Find(const ClientScript& script, std::string& errors)
    {
        const WorldAsset* scene = SceneAsset(world, script.scene);
        if (!script.networkIdInScene || scene == nullptr)
            return std::nullopt;
        auto known = layouts.find(scene);
        if (known == layouts.end())
            known = layouts.emplace(scene, FindSceneLayout(scene->source)).first;
        if (!known->second)
            return std::nullopt;
        const std::vector<SceneIdHolder>& ids = known->second->ids;
        if (*script.networkIdInScene < ids.size())
            return ids[*script.networkIdInScene];
        AddError(errors, script.file,
                 "its \"networkIdInScene\" " + std::to_string(*script.networkIdInScene) + kPastTheScene +
                     std::to_string(ids.size()) + " network ids " + (scene->file.empty() ? scene->path : scene->file) +
                     " takes");
        return std::nullopt;
    }

private:
    const World& world;
    std::map<const WorldAsset*, std::optional<SceneLayout>> layouts;
};

} // namespace

std::string TypesSource(const std::vector<ScriptClass>& classes)
{
    std::string source;
    for (const ScriptClass& type : classes)
        source += "OP_T(" + Quoted(type.name) + ", " + (type.scriptable ? "1" : "0") + ")\n";
    return source;
}

PackResult Pack(const World& world)
{
    PackResult result;
    BundleWriter writer;
    std::vector<uint8_t> code;
    std::string error;
    for (const WorldAsset& asset : world.assets)
    {
        if (Compile(asset.source, code, error))
            writer.AddEntry(asset.id, static_cast<uint8_t>(asset.kind), asset.path, code);
        else
            AddError(result.error, asset.file.empty() ? asset.path : asset.file, error);
    }
    if (!world.classes.empty())
    {
        if (Compile(TypesSource(world.classes), code, error))
            // The types chunk needs an id like any entry; the last word's top value keeps
            // it out of the way of the world's own ids.
            writer.AddEntry(Id96::FromWords(0, 0, 0x7FFFFFFF), static_cast<uint8_t>(AssetKind::Script), kTypesPath,
                            code);
        else
            AddError(result.error, kTypesPath, error);
    }
    Counterparts counterparts(world);
    for (const ClientScript& script : world.clientScripts)
    {
        if (Compile(script.source, code, error))
            result.clientScripts.push_back({script.file, script.scene, script.networkIdInScene, code,
                                            counterparts.Find(script, result.error)});
        else
            AddError(result.error, script.file, error);
    }
    if (!result.error.empty())
    {
        result.clientScripts.clear();
        return result;
    }
    result.bytes = writer.Finish();
    return result;
}

} // namespace Quorvale::Tools
