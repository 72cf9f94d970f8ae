// LostTraffic: the traffic the stand-in host carries that reaches nothing. A side drops an
// event firing, a remote call or a value change whose network id no object of its own
// holds, and tells no one: it is silent toward its peers by design. The host sees both
// sides, so it tells: each stream of such messages once, as it starts, under the sender's
// name for the object, and how many there were in the summary, each time with why:
// - the receiver made the object and no script holds it there any more (it was collected);
// - an object of another kind holds its id there (an event, a remote function and a value
//   of one name at one place share one id): a firing reaches only an event, a call only a
//   remote function, a change only a value that reads its type of data;
// - no script there ever made one of that name at that place (a name spelt otherwise on
//   one side, or made by another behaviour), with what was made there or elsewhere under
//   a near or the same name;
// - the receiver holds a value of that name at that place under another id: one side
//   made it for the client's player and the other for no player;
// - the scene it belongs to is not loaded on the receiver (the server unloaded it, or the
//   client closed it or never loaded it);
// - the client script that would hold it has no place on the server: said once, as the
//   script starts, rather than for each of its objects.
// What a script makes is read from the world's sources with Luau's parser, as the names it
// passes to Event.new, RemoteFunction.new and the values' constructors as string literals;
// where a script makes names of the kind that are no literals, it may have made the
// object, and the line says so. A world run from a bundle, whose sources the host has
// not, is told of as collected. Each script's names of each kind are kept once for the
// run, and each side's scripts, places and names are indexed as they come, so that
// explaining a stream costs in proportion to the names near its own, not to all the
// scripts, places and names of the world.
#pragma once

#include "tools/qvhost/Envelopes.h"
#include "tools/worldpack/NearNames.h"
#include "tools/worldpack/WorldPack.h"

#include <quorvale/game.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Quorvale::Tools {

// The sides of a run: the server, and each client by its player's id.
inline constexpr uint32_t kServerSide = 0;

class LostTraffic
{
public:
    // What the world's sources make, and the server class each client script stands for.
    void ReadWorld(const World& world, const std::vector<CompiledClientScript>& scripts);

    // A client starts a client script of the scene of that number (whose asset is scene)
    // as a behaviour under networkId; 0: it has no place on the server. A script with no
    // place whose source makes events, remote functions or values is warned of here.
    void ScriptRuns(uint32_t side, const std::string& file, uint32_t networkId, int32_t sceneNumber,
                    const Id96& scene);

    // A client has loaded the scene of that number, or has it no longer loaded (it closed
    // it): what is carried to an object of a scene a client has not loaded is told as the
    // scene's. The server's own scenes are read from the server, once a frame at most.
    void SceneUnloaded(uint32_t side, int32_t sceneNumber);
    void SceneLoaded(uint32_t side, int32_t sceneNumber);

    // A message the host carries from one side to another, verified: what it addresses by
    // network id, its nested messages included, waits for the receiver's next update.
    // A message for an object of a scene the receiving client has closed (closedScene, its
    // number) is not delivered, and is told as lost to that scene.
    void Carry(QvGame* sender, uint32_t from, uint32_t to, const Wire::GameMessage& message,
               int32_t closedScene = -1);

    // Around the receiver's update that handles what was carried to it. A message reached
    // nothing when no object held its network id either as the update began or as it
    // ended: an object a script makes during the update (one the same messages start)
    // is found after it, and one whose release the update's own collection recorded is
    // found before it.
    void BeforeUpdate(QvGame* receiver, uint32_t side);
    void AfterUpdate(QvGame* receiver, uint32_t side);

    // A client that goes away takes along what was carried to it and never handled, and
    // what it ran.
    void Forget(uint32_t side);

    // One line per stream that reached nothing, with its count; the streams of a script
    // with no place, one line per script and client.
    void PrintSummary() const;

private:
    enum class Kind
    {
        EventFiring,
        RemoteCall,
        ValueChange,
    };
    enum class Cause
    {
        Released,
        NeverMade,
        SceneNotLoaded,
        NoPlace,
        OtherId,
        OtherKind,
    };
    struct Stream
    {
        uint32_t from;
        uint32_t to;
        Kind kind;
        uint32_t networkId;

        bool operator<(const Stream& other) const
        {
            return std::tie(from, to, kind, networkId) < std::tie(other.from, other.to, other.kind, other.networkId);
        }
    };
    struct Carried
    {
        Stream stream;
        // The sender's name for the object as it sent the message; empty when it had none.
        std::string name;
        // A change's type of data (a Wire::ValueType); 0 for a firing or a call.
        uint8_t valueType = 0;
        // The sender's object: the code of its type, and the scene of the behaviour that
        // made it (-1 for none).
        QvTypeCode senderType = 0;
        int32_t senderScene = -1;
        // The code of the type of what held the id there as the receiver's update began.
        QvTypeCode before = 0;
        // The scene the receiver closed, which kept the message from it; -1 when delivered.
        int32_t closedScene = -1;
    };
    struct Explained
    {
        Cause cause = Cause::Released;
        // What follows "reach no object on SIDE: ".
        std::string reason;
        // The script with no place, for that cause.
        std::string script = {};
    };
    struct Lost
    {
        std::string name;
        Explained why;
        int count = 0;
    };

    // A script's names of one kind: those its source spells out, each kept once in the
    // order of the source, and whether it makes others it does not.
    struct KindNames
    {
        NearNameIndex names;
        // The same names as the source gives them.
        std::vector<std::string> list;
        bool unread = false;
    };
    struct ScriptMakes
    {
        KindNames kinds[3];
        // The constructor of each value name, for the advice on values made for a player.
        std::map<std::string, std::string, std::less<>> valueTypes;

        bool Any() const;
        const KindNames& Of(Kind kind) const { return kinds[int(kind)]; }
    };
    // A client script as a client runs it.
    struct Place
    {
        std::string file;
        uint32_t networkId;
        int32_t scene;
        bool worldScene;
    };
    // A script of a side, as its lines name it, and what it makes.
    struct Maker
    {
        std::string who;
        const ScriptMakes* makes;
    };
    // The scripts of a side, each once in the order the side came to run it, indexed by
    // kind: which of them make each name, all their names for the near ones, and those
    // that make names their sources do not spell out.
    struct Makers
    {
        struct OfKind
        {
            std::unordered_map<std::string, std::vector<uint32_t>> byName;
            // Each name once, as the scripts first gave it.
            std::vector<std::string> names;
            std::vector<uint32_t> unread;
            // Built from names when a line first looks for near ones, and again only once a
            // script that joins brings a name of the kind the others did not make.
            NearNameIndex near;
            bool nearStale = false;
        };
        std::vector<Maker> list;
        std::unordered_set<const ScriptMakes*> listed;
        OfKind kinds[3];

        void Add(Maker maker);
        const OfKind& Of(Kind kind) const { return kinds[int(kind)]; }
        const NearNameIndex& NearOf(Kind kind);
    };
    // What a client runs, indexed as it starts each client script: the place of each id
    // its scripts' names give there (and, for a value, give there for its player), the
    // places under each network id, the places whose scripts make names they do not spell
    // out, and by kind and name the places of scripts with no place on the server.
    struct ClientIndex
    {
        std::unordered_map<uint32_t, size_t> placeOfId;
        // The places of each network id the client runs a script under.
        std::unordered_map<uint32_t, std::vector<size_t>> placesAt;
        std::vector<size_t> unreadPlaces;
        std::unordered_map<std::string, std::vector<size_t>> placeless[3];
        Makers makers;
    };

    struct Addressed
    {
        Kind kind;
        uint32_t networkId;
        uint8_t valueType;
    };
    // What message addresses by network id, and its nested messages down to depth levels.
    static void Gather(const Wire::GameMessage& message, int depth, std::vector<Addressed>& out);
    static ScriptMakes ReadMakes(const std::string& source);
    // "an event", "a remote function", "a value".
    static const char* KindWords(Kind kind);
    static std::string Describe(const Stream& stream, const std::string& name, const std::string& reason, int count);
    // Whether what holds the id (the code of its type; 0 for nothing) takes the message.
    static bool Reaches(const Carried& carried, QvTypeCode type);
    // "a remote function of that name stands there".
    static Explained OtherKindStands(const Carried& carried, QvTypeCode type);

    // The sender's name for the object of networkId; empty when it holds none.
    const std::string& NameOf(QvGame* sender, uint32_t side, uint32_t networkId);
    // standing: the code of the type of what holds the id there, of another kind; 0 for none.
    Explained Explain(const Carried& carried, QvTypeCode standing, QvGame* receiver);
    // The client script whose objects the stream's would be: on the receiver, the sender
    // or any client. Null when none makes it.
    const Place* PlaceOf(const Stream& stream, const std::string& name) const;
    bool SceneIsLoaded(uint32_t side, const Place& place, QvGame* receiver);
    // A client script with no place on the receiving client, of one of its loaded scenes,
    // that makes the name: the one the stream's object may be meant to be.
    const Place* PlacelessMaker(const Stream& stream, const std::string& name);
    static Explained SceneNotLoaded(int32_t sceneNumber);
    Explained NeverMade(const Stream& stream, const std::string& name, const Maker* there);
    // The scripts that make names of the stream's kind their sources do not spell out:
    // any of them may have made it.
    static Explained MayHaveMade(const std::vector<Maker>& makers);
    static std::optional<Explained> MadeUnderAnotherId(const Stream& stream, const std::string& name,
                                                       const Place& place, const Maker& there, QvGame* receiver);
    // The scripts of a side: the server's classes, or the client scripts a client runs.
    Makers& MakersOf(uint32_t side);

    bool worldRead = false;
    Id96 worldScene;
    std::map<std::string, ScriptMakes> serverClasses;
    // The server's classes as MakersOf gives them, made once.
    Makers serverMakers;
    std::map<std::string, ScriptMakes> clientScripts;
    // The server class at each client script's place, where the packer found it.
    std::map<std::string, std::string> counterparts;
    // By client side: the client scripts it runs, and the scenes it has loaded.
    std::map<uint32_t, std::vector<Place>> places;
    std::map<uint32_t, ClientIndex> indexes;
    std::map<uint32_t, std::set<int32_t>> loaded;
    // The scenes the server had loaded after its last update, read when a line first needs
    // them.
    std::optional<std::set<int32_t>> serverScenes;
    // By side: the network ids of the carried streams it was seen to hold.
    std::map<uint32_t, std::set<uint32_t>> held;
    // By side and network id: the name the side sends under it.
    std::map<std::pair<uint32_t, uint32_t>, std::string> names;

    // By receiving side: what waits for its next update.
    std::map<uint32_t, std::vector<Carried>> waiting;
    std::map<Stream, Lost> lost;
    // The streams in the order they started, for the summary.
    std::vector<Stream> started;
};

} // namespace Quorvale::Tools
