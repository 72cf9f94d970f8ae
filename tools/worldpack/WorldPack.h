// WorldPack: turns a world written as Luau sources into the archive bundle a world server
// is created from. Every asset is compiled; the script classes become the bundle's type
// declarations ("__types.script", one OP_T call each).
//
// The packer compiles through the library's own qv_Lua_Compile; whoever links this
// library links the library too (the shared library for a host, its objects for tests).
#pragma once

#include "schema/Id96.h"
#include "tools/worldpack/PrintableText.h"
#include "tools/worldpack/SceneLayout.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Quorvale::Tools {

// Kinds as the bundle stores them.
enum class AssetKind : uint8_t
{
    World = 1,
    Scene = 2,
    Script = 3,
    Prefab = 5,
    ScriptableObject = 21,
};

struct WorldAsset
{
    Id96 id;
    AssetKind kind = AssetKind::Script;
    // The archive path; the entry's name is its stem (a script class is named by it).
    std::string path;
    std::string source;
    // Where the source came from, which names the asset in the packer's errors; empty
    // (the default, which worlds built in code leave out): the archive path names it.
    std::string file = {};
};

// A script class the types chunk declares: a behaviour class, or with scriptable set
// a class of scriptable objects.
struct ScriptClass
{
    std::string name;
    bool scriptable = false;
};

// A script the world's clients run in one of its scenes, as a behaviour of the scene.
struct ClientScript
{
    // Where the source came from; names the script in errors and in a host's output.
    std::string file;
    // The bundle id of the World or Scene asset whose scene runs it.
    Id96 scene;
    // The behaviour's network id as an offset from the scene's first network id; none:
    // the behaviour is not networked (unless counterpartClass gives the offset).
    std::optional<uint32_t> networkIdInScene;
    std::string source;
    // The class of the server behaviour the script stands for: the packer finds its
    // offset in the scene's layout, and with networkIdInScene given too, the two agree.
    std::optional<std::string> counterpartClass = std::nullopt;
};

// Network ids as the server hands them out: a scene's come from a counter that starts at
// 128, so the world scene's first is 129 and no scene's is lower; players have theirs from
// 0x40000000 on, above every id a scene hands out.
inline constexpr uint32_t kFirstSceneNetworkId = 129;
inline constexpr uint32_t kFirstPlayerNetworkId = 0x40000000;

struct World
{
    std::vector<WorldAsset> assets;
    std::vector<ScriptClass> classes;
    std::vector<ClientScript> clientScripts;
};

// The client scripts that hold each network id of a scene, indexed, so that finding the
// one a script would share its id with costs the same however many scripts a world has.
class ScenePlaces
{
public:
    // The number given with the first script added at that place; null when there is none.
    const size_t* Find(const Id96& scene, uint32_t networkIdInScene) const
    {
        auto found = holders.find(Key{scene, networkIdInScene});
        return found == holders.end() ? nullptr : &found->second;
    }
    // A later script at a place taken keeps the first.
    void Add(const Id96& scene, uint32_t networkIdInScene, size_t number)
    {
        holders.emplace(Key{scene, networkIdInScene}, number);
    }

private:
    struct Key
    {
        Id96 scene;
        uint32_t place;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash
    {
        size_t operator()(const Key& key) const
        {
            uint64_t high = (uint64_t(uint32_t(key.scene.w0)) << 32) | uint32_t(key.scene.w1);
            uint64_t low = (uint64_t(uint32_t(key.scene.w2)) << 32) | key.place;
            return std::hash<uint64_t>()(high * 0x9E3779B97F4A7C15ull ^ low);
        }
    };
    std::unordered_map<Key, size_t, KeyHash> holders;
};

// A client script compiled: what a client host needs to run it.
struct CompiledClientScript
{
    std::string file;
    Id96 scene;
    // The offset given, or the one found for the script's counterpart class.
    std::optional<uint32_t> networkIdInScene;
    std::vector<uint8_t> code;
    // What the scene's chunk makes under the script's network id, which the script meets
    // only when it is a behaviour; none when the script is not networked or the chunk
    // could not be run through without a server.
    std::optional<SceneIdHolder> counterpart = std::nullopt;
};

struct PackResult
{
    std::vector<uint8_t> bytes;
    // The client scripts, compiled beside the bundle (the server never sees them).
    std::vector<CompiledClientScript> clientScripts;
    // Empty on success; else every asset and client script that failed to compile, one
    // line each: where and why, as "scripts/Door.luau:27: Expected 'then' ...", and every
    // client script whose "networkIdInScene" lies past the ids its scene's chunk takes,
    // or whose "counterpart" is not one behaviour of its scene.
    std::string error;
    // What does not stop the pack, one line each: a scene whose chunk did not finish
    // while it was laid out, and which bound it ran past, or that the packer could not
    // lay out, whose client scripts are then checked at run time only; an id a laid-out
    // chunk gives OP_B or OP_AS that the server will not answer, at its line (the first
    // kToldOfAKind of each kind, then their count), and a second result of its that is no
    // array of behaviours; and a behaviour's special method that can never
    // run (SpecialMethods.h), at its line.
    std::string warnings;
};

// After a client script's file and its offset: the offset names no id of its scene, as
// "client/Bell.luau: its \"networkIdInScene\" 7 lies past the 4 network ids Hall.world.luau takes".
inline constexpr const char* kPastTheScene = " lies past the ";
// After a scene's file: its chunk ran past a bound of its layout (SceneLayout.h), then
// ": " and the bound, as "it ran past the layout's 2 seconds".
inline constexpr const char* kLayoutUnfinished = "its chunk did not finish while being laid out";
// After a scene's file: the packer could not lay it out, then why.
inline constexpr const char* kLayoutFailed = "its chunk could not be laid out: ";
// After a client script's file, "its \"counterpart\" Teams" and the scene's file:
inline constexpr const char* kCounterpartMissing = " is no behaviour of ";
// after the number of behaviours of the class in the scene and the scene's file:
inline constexpr const char* kCounterpartRepeated = " behaviours of ";
// and after either, what the script needs then.
inline constexpr const char* kNamePlaceInstead = ": give its place with \"networkIdInScene\" instead";
inline constexpr const char* kNameOnePlace = ": give the place of one with \"networkIdInScene\"";
// After a client script's file and its offset: it is not its counterpart's place, as
// "client/Bell.luau: its \"networkIdInScene\" 1 is not where its \"counterpart\" Door is in Hall.world.luau:
// it is the transform of \"Hall\"".
inline constexpr const char* kCounterpartDisagrees = " is not where its \"counterpart\" ";
// After a client script's file and its counterpart: the scene's chunk could not be laid
// out; then why, one of these:
inline constexpr const char* kCounterpartUnknown = " cannot be found: the chunk of its scene ";
// the chunk's own error follows, as "Arena.scene.luau:1: the arena is not built yet";
inline constexpr const char* kChunkRaises = "raises: ";
// the bound follows, after ": ";
inline constexpr const char* kChunkUnfinished = "did not finish while being laid out";
inline constexpr const char* kChunkDoesNotCompile = "does not compile";
// an error with no words of its own, then kAtLine and the line where it has one;
inline constexpr const char* kChunkRaisesNoText = "raises an error with no text";
inline constexpr const char* kChunkRaisesNoTextMade =
    "raises an error whose text could not be made (its __tostring failed)";
inline constexpr const char* kAtLine = " at line ";
// the packer's reason follows;
inline constexpr const char* kChunkNotLaidOut = "could not be laid out: ";
// the error follows, a library's refusal of what a server gives ("got OP_P.layer"), then
// kServerOnlyAdvice.
inline constexpr const char* kChunkNeedsAServer = "does not run through without a server (";
inline constexpr const char* kServerOnlyAdvice = "), so it needs a \"networkIdInScene\"";
// After a client script's file: another script of its scene has its network id.
inline constexpr const char* kSharedNetworkId = ": shares its network id in its scene with ";

// After a scene's file and the line of the chunk's top-level statement, an id the chunk
// refers to that the server will not answer: "Hall.world.luau:3: OP_B is given the script
// id 0000000000000000000000b9, which no script asset of the world has". An id given in
// another form than the one it is read as is named as given, then as the server reads it:
// "\"0x000000000000000000000b9\" (the server reads 000000000000000000000000)". A client
// script's counterpart that is no behaviour of the scene is refused with the first such
// script id, after ": " and the scene's file, rather than advised a "networkIdInScene".
inline constexpr const char* kUnknownScriptId = "OP_B is given the script id ";
inline constexpr const char* kNoSuchScript = ", which no script asset of the world has";
inline constexpr const char* kUnknownAssetId = "OP_AS is given the asset id ";
inline constexpr const char* kNoSuchAsset = ", which no asset of the world has (OP_AS gives nil for it)";
inline constexpr const char* kServerReads = " (the server reads ";
// After kUnknownAssetId and the id, an asset OP_AS does not give: ", which is a script (...)".
inline constexpr const char* kAssetOpAsGivesNot = ", which is ";
inline constexpr const char* kOpAsGivesOnly = " (OP_AS gives only a prefab or a scriptable object: nil for it)";
// After the scene's file and line, "OP_AS is given \"X\"" and then:
inline constexpr const char* kNoAssetText =
    " as an asset id, which is no text of 24 characters (OP_AS gives nil for it)";
// Each kind of those is told of at most kToldOfAKind times a scene; then one line, after
// the scene's file, ": and N more ", the kind in the plural, kNotToldOneByOne. One more
// than kToldOfAKind are all told: N is never 1.
inline constexpr size_t kToldOfAKind = 10;
inline constexpr const char* kNotToldOneByOne = " (the first 10 are told above)";
// After a scene's file: the chunk's second result is no array of the behaviours it makes,
// as "Hall.world.luau: its chunk returns nil where the array of its behaviours belongs
// (its second result)", or holds what OP_B did not make.
inline constexpr const char* kChunkReturnsNoBehaviours = "its chunk returns ";
inline constexpr const char* kChunkReturnsNoBehavioursEnd =
    " where the array of its behaviours belongs (its second result)";
inline constexpr const char* kChunkReturnsOtherThanBehaviours =
    "its chunk's array of behaviours (its second result) holds what OP_B did not make";

// After kCounterpartMissing and the scene's file, the classes of the scene's behaviours
// nearest the one named, up to three: " (did you mean Spawner or Spawners?)".
inline constexpr const char* kDidYouMean = " (did you mean ";

// An id as a layout records it: 24 lower-case hexadecimal digits.
std::string IdText(const Id96& id);

// The class of a Script asset's behaviours: the stem of its archive path, as the server
// names the entry ("Scripts/Greeter.script" is Greeter).
std::string ScriptClassName(const WorldAsset& script);

// The Luau source of the types chunk for these classes: each name a string literal that
// holds it byte for byte, whatever it holds.
std::string TypesSource(const std::vector<ScriptClass>& classes);

// The archive bundle: the assets in order, then the types chunk when there are classes;
// and the client scripts compiled in manifest order. Every source is compiled, so one
// pack reports every syntax error (the first of each source: the compiler stops there).
// The chunk of each scene a networked client script names is run with recording
// stand-ins (SceneLayout), which tells the script's counterpart; those layouts share
// kPackLayoutTime, and a script that names its counterpart's class in a scene left
// unlaid when it runs out is refused, so that what a pack gives never depends on the
// machine's speed.
// The layouts' time is kept by clock, the system's unless a test drives its own.
PackResult Pack(const World& world, const LayoutClock& clock = LayoutClock::System());

} // namespace Quorvale::Tools
