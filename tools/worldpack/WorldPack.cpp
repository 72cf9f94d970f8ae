// WorldPack: compile every asset, write the archive.
#include "tools/worldpack/WorldPack.h"

#include "server/bundle/PathStem.h"
#include "tools/worldpack/BundleWriter.h"
#include "tools/worldpack/NearNames.h"
#include "tools/worldpack/PrintableText.h"
#include "tools/worldpack/SpecialMethods.h"

#include <quorvale/quorvale.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>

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

// A scene as errors name it: its file, or for a world built in code its archive path.
const std::string& SceneName(const WorldAsset& scene)
{
    return scene.file.empty() ? scene.path : scene.file;
}

// Where a client script meets the server: its network id in its scene, given or found for
// its counterpart class, and what the scene's chunk makes there. Each scene is laid out
// once, and only when a script needs it. An offset past the ids the scene's chunk takes
// would name whatever the server makes later (a prefab it instantiates, a character): a
// mistake the packer reports, as it does a counterpart class the scene has not, or has
// more than once.
class Counterparts
{
public:
    struct Found
    {
        std::optional<uint32_t> networkIdInScene;
        std::optional<SceneIdHolder> holder;
    };

    // codes: the bytecode of each scene that compiled.
    Counterparts(const World& world, const std::map<const WorldAsset*, std::vector<uint8_t>>& codes,
                 const LayoutClock& clock)
        : world(world)
        , codes(codes)
        , time(clock)
    {
        // A behaviour's class is its Script's stem, as the server names the entry.
        for (const WorldAsset& asset : world.assets)
        {
            assetKinds.emplace(IdText(asset.id), asset.kind);
            if (asset.kind == AssetKind::Script)
                scriptClasses.emplace(IdText(asset.id), PathStem(asset.path));
        }
    }

    // Nothing when the script is refused (the reason added to errors).
    std::optional<Found> Find(const ClientScript& script, PackResult& result)
    {
        const WorldAsset* scene = SceneAsset(world, script.scene);
        if (scene == nullptr || (!script.networkIdInScene && !script.counterpartClass))
            return Found{script.networkIdInScene, std::nullopt};
        const SceneLayout& layout = LayoutOf(*scene, result.warnings);
        if (layout.outcome != SceneLayout::Outcome::Known)
        {
            // Checked at run time only, against the players' ids and what the server spawns;
            // but a class is not left unchecked for want of the pack's time.
            bool outOfTime =
                (layout.bound == LayoutBound::Pack || layout.bound == LayoutBound::PackWall) && script.counterpartClass;
            if (script.networkIdInScene && !outOfTime)
                return Found{script.networkIdInScene, std::nullopt};
            return Refuse(result, script,
                          "its \"counterpart\" " + Echoed(*script.counterpartClass) + kCounterpartUnknown +
                              WhyNotLaidOut(layout));
        }
        std::optional<uint32_t> place = script.networkIdInScene;
        if (script.counterpartClass && !place)
        {
            place = PlaceOfClass(script, *scene, layout, result);
            if (!place)
                return std::nullopt;
        }
        const std::vector<SceneIdHolder>& ids = layout.ids;
        if (*place >= ids.size())
            return Refuse(result, script,
                          "its \"networkIdInScene\" " + std::to_string(*place) + kPastTheScene +
                              std::to_string(ids.size()) + " network ids " + SceneName(*scene) + " takes");
        const SceneIdHolder& holder = ids[*place];
        if (script.counterpartClass && script.networkIdInScene && !IsOfClass(holder, *script.counterpartClass))
        {
            std::string what = holder.Describe();
            if (std::string type = ClassOf(holder); holder.kind == SceneIdHolder::Kind::Behaviour && !type.empty())
                what += " of the class " + Echoed(type);
            return Refuse(result, script,
                          "its \"networkIdInScene\" " + std::to_string(*place) + kCounterpartDisagrees +
                              Echoed(*script.counterpartClass) + " is in " + SceneName(*scene) + ": it is " + what);
        }
        return Found{place, holder};
    }

private:
    const SceneLayout& LayoutOf(const WorldAsset& scene, std::string& warnings)
    {
        auto known = layouts.find(&scene);
        if (known != layouts.end())
            return known->second;
        auto code = codes.find(&scene);
        SceneLayout layout =
            FindSceneLayout(SceneName(scene), code == codes.end() ? std::vector<uint8_t>() : code->second, time);
        if (layout.outcome == SceneLayout::Outcome::Unfinished)
            AddError(warnings, SceneName(scene), std::string(kLayoutUnfinished) + ": " + DescribeBound(layout.bound));
        if (layout.outcome == SceneLayout::Outcome::Failed)
            AddError(warnings, SceneName(scene), kLayoutFailed + layout.error);
        if (layout.outcome == SceneLayout::Outcome::Known)
            WarnOfWhatTheChunkMisses(scene, layout, warnings);
        return layouts.emplace(&scene, std::move(layout)).first->second;
    }

    // What a reference of the chunk misses on the server, each a kind of warning.
    enum class Miss : uint8_t
    {
        None,
        // OP_B's id names no script.
        Script,
        // OP_AS's id names no asset.
        Asset,
        // OP_AS's id names an asset it does not give.
        AssetKind,
        // OP_AS is given what is no text of 24 characters: it looks nothing up.
        AssetText,
    };
    static constexpr size_t kMisses = 5;

    Miss MissOf(const SceneLayout::Reference& reference) const
    {
        if (reference.kind == SceneLayout::Reference::Kind::Script)
            return scriptClasses.count(reference.id) != 0 ? Miss::None : Miss::Script;
        if (reference.id.empty())
            return Miss::AssetText;
        auto found = assetKinds.find(reference.id);
        if (found == assetKinds.end())
            return Miss::Asset;
        return found->second == AssetKind::Prefab || found->second == AssetKind::ScriptableObject ? Miss::None
                                                                                                  : Miss::AssetKind;
    }

    // Each id the chunk refers to that the server will not answer, at its line, the first
    // kToldOfAKind of each kind and then how many more (all of them where only one more
    // would be left: its line takes no more room than the count's); and a second result
    // that is no array of behaviours: what the server's run of the chunk trips on.
    void WarnOfWhatTheChunkMisses(const WorldAsset& scene, const SceneLayout& layout, std::string& warnings) const
    {
        size_t counts[kMisses] = {};
        for (const SceneLayout::Reference& reference : layout.references)
            ++counts[size_t(MissOf(reference))];
        auto toldOf = [&](size_t miss) { return counts[miss] == kToldOfAKind + 1 ? counts[miss] : kToldOfAKind; };
        size_t told[kMisses] = {};
        for (const SceneLayout::Reference& reference : layout.references)
            if (Miss miss = MissOf(reference); miss != Miss::None && ++told[size_t(miss)] <= toldOf(size_t(miss)))
                AddError(warnings, SceneName(scene), Unanswered(reference, miss));
        // The kinds in the plural, for the count of those not told.
        static const char* const kPlural[kMisses] = {
            "",
            "script ids OP_B is given that no script asset of the world has",
            "asset ids OP_AS is given that no asset of the world has",
            "asset ids OP_AS is given of assets it does not give",
            "values OP_AS is given that are no text of 24 characters",
        };
        for (size_t miss = 1; miss < kMisses; ++miss)
            if (counts[miss] > toldOf(miss))
                AddError(warnings, SceneName(scene),
                         "and " + std::to_string(counts[miss] - kToldOfAKind) + " more " + kPlural[miss] +
                             kNotToldOneByOne);
        if (layout.returned == "*")
            AddError(warnings, SceneName(scene), kChunkReturnsOtherThanBehaviours);
        else if (!layout.returned.empty())
            AddError(warnings, SceneName(scene),
                     kChunkReturnsNoBehaviours + layout.returned + kChunkReturnsNoBehavioursEnd);
    }

    bool IsUnknownScript(const SceneLayout::Reference& reference) const
    {
        return reference.kind == SceneLayout::Reference::Kind::Script && MissOf(reference) == Miss::Script;
    }

    // An id as the chunk gave it, and as the server reads it where that differs.
    static std::string Shown(const SceneLayout::Reference& reference)
    {
        if (reference.given.empty())
            return reference.id;
        return "\"" + reference.given + "\"" + kServerReads + reference.id + ")";
    }

    // What a kind of asset is, as "which is a script" says it.
    static const char* KindOf(AssetKind kind)
    {
        switch (kind)
        {
        case AssetKind::World:
            return "the world";
        case AssetKind::Scene:
            return "a scene";
        case AssetKind::Script:
            return "a script";
        case AssetKind::Prefab:
            return "a prefab";
        case AssetKind::ScriptableObject:
            return "a scriptable object";
        }
        return "an asset";
    }

    // ":3: OP_B is given the script id ..., which no script asset of the world has".
    std::string Unanswered(const SceneLayout::Reference& reference, Miss miss) const
    {
        std::string at = reference.line > 0 ? ":" + std::to_string(reference.line) + ": " : std::string();
        switch (miss)
        {
        case Miss::Script:
            return at + kUnknownScriptId + Shown(reference) + kNoSuchScript;
        case Miss::Asset:
            return at + kUnknownAssetId + Shown(reference) + kNoSuchAsset;
        case Miss::AssetKind:
            return at + kUnknownAssetId + Shown(reference) + kAssetOpAsGivesNot +
                   KindOf(assetKinds.at(reference.id)) + kOpAsGivesOnly;
        case Miss::AssetText:
            return at + "OP_AS is given \"" + reference.given + "\"" + kNoAssetText;
        case Miss::None:
            break;
        }
        return at;
    }

    // The chunk's own failure: a server is advised only where the chunk met a stand-in
    // a library refused, which a server would have answered.
    static std::string WhyNotLaidOut(const SceneLayout& layout)
    {
        if (layout.outcome == SceneLayout::Outcome::Unfinished)
            return std::string(kChunkUnfinished) + ": " + DescribeBound(layout.bound);
        if (layout.outcome == SceneLayout::Outcome::Failed)
            return kChunkNotLaidOut + layout.error;
        switch (layout.failure)
        {
        case SceneLayout::Failure::DoesNotCompile:
            return kChunkDoesNotCompile;
        case SceneLayout::Failure::NoText:
        case SceneLayout::Failure::TextNotMade:
            return (layout.failure == SceneLayout::Failure::NoText ? kChunkRaisesNoText : kChunkRaisesNoTextMade) +
                   (layout.line > 0 ? kAtLine + std::to_string(layout.line) : std::string());
        case SceneLayout::Failure::Raises:
            break;
        }
        if (layout.needsServer)
            return kChunkNeedsAServer + layout.error + kServerOnlyAdvice;
        return kChunkRaises + layout.error;
    }

    // The classes of the scene's behaviours, each once, in the order of their places.
    std::vector<std::string> ClassesOf(const SceneLayout& layout) const
    {
        std::vector<std::string> classes;
        for (const SceneIdHolder& holder : layout.ids)
            if (std::string type = ClassOf(holder); holder.kind == SceneIdHolder::Kind::Behaviour && !type.empty() &&
                                                    std::find(classes.begin(), classes.end(), type) == classes.end())
                classes.push_back(type);
        return classes;
    }

    // " (did you mean A, B or C?)", or nothing when no class of the scene is near.
    static std::string NearClasses(const std::string& written, const std::vector<std::string>& classes)
    {
        std::vector<std::string> near = NearNames(written, classes);
        if (near.empty())
            return "";
        std::string list;
        for (size_t i = 0; i < near.size(); ++i)
            list += (i == 0 ? "" : i + 1 == near.size() ? " or " : ", ") + Echoed(near[i]);
        return kDidYouMean + list + "?)";
    }

    std::string ClassOf(const SceneIdHolder& holder) const
    {
        auto found = scriptClasses.find(holder.script);
        return found == scriptClasses.end() ? std::string() : found->second;
    }

    bool IsOfClass(const SceneIdHolder& holder, const std::string& name) const
    {
        return holder.kind == SceneIdHolder::Kind::Behaviour && !holder.script.empty() && ClassOf(holder) == name;
    }

    // The one place of a behaviour of the script's counterpart class.
    std::optional<uint32_t> PlaceOfClass(const ClientScript& script, const WorldAsset& scene, const SceneLayout& layout,
                                         PackResult& result) const
    {
        std::vector<uint32_t> places;
        for (size_t place = 0; place < layout.ids.size(); ++place)
            if (IsOfClass(layout.ids[place], *script.counterpartClass))
                places.push_back(uint32_t(place));
        if (places.size() == 1)
            return places.front();
        std::string named = "its \"counterpart\" " + Echoed(*script.counterpartClass);
        // A behaviour of a script the world has not may be the one meant: the chunk is
        // what to mend, and a place would not help.
        auto unknown = std::find_if(layout.references.begin(), layout.references.end(),
                                    [&](const auto& reference) { return IsUnknownScript(reference); });
        if (places.empty() && unknown != layout.references.end())
            Refuse(result, script,
                   named + kCounterpartMissing + SceneName(scene) + ": " + SceneName(scene) +
                       Unanswered(*unknown, Miss::Script));
        else if (places.empty())
            Refuse(result, script,
                   named + kCounterpartMissing + SceneName(scene) +
                       NearClasses(*script.counterpartClass, ClassesOf(layout)) + kNamePlaceInstead);
        else
            Refuse(result, script,
                   named + " is " + std::to_string(places.size()) + kCounterpartRepeated + SceneName(scene) + kNameOnePlace);
        return std::nullopt;
    }

    static std::nullopt_t Refuse(PackResult& result, const ClientScript& script, const std::string& reason)
    {
        AddError(result.error, script.file, reason);
        return std::nullopt;
    }

    const World& world;
    const std::map<const WorldAsset*, std::vector<uint8_t>>& codes;
    // What is left of this pack's time for layouts.
    PackLayoutTime time;
    std::map<std::string, std::string> scriptClasses;
    std::map<std::string, AssetKind> assetKinds;
    std::map<const WorldAsset*, SceneLayout> layouts;
};

// A warning for each special method of a behaviour script that can never run, at its line.
void WarnOfMisnamedSpecialMethods(const std::string& file, const std::string& source, ScriptSide side,
                                  std::string& warnings)
{
    for (const SpecialMethodWarning& warning : FindMisnamedSpecialMethods(source, side))
        AddError(warnings, file, ":" + std::to_string(warning.line) + ": " + warning.text);
}

// Two client scripts of one scene under one network id: either would stand for the other.
// The folder reader refuses two equal offsets at their place; this catches an offset that
// was found for a counterpart, and any in a world built in code. Each script at a place
// taken is named with the first there.
void CheckSharedNetworkIds(const std::vector<CompiledClientScript>& scripts, std::string& errors)
{
    ScenePlaces places;
    for (size_t i = 0; i < scripts.size(); ++i)
    {
        if (!scripts[i].networkIdInScene)
            continue;
        if (const size_t* first = places.Find(scripts[i].scene, *scripts[i].networkIdInScene))
            AddError(errors, scripts[i].file, kSharedNetworkId + scripts[*first].file);
        else
            places.Add(scripts[i].scene, *scripts[i].networkIdInScene, i);
    }
}

} // namespace

std::string IdText(const Id96& id)
{
    char text[25];
    std::snprintf(text, sizeof(text), "%08x%08x%08x", uint32_t(id.w0), uint32_t(id.w1), uint32_t(id.w2));
    return text;
}

std::string ScriptClassName(const WorldAsset& script)
{
    return PathStem(script.path);
}

std::string TypesSource(const std::vector<ScriptClass>& classes)
{
    std::string source;
    for (const ScriptClass& type : classes)
        source += "OP_T(" + Quoted(type.name) + ", " + (type.scriptable ? "1" : "0") + ")\n";
    return source;
}

PackResult Pack(const World& world, const LayoutClock& clock)
{
    PackResult result;
    BundleWriter writer;
    std::vector<uint8_t> code;
    std::string error;
    // A Script of any other class is a behaviour's.
    std::set<std::string> scriptableClasses;
    std::map<const WorldAsset*, std::vector<uint8_t>> sceneCodes;
    for (const ScriptClass& type : world.classes)
        if (type.scriptable)
            scriptableClasses.insert(type.name);
    for (const WorldAsset& asset : world.assets)
    {
        const std::string& name = asset.file.empty() ? asset.path : asset.file;
        if (!Compile(asset.source, code, error))
        {
            AddError(result.error, name, error);
            continue;
        }
        writer.AddEntry(asset.id, static_cast<uint8_t>(asset.kind), asset.path, code);
        // A scene's chunk is laid out from the bytes compiled here, not compiled again.
        if (asset.kind == AssetKind::World || asset.kind == AssetKind::Scene)
            sceneCodes.emplace(&asset, code);
        if (asset.kind == AssetKind::Script && scriptableClasses.count(PathStem(asset.path)) == 0)
            WarnOfMisnamedSpecialMethods(name, asset.source, ScriptSide::Server, result.warnings);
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
    Counterparts counterparts(world, sceneCodes, clock);
    for (const ClientScript& script : world.clientScripts)
    {
        if (!Compile(script.source, code, error))
        {
            AddError(result.error, script.file, error);
            continue;
        }
        WarnOfMisnamedSpecialMethods(script.file, script.source, ScriptSide::Client, result.warnings);
        if (std::optional<Counterparts::Found> found = counterparts.Find(script, result))
            result.clientScripts.push_back({script.file, script.scene, found->networkIdInScene, code, found->holder});
    }
    CheckSharedNetworkIds(result.clientScripts, result.error);
    if (!result.error.empty())
    {
        result.clientScripts.clear();
        return result;
    }
    result.bytes = writer.Finish();
    return result;
}

} // namespace Quorvale::Tools
