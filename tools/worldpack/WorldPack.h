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

#include <cstdint>
#include <optional>
#include <string>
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
    // while it was laid out, whose client scripts are then checked at run time only.
    std::string warnings;
};

// After a client script's file and its offset: the offset names no id of its scene, as
// "client/Bell.luau: its \"networkIdInScene\" 7 lies past the 4 network ids Hall.world.luau takes".
inline constexpr const char* kPastTheScene = " lies past the ";
// After a scene's file: its chunk ran past the layout's budget (SceneLayout.h).
inline constexpr const char* kLayoutUnfinished = "its chunk did not finish while being laid out";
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
// After a client script's file and its counterpart: the scene's chunk could not be laid out.
inline constexpr const char* kCounterpartUnknown =
    " cannot be found: the chunk of its scene does not run through without a server, so it needs a \"networkIdInScene\"";
// After a client script's file: another script of its scene has its network id.
inline constexpr const char* kSharedNetworkId = ": shares its network id in its scene with ";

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
// stand-ins (SceneLayout), which tells the script's counterpart.
PackResult Pack(const World& world);

} // namespace Quorvale::Tools
