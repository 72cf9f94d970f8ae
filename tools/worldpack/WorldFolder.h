// WorldFolder: reads a world kept as a folder of Luau sources into the World the packer
// takes, and the scenario a host runs it with. The folder holds a manifest, world.json,
// and the sources it names:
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
//     ],
//     "scenario": {
//       "frames": 600,
//       "players": [
//         { "name": "Ada", "outfit": ["straw-hat", "boots"],
//           "pet": { "skeleton": "dog", "id": "rex", "name": "Rex" } },
//         { "name": "Bo", "joins": 30, "leaves": 200, "rejoins": 400 }
//       ],
//       "chat": [ { "frame": 60, "player": 1, "channel": "Lobby", "text": "hello" } ],
//       "whispers": [ { "frame": 90, "player": 2, "to": 1, "text": "psst" } ],
//       "purchases": [ { "frame": 120, "player": 1, "product": "wave_skip" } ]
//     }
//   }
//
// Every key not named below is a mistake, wherever it stands (the top level, an asset, a
// class, a client script, the scenario, a player, a pet, a chat line, a whisper, a
// purchase), named with the nearest known key when one is close:
//   world.json: scenario: unknown key "purchase" (did you mean "purchases"?)
// A whole number may be written with a zero fraction or an exponent (900.0, 9e2); one
// with a fraction is refused. Every mistake of the manifest and the scenario is reported,
// one a line, each after its place ("world.json: assets[3]", "world.json:
// scenario.chat[0]"), and the packer reports the sources' in the same run.
//
// - "file": the asset's Luau source, relative to the folder. It must stay inside the
//   folder: an absolute path, a ".." step or a link that leads out is refused, so the
//   manifest never decides which other file of the machine is read. It must be a regular
//   file: a pipe or a device would hold the reader. world.json follows the same rules.
// The JSON itself is read strictly, each mistake at its line and place: a key an object
// already has, a zero byte in a key or a text, a number out of range. A name a mistake
// echoes is cut (Echoed, PrintableText.h).
// - "kind": "World", "Scene", "Script", "Prefab" or "ScriptableObject". A world has at
//   least one World asset; the server loads the first as its world.
// - "id": the asset's bundle id, 24 hexadecimal digits (not all zero, each id once): what
//   chunks name scripts and assets by.
// - "path": the archive path; its stem names the entry (a Script's stem is its class,
//   which "classes" must declare).
// - "classes" (may be left out): the script classes the types chunk declares, in order;
//   "scriptable" (default false) makes a class of scriptable objects. A name is a Script's
//   stem: one with a control character (a newline, a tab) or a '/', '\\' or ':' is
//   refused; quotes and any other character are declared as written.
// - "clientScripts" (may be left out): the scripts every client of the world runs, each
//   as a behaviour of the scene it names, made when the client receives that scene's
//   state. "file" as for assets; "scene": the "file" of the World or Scene asset. The
//   packer compiles them beside the bundle: the server never sees them.
//   "networkIdInScene" (may be left out: the behaviour is not networked) gives the
//   behaviour the network id that many places after the scene's first one, a whole number
//   from 0 to 1073741694 (a scene's first id is 129 at the earliest, and the players' ids
//   start at 1073741824). Scene chunks hand out their ids in order, so the offset of a
//   server behaviour of the scene makes the client's behaviour its counterpart: the
//   events, remote functions and values both make under the same names share their
//   network ids, and so meet over the network. Two client scripts of one scene never
//   share an offset. The offset must name a behaviour the scene's chunk makes: the packer
//   runs the chunk with stand-ins of the chunk functions that record what each id is
//   given to (SceneLayout.h) and refuses an offset past the ids it takes (it would fall on
//   an object the server makes later, a prefab it instantiates, a character); the host
//   reports an offset on anything but a behaviour (the scene's game object, a transform,
//   a character, an id given to nothing) or on a player's id as an error of the run, and
//   does not run that script. A chunk the stand-ins cannot run through (it needs what
//   only a server gives), or that runs past the layout's budget, is not known; its
//   scripts are checked against the players' ids and the objects the server spawns only.
//   "counterpart" (may be left out) names the class of the server behaviour instead: the
//   packer finds its one behaviour of that class in the layout and takes its place; with
//   "networkIdInScene" given too, that place must be a behaviour of the class.
// - "scenario" (may be left out, as may each of its keys): the run the stand-in host
//   plays; the packer ignores it. Frames last 1/30 s and are numbered from 1.
//   - "frames": how many frames the run lasts, a whole number from 1 to 2147483647
//     (default 300; the host's --frames overrides it, and the run's summary counts the
//     events it leaves out). Every frame named below lies from 1 to it, but for
//     "joins", which may be 0.
//   - "players": the players, in order, at most 256 (default: two players, "Player 1"
//     and "Player 2", who join before the first frame and stay). Each is a client with a
//     VM of its own and every client hears of every other, so a run's time grows about
//     fourfold with each doubling: the sample world's 300 frames take about 2 s and
//     360 MB with 256 players. Player n (its place in the list, from 1) joins as player
//     id n with user id "user-n", and keeps both when it joins again. Each is an object:
//     "name" (text, default "Player n"); "outfit" (an array of the texts of its clothing
//     ids, in the order worn; default none); "pet" (an object of the texts "skeleton",
//     "id" and "name"; default none); "joins" (the frame it joins at, from 0, before the
//     first frame, which is the default); "leaves" (the frame it leaves at, after
//     "joins"; default: it stays); "rejoins" (the frame it joins again at, after
//     "leaves", which it needs; default: it stays away). A player joins and leaves at the
//     start of its frame; its client goes with it and a new one comes when it joins again.
//   - "chat": lines typed, each an object: "frame"; "player", the number of a player in
//     the world at that frame; "channel", the name of a chat channel the server tells
//     that player's client of; "text".
//   - "whispers": whispers, each an object: "frame"; "player" as for "chat"; "to", the
//     number of another player, whom the server tells the player's client of; "text".
//   - "purchases": purchases the back end reports (to the world's
//     Payments.PurchaseHandler), each an object: "frame"; "player", the number of the
//     player whose user bought, in the world from that frame until the report reaches
//     the world 3 frames later (or the run ends): the server can deliver a purchase only
//     to a player in the world, and logs "Player not found for purchase" as an error for
//     any other; "product", the product's id.
//   In a frame, each player in order types its chat lines, then its whispers, as the
//   lists give them; then the back end reports the frame's purchases. A client learns of
//   the channels and the players a frame or two after it joins, and of a player who
//   joins a frame or two after it does: a line its client cannot type yet waits, with
//   the player's later lines behind it, until it can, at most 10 frames. One that still
//   cannot be typed then (no channel of that name, a channel that takes no text or has
//   not the player, no such player known) is an error of the run; one whose player
//   leaves, or whose run ends, while it waits is not played.
#pragma once

#include "tools/worldpack/Scenario.h"
#include "tools/worldpack/WorldPack.h"

#include <filesystem>
#include <string>

namespace Quorvale::Tools {

struct WorldFolder
{
    World world;
    // The manifest's scenario, its defaults filled in.
    Scenario scenario = DefaultScenario();
    // Empty on success; else every mistake found, one a line, each starting with the file
    // or manifest entry. What was read without a mistake is kept, so that the packer can
    // report the sources' errors in the same run.
    std::string error;
};

// Never throws: every failure comes back as the error text.
WorldFolder LoadWorldFolder(const std::filesystem::path& folder);

inline constexpr const char* kWorldManifest = "world.json";

// The reasons a folder is refused, after the place they concern.
inline constexpr const char* kCannotRead = "cannot be read";
// The manifest and every source are regular files: a pipe or a device would hold the
// reader, a folder holds no source.
inline constexpr const char* kIsAFolder = "is a folder";
inline constexpr const char* kNotARegularFile = "is not a regular file (a pipe, a device or a socket)";
inline constexpr const char* kLinkLoop = "leads through a loop of links";
inline constexpr const char* kFolderUnreadable = "lies in a folder that cannot be read";
inline constexpr const char* kNotJson = "is not valid JSON: ";
// What the manifest's JSON holds that is refused as it is read, after "world.json:LINE:"
// and the place: a repeated key (after it, the key), a zero byte in a key or a text, a
// number out of range (after it, the number).
inline constexpr const char* kRepeatedKey = "repeats the key ";
inline constexpr const char* kZeroByteInKey = "has a key with a zero byte";
inline constexpr const char* kZeroByteInText = "holds a zero byte, which would end the text early";
inline constexpr const char* kNumberOutOfRange = "holds a number out of range: ";
inline constexpr const char* kNoAssetList = "needs an \"assets\" array";
inline constexpr const char* kNotAnObject = "must be a JSON object";
inline constexpr const char* kMissingText = "needs the text field ";
inline constexpr const char* kUnknownKind = "has an unknown kind: ";
inline constexpr const char* kBadId = "needs an id of 24 hexadecimal digits, not all zero";
inline constexpr const char* kRepeatedId = "repeats the id of an earlier asset";
inline constexpr const char* kBadArchivePath = "needs an archive path of 1 to 65535 bytes";
inline constexpr const char* kFileOutside = "names a file outside the world folder";
inline constexpr const char* kEmptyFileName = "has an empty \"file\"";
inline constexpr const char* kFileNameTooLong = "names a file whose name is too long for the file system";
inline constexpr const char* kZeroByteInSource = "holds a zero byte, which would end the source early";
inline constexpr const char* kBadClassList = "must be an array of classes";
inline constexpr const char* kBadClassName = "needs a class name that is not empty";
inline constexpr const char* kBadClassCharacter =
    "has a class name with a control character (a newline, a tab) or a '/', '\\' or ':', which no Script's stem holds";
inline constexpr const char* kBadScriptableFlag = "has a \"scriptable\" that is not true or false";
inline constexpr const char* kBadClientScriptList = "must be an array of client scripts";
inline constexpr const char* kUnknownScene = "names no World or Scene asset of the manifest: ";
inline constexpr const char* kBadNetworkIdInScene =
    "has a \"networkIdInScene\" that is not a whole number from 0 to 1073741694 (a scene's ids start at 129 at the "
    "earliest, and the players' at 1073741824)";
inline constexpr const char* kSharedNetworkIdInScene = "shares its scene and \"networkIdInScene\" with ";
inline constexpr const char* kBadCounterpart = "has a \"counterpart\" that is not a class name (a text that is not empty)";
inline constexpr const char* kNoWorldAsset = "has no World asset, which the server loads as its world";
inline constexpr const char* kUndeclaredClass = "is a Script whose class is not in \"classes\": ";
// After the place: unknown key "purchase" (did you mean "purchases"?)
inline constexpr const char* kUnknownKey = "unknown key ";
// After an unknown name, the known one most likely meant: (did you mean "purchases"?)
std::string DidYouMean(const std::string& meant);
// The scenario's.
inline constexpr const char* kBadPlayerList = "must be an array of players";
inline constexpr const char* kBadChatList = "must be an array of chat lines";
inline constexpr const char* kBadWhisperList = "must be an array of whispers";
inline constexpr const char* kBadPurchaseList = "must be an array of purchases";
inline constexpr const char* kBadFrameCount = "has a \"frames\" that is not a whole number from 1 to 2147483647";
inline constexpr const char* kBadFrame = "has a \"frame\" that is not a whole number from 1 to the scenario's \"frames\"";
inline constexpr const char* kBadJoinFrame = "has a \"joins\" that is not a whole number from 0 to the scenario's \"frames\"";
inline constexpr const char* kBadLeaveFrame = "has a \"leaves\" that is not a frame after its \"joins\", up to the scenario's \"frames\"";
inline constexpr const char* kBadRejoinFrame = "has a \"rejoins\" that is not a frame after its \"leaves\", up to the scenario's \"frames\"";
inline constexpr const char* kRejoinWithoutLeave = "has a \"rejoins\" but no \"leaves\"";
inline constexpr const char* kBadOutfit = "has an \"outfit\" that is not an array of texts";
inline constexpr const char* kBadPet = "has a \"pet\" that is not an object of the texts \"skeleton\", \"id\" and \"name\"";
// After the field: has a "player" (or "to") that is ...
inline constexpr const char* kUnknownPlayer = "that is not the number of a player of the scenario";
inline constexpr const char* kWhisperToItself = "has its player whisper to itself";
inline constexpr const char* kPlayerAway = "has its player out of the world at its \"frame\"";
inline constexpr const char* kRecipientAway = "has its \"to\" out of the world at its \"frame\"";
inline constexpr const char* kPurchaseWithoutPlayer =
    "has its player out of the world between its \"frame\" and the report's arrival 3 frames later";
// After "has N": more players than a run plays.
inline constexpr const char* kTooManyPlayers = " players, more than the 256 a run plays";

} // namespace Quorvale::Tools
