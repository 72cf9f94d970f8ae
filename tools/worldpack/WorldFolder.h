// WorldFolder: reads a world kept as a folder of Luau sources into the World the packer
// takes. The folder holds a manifest, world.json, and the sources it names:
//
//   {
//     "assets": [
//       { "file": "Plaza.world.luau", "kind": "World", "id": "0000000000000000000000a1",
//         "path": "Worlds/Plaza.world" },
//       { "file": "scripts/Mover.luau", "kind": "Script", "id": "0000000000000000000000b1",
//         "path": "Scripts/Mover.script" }
//     ],
//     "classes": [ { "name": "Mover" }, { "name": "MoverSettings", "scriptable": true } ],
//     "clientScripts": [
//       { "file": "client/Fountain.luau", "scene": "Plaza.world.luau", "networkIdInScene": 4 }
//     ]
//   }
//
// - "file": the asset's Luau source, relative to the folder. It must stay inside the
//   folder: an absolute path, a ".." step or a link that leads out is refused, so the
//   manifest never decides which other file of the machine is read.
// - "kind": "World", "Scene", "Script", "Prefab" or "ScriptableObject".
// - "id": the asset's bundle id, 24 hexadecimal digits (not all zero, each id once): what
//   chunks name scripts and assets by.
// - "path": the archive path; its stem names the entry (a Script's stem is its class).
// - "classes" (may be left out): the script classes the types chunk declares, in order;
//   "scriptable" (default false) makes a class of scriptable objects.
// - "clientScripts" (may be left out): the scripts every client of the world runs, each
//   as a behaviour of the scene it names, made when the client receives that scene's
//   state. "file" as for assets; "scene": the "file" of the World or Scene asset. The
//   packer compiles them beside the bundle: the server never sees them.
//   "networkIdInScene" (may be left out: the behaviour is not networked) gives the
//   behaviour the network id that many places after the scene's first one. Scene chunks
//   hand out their ids in order, so the offset of a server behaviour of the scene makes
//   the client's behaviour its counterpart: the events, remote functions and values both
//   make under the same names share their network ids, and so meet over the network.
// Assets keep the manifest's order; the server loads the first World asset as its world.
#pragma once

#include "tools/worldpack/WorldPack.h"

#include <filesystem>
#include <string>

namespace Quorvale::Tools {

struct WorldFolder
{
    World world;
    // Empty on success; else what is wrong, starting with the file or manifest entry.
    std::string error;
};

// Never throws: every failure comes back as the error text.
WorldFolder LoadWorldFolder(const std::filesystem::path& folder);

inline constexpr const char* kWorldManifest = "world.json";

// The reasons a folder is refused, after the place they concern.
inline constexpr const char* kCannotRead = "cannot be read";
inline constexpr const char* kNotJson = "is not valid JSON: ";
inline constexpr const char* kNoAssetList = "needs an \"assets\" array";
inline constexpr const char* kNotAnObject = "must be a JSON object";
inline constexpr const char* kMissingText = "needs the text field ";
inline constexpr const char* kUnknownKind = "has an unknown kind: ";
inline constexpr const char* kBadId = "needs an id of 24 hexadecimal digits, not all zero";
inline constexpr const char* kRepeatedId = "repeats the id of an earlier asset";
inline constexpr const char* kBadArchivePath = "needs an archive path of 1 to 65535 bytes without a zero byte";
inline constexpr const char* kFileOutside = "names a file outside the world folder";
inline constexpr const char* kZeroByteInSource = "holds a zero byte, which would end the source early";
inline constexpr const char* kBadClassList = "must be an array of classes";
inline constexpr const char* kBadClassName = "needs a class name that is not empty and has no zero byte";
inline constexpr const char* kBadScriptableFlag = "has a \"scriptable\" that is not true or false";
inline constexpr const char* kBadClientScriptList = "must be an array of client scripts";
inline constexpr const char* kUnknownScene = "names no World or Scene asset of the manifest: ";
inline constexpr const char* kBadNetworkIdInScene =
    "has a \"networkIdInScene\" that is not a whole number from 0 to 1073741823";

} // namespace Quorvale::Tools
