// WorldPack: turns a world written as Luau sources into the archive bundle a world server
// is created from. Every asset is compiled; the script classes become the bundle's type
// declarations ("__types.script", one OP_T call each).
//
// The packer compiles through the library's own qv_Lua_Compile; whoever links this
// library links the library too (the shared library for a host, its objects for tests).
#pragma once

#include "schema/Id96.h"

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
    // the behaviour is not networked.
    std::optional<uint32_t> networkIdInScene;
    std::string source;
};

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
    std::optional<uint32_t> networkIdInScene;
    std::vector<uint8_t> code;
};

struct PackResult
{
    std::vector<uint8_t> bytes;
    // The client scripts, compiled beside the bundle (the server never sees them).
    std::vector<CompiledClientScript> clientScripts;
    // Empty on success; else every asset and client script that failed to compile, one
    // line each: where and why, as "scripts/Door.luau:27: Expected 'then' ...".
    std::string error;
};

// The Luau source of the types chunk for these classes.
std::string TypesSource(const std::vector<ScriptClass>& classes);

// The archive bundle: the assets in order, then the types chunk when there are classes;
// and the client scripts compiled in manifest order. Every source is compiled, so one
// pack reports every syntax error (the first of each source: the compiler stops there).
PackResult Pack(const World& world);

} // namespace Quorvale::Tools
