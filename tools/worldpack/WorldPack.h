// WorldPack: turns a world written as Luau sources into the archive bundle a world server
// is created from. Every asset is compiled; the script classes become the bundle's type
// declarations ("__types.script", one OP_T call each).
//
// The packer compiles through the library's own qv_Lua_Compile; whoever links this
// library links the library too (the shared library for a host, its objects for tests).
#pragma once

#include "schema/Id96.h"

#include <cstdint>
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
};

// A script class the types chunk declares: a behaviour class, or with scriptable set
// a class of scriptable objects.
struct ScriptClass
{
    std::string name;
    bool scriptable = false;
};

struct World
{
    std::vector<WorldAsset> assets;
    std::vector<ScriptClass> classes;
};

struct PackResult
{
    std::vector<uint8_t> bytes;
    // Empty on success; else which asset failed to compile and why.
    std::string error;
};

// The Luau source of the types chunk for these classes.
std::string TypesSource(const std::vector<ScriptClass>& classes);

// The archive bundle: the assets in order, then the types chunk when there are classes.
PackResult Pack(const World& world);

} // namespace Quorvale::Tools
