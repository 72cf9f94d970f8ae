// WorldHost: reading the world, the frame loop, and the envelopes between the server, the
// players' clients and the stand-in back end.
#include "tools/qvhost/WorldHost.h"

#include "tools/backend/PaymentsAnswers.h"
#include "tools/backend/StandInBackEnd.h"
#include "tools/engine/CallbackGuard.h"
#include "tools/qvhost/Envelopes.h"
#include "tools/qvhost/ClientHost.h"
#include "tools/qvhost/HostFiles.h"
#include "tools/qvhost/LogLines.h"
#include "tools/qvhost/LostTraffic.h"
#include "tools/worldpack/WorldFolder.h"

#include <quorvale/quorvale.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <utility>

#include <fcntl.h>

namespace Quorvale::Tools {
namespace {

constexpr float kFrameTime = 1.0f / 30.0f;
// After a bundle's path: why the stand-in host does not run it.
constexpr const char* kNoWorldEntry = " has no World entry, which the server loads as its world";
// After "cannot write OUT: ": an OUT that takes both streams, with warnings to tell.
constexpr const char* kWarningsBesideTheBundle =
    "it is both the standard output and the standard error, where the pack's warnings would go";
// After "cannot write OUT: ": the warnings have no stream free to take them, then each
// stream's reason, as "the standard error is world.json, which the pack reads, and the
// standard output is where the bundle goes".
constexpr const char* kWarningsNowhere = "the pack's warnings could go to neither stream: ";
constexpr const char* kStreamNotWritable = "not open for writing";
constexpr const char* kStreamTakesTheBundle = "where the bundle goes";
constexpr int32_t kPopBatch = 32;
// How long a chat line or whisper waits for its client to be able to type it: the server
// tells a client of the channels and players a frame or two after it joins, and of a
// player who joins a frame or two after it does.
constexpr int kTypingWaitFrames = 10;
// The lines and purchases not played that the summary names; the rest it counts.
constexpr size_t kNotPlayedNamed = 10;
// The scenario's purchases reach the world as late as the stand-in back end answers.
static_assert(BackEnd::StandInBackEnd::kDefaultDelayFrames == kPurchaseArrivalFrames);

int serverErrors = 0;

// The server's lines carry their level as a prefix, and each its stack: only an error's
// helps the reader, the others would bury the output.
void OnServerLog(const char* text, const char* trace)
{
    Guarded([&] {
        std::string_view line = text;
        for (std::string_view level : {"error: ", "warning: "})
        {
            if (line.substr(0, level.size()) != level)
                continue;
            bool error = level == "error: ";
            serverErrors += error ? 1 : 0;
            if (error)
                NoteLoggedError(line.substr(level.size()));
            PrintRecord("[server] ", std::string(level).c_str(), text + level.size(), error ? trace : nullptr);
            return;
        }
        PrintRecord("[server] ", "", text, nullptr);
    });
}

// Each line of an error of the packer's (it reports every source that fails), or of its
// warnings, after their level.
void PrintErrors(std::FILE* stream, const std::string& errors, const char* level = "")
{
    PrintLines(stream, std::string("qvhost: ") + level, errors);
}

// A world folder read and packed, what the manifest's mistakes left readable packed all
// the same, so that one run reports the mistakes of the manifest, the scenario and the
// sources together.
struct PackedFolder
{
    WorldFolder folder;
    PackResult pack;

    bool Failed() const { return !folder.error.empty() || !pack.error.empty(); }

    // The errors, then the warnings.
    void Tell(std::FILE* stream) const
    {
        if (!folder.error.empty())
            PrintErrors(stream, folder.error);
        if (!pack.error.empty())
            PrintErrors(stream, pack.error);
        if (!pack.warnings.empty())
            PrintErrors(stream, pack.warnings, "warning: ");
    }
};

PackedFolder ReadAndPack(const char* path)
{
    PackedFolder packed{LoadWorldFolder(path), {}};
    packed.pack = Pack(packed.folder.world);
    return packed;
}

// A world folder read and packed, its errors and warnings told on stderr; nothing when
// either failed.
std::optional<PackedFolder> PackFolder(const char* path)
{
    PackedFolder packed = ReadAndPack(path);
    packed.Tell(stderr);
    if (packed.Failed())
        return std::nullopt;
    return packed;
}

// The bundle the server is made from, what the clients know of the world, the run, and
// the world's sources when it came from a folder.
struct ReadResult
{
    Bytes bundle;
    ClientWorld clients;
    Scenario scenario;
    std::optional<World> sources = std::nullopt;
};

// A folder is packed, with its client scripts, and brings its scenario; any other path
// is taken as the bytes of a bundle, whose clients run no scripts of their own, in the
// default scenario.
std::optional<ReadResult> ReadWorld(const char* path)
{
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
    {
        std::optional<PackedFolder> packed = PackFolder(path);
        if (!packed)
            return std::nullopt;
        auto& [folder, pack] = *packed;
        // Member by member: a copy that runs out of memory then unwinds only what was made
        // (an aggregate's initialisation unwound there frees its vectors twice).
        ReadResult read;
        read.bundle = std::move(pack.bytes);
        read.clients.scripts = std::move(pack.clientScripts);
        read.scenario = std::move(folder.scenario);
        read.sources = folder.world;
        std::vector<std::pair<std::string, std::string>> sourceFiles;
        for (const WorldAsset& asset : folder.world.assets)
        {
            read.clients.assetPaths.emplace_back(asset.id, asset.path);
            sourceFiles.emplace_back(asset.path, asset.file);
        }
        SetSourceFiles(std::move(sourceFiles));
        return read;
    }
    std::string reason;
    std::optional<Bytes> bytes = ReadInputFile(path, reason);
    if (!bytes)
    {
        PrintFormatted(stderr, "qvhost: cannot read %s: %s", path, reason.c_str());
        return std::nullopt;
    }
    ReadResult read;
    read.bundle = std::move(*bytes);
    read.scenario = DefaultScenario();
    return read;
}

// The folder and every file its pack read: what a bundle must never be written over.
std::vector<KeptFile> FilesOfThePack(const char* path, const WorldFolder& folder)
{
    std::vector<KeptFile> kept;
    auto keep = [&](const std::string& file, std::string name) {
        if (std::optional<FileIdentity> identity = IdentityOf(file))
            kept.push_back({*identity, std::move(name)});
    };
    std::filesystem::path root(path);
    keep(root.string(), "the world folder");
    keep((root / kWorldManifest).string(), kWorldManifest);
    for (const WorldAsset& asset : folder.world.assets)
        keep((root / asset.file).string(), asset.file);
    for (const ClientScript& script : folder.world.clientScripts)
        keep((root / script.file).string(), script.file);
    return kept;
}

// An empty or absent recipient list addresses every client of the world.
bool Addresses(const flatbuffers::Vector<uint32_t>* ids, uint32_t playerId)
{
    if (ids == nullptr || ids->size() == 0)
        return true;
    return std::find(ids->begin(), ids->end(), playerId) != ids->end();
}

// How many messages of each kind the server queued: envelopes by their kind, and the
// game messages inside the forwarding envelopes by theirs.
struct Traffic
{
    std::map<Wire::ServerEnvelopeType, int> envelopes;
    std::map<Wire::GameMessageType, int> forwarded;
    int unreadable = 0;

    void Print() const
    {
        PrintLine(stdout, "envelopes popped by kind:");
        for (const auto& [type, count] : envelopes)
            PrintFormatted(stdout, "  %-20s %d", Wire::EnumNameServerEnvelopeType(type), count);
        PrintLine(stdout, "game messages forwarded to players by kind:");
        for (const auto& [type, count] : forwarded)
            PrintFormatted(stdout, "  %-20s %d", Wire::EnumNameGameMessageType(type), count);
        if (unreadable != 0)
            PrintFormatted(stdout, "  unreadable: %d", unreadable);
    }
};

// The players come and go as the scenario says, each played by a client host of its own
// while it is in the world.
class Session
{
    // A chat line or a whisper of the scenario, from its frame on.
    struct Line
    {
        int frame;
        const ScenarioChatLine* chat;
        const ScenarioWhisper* whisper;
    };

    // A line or a purchase of the scenario the run did not play, and why: its player's
    // clause, as " was kicked at frame 67", one of the session's reasons.
    struct Unplayed
    {
        Line line;
        const ScenarioPurchase* purchase;
        const std::string* why;

        uint32_t Player() const
        {
            if (purchase != nullptr)
                return purchase->player;
            return line.chat != nullptr ? line.chat->player : line.whisper->player;
        }
        int Frame() const { return purchase != nullptr ? purchase->frame : line.frame; }
        // In a frame the players type their lines in order, each its chat lines before its
        // whispers, and then the back end reports the purchases.
        int Turn() const { return purchase != nullptr ? 2 : line.chat != nullptr ? 0 : 1; }
        // As "player 5 was kicked at frame 67: chat at frame 200 in "Market"".
        std::string Describe() const
        {
            std::string what = "player " + std::to_string(Player()) + *why + ": ";
            std::string frame = std::to_string(Frame());
            if (purchase != nullptr)
                return what + "purchase at frame " + frame + " of \"" + Echoed(purchase->product) + "\"";
            if (line.chat != nullptr)
                return what + "chat at frame " + frame + " in \"" + Echoed(line.chat->channel) + "\"";
            return what + "whisper at frame " + frame + " to player " + std::to_string(line.whisper->to);
        }
    };

public:
    Session(QvGame* server, const ClientWorld& world, const Scenario& scenario, const std::optional<World>& sources,
            int frames, bool collectEveryFrame)
        : server(server)
        , world(world)
        , scenario(scenario)
        , frames(frames)
        , collectEveryFrame(collectEveryFrame)
        , players(scenario.players.size())
        , waiting(scenario.players.size())
        , away(scenario.players.size(), Reason(" was out of the world"))
    {
        // Indexed once, so that a frame costs its own lines however many the scenario holds
        // (those after the run's last frame are never due). Within a frame the chat lines
        // come before the whispers, each in the scenario's order.
        for (const ScenarioChatLine& line : scenario.chat)
            if (line.frame <= frames)
                due[line.frame].lines.push_back({line.frame, &line, nullptr});
        for (const ScenarioWhisper& whisper : scenario.whispers)
            if (whisper.frame <= frames)
                due[whisper.frame].lines.push_back({whisper.frame, nullptr, &whisper});
        for (const ScenarioPurchase& purchase : scenario.purchases)
            if (purchase.frame <= frames)
                due[purchase.frame].purchases.push_back(&purchase);
        if (sources)
            lost.ReadWorld(*sources, world.scripts);
        BackEnd::InstallServices(backEnd);
        backEnd.SetLog([](const std::string& line) { PrintLine(stdout, "[back end] " + line); });
    }

    // The errors the players' clients logged, those gone included.
    int ClientErrors() const
    {
        int errors = departedErrors;
        for (const std::unique_ptr<ClientHost>& player : players)
            if (player)
                errors += player->Errors();
        return errors;
    }

    void Run()
    {
        // The joins before the first frame wait in the server's queue until its first
        // update has loaded the world.
        ComeAndGo(0);
        // Counted in 64 bits: a run may last to the largest frame an int holds.
        for (int64_t next = 1; next <= frames; ++next)
        {
            // Output that can no longer be written ends the run, as a reader gone would
            // end a process that did not ignore SIGPIPE; the exit code tells it.
            if (LostLines(stdout) != 0)
                break;
            EndIfShortOfMemory();
            int frame = int(next);
            ComeAndGo(frame);
            auto today = due.find(frame);
            if (today != due.end())
                Queue(today->second.lines);
            // Each client types what it can, handles what the server sent it last frame
            // and sends its own.
            for (size_t i = 0; i < players.size(); ++i)
            {
                if (!players[i])
                    continue;
                ClientHost& player = *players[i];
                Type(frame, i);
                std::vector<Bytes> messages;
                lost.BeforeUpdate(player.Game(), player.Id());
                player.Frame(frame * double(kFrameTime), kFrameTime, messages);
                lost.AfterUpdate(player.Game(), player.Id());
                for (const Bytes& message : messages)
                {
                    if (const Wire::GameMessage* read = ReadGameMessage(message))
                        lost.Carry(player.Game(), player.Id(), kServerSide, *read);
                    Push(ClientMessageEnvelope(player.Id(), message));
                }
            }
            if (today != due.end())
                for (const ScenarioPurchase* purchase : today->second.purchases)
                {
                    // Only a kick, or a client that could not be made, keeps a player out of
                    // the world when its scenario has it there.
                    if (players[purchase->player - 1])
                        BackEnd::NotifyPurchase(backEnd, UserId(purchase->player), purchase->product);
                    else
                        unplayed.push_back({{}, purchase, away[purchase->player - 1]});
                }
            for (const Bytes& envelope : backEnd.Advance())
                Push(envelope);
            lost.BeforeUpdate(server, kServerSide);
            qv_Game_Update(server, kFrameTime);
            lost.AfterUpdate(server, kServerSide);
            for (const Bytes& envelope : PopAll())
                Handle(envelope);
            if (collectEveryFrame)
                Collect();
        }
        // The clients shut down with the run, and what their scripts do then counts.
        for (const std::unique_ptr<ClientHost>& player : players)
            if (player)
                player->Close();
        PrintFormatted(stdout, "%d frames of %.4f s", frames, double(kFrameTime));
        PrintNotPlayed();
        traffic.Print();
        lost.PrintSummary();
        PrintFormatted(stdout, "back-end answers still pending: %zu", backEnd.Pending());
    }

private:
    static std::string UserId(uint32_t player) { return "user-" + std::to_string(player); }

    // The players who leave at frame go first, then those the back end removed with the
    // answers of the last frame (a kick), then those who join or join again. A leave of
    // the scenario finds a kicked player gone; its rejoin still plays.
    void ComeAndGo(int frame)
    {
        for (size_t i = 0; i < players.size(); ++i)
        {
            if (scenario.players[i].leaves != frame)
                continue;
            if (players[i])
                Leave(i, frame, false);
            else
                ++notPlayed.leaves;
        }
        for (const std::string& userId : backEnd.TakeRemovedUsers())
            for (size_t i = 0; i < players.size(); ++i)
                if (players[i] && UserId(uint32_t(i + 1)) == userId)
                    Leave(i, frame, true);
        for (size_t i = 0; i < players.size(); ++i)
            if (!players[i] && (scenario.players[i].joins == frame || scenario.players[i].rejoins == frame))
                Join(i, frame);
    }

    void Join(size_t index, int frame)
    {
        const ScenarioPlayer& plan = scenario.players[index];
        uint32_t id = uint32_t(index + 1);
        Appearance appearance{plan.outfit, "", "", ""};
        if (plan.pet)
            appearance = {plan.outfit, plan.pet->skeleton, plan.pet->id, plan.pet->name};
        if (frame != 0)
            PrintFormatted(stdout, "[client %u host] joins at frame %d", id, frame);
        players[index] = std::make_unique<ClientHost>(id, std::move(appearance), world);
        // A player whose client could not be made (reported as an error of the run) stays
        // out of the world, and the run goes on without it.
        if (!players[index]->Created())
        {
            PrintFormatted(stdout, "[client %u host] stays out of the world", id);
            departedErrors += players[index]->Errors();
            players[index].reset();
            away[index] = Reason(" could not join at frame " + std::to_string(frame));
            return;
        }
        lost.Forget(id);
        players[index]->TellScenesTo(&lost);
        Push(PlayerJoinedEnvelope(id, UserId(id), plan.name, players[index]->GetAppearance()));
    }

    // The client goes with its player; its errors stay counted, and the lines it had not
    // typed yet are not played.
    void Leave(size_t index, int frame, bool kicked)
    {
        uint32_t id = players[index]->Id();
        PrintFormatted(stdout, "[client %u host] leaves at frame %d%s", id, frame, kicked ? ", kicked" : "");
        players[index]->Close();
        departedErrors += players[index]->Errors();
        players[index].reset();
        lost.Forget(id);
        away[index] = Reason((kicked ? " was kicked at frame " : " left at frame ") + std::to_string(frame));
        DropWaiting(index, away[index]);
        Push(PlayerLeftEnvelope(id));
    }

    // The frame's lines join those their players have still to type, each player's in the
    // scenario's order; the lines of a player who is away are not typed.
    void Queue(const std::vector<Line>& lines)
    {
        for (const Line& line : lines)
        {
            size_t index = (line.chat != nullptr ? line.chat->player : line.whisper->player) - size_t(1);
            // The scenario has the player in the world; only a kick, or a client that could
            // not be made, keeps it out.
            if (index < players.size() && players[index])
                waiting[index].push_back(line);
            else
                unplayed.push_back({line, nullptr, away[index]});
        }
    }

    // The player's lines are typed in order, each once the client can type it. One the
    // client still cannot type after the wait is typed all the same, for the client host
    // to report.
    void Type(int frame, size_t index)
    {
        std::deque<Line>& queue = waiting[index];
        ClientHost& player = *players[index];
        while (!queue.empty())
        {
            const Line& line = queue.front();
            bool ready = line.chat != nullptr ? player.IsInChannel(line.chat->channel)
                                              : player.KnowsPlayer(line.whisper->to);
            if (!ready && frame - line.frame < kTypingWaitFrames)
                return;
            if (line.chat != nullptr)
                player.Say(line.chat->channel, line.chat->text);
            else
                player.Whisper(line.whisper->to, line.whisper->text);
            queue.pop_front();
        }
    }

    void DropWaiting(size_t index, const std::string* why)
    {
        for (const Line& line : waiting[index])
            unplayed.push_back({line, nullptr, why});
        waiting[index].clear();
    }

    // What the scenario asked for and the run did not play: what lies after its last
    // frame, and the lines and purchases of a player out of the world, or still waiting
    // when it left or the run ended. The summary counts them all and names the lines and
    // purchases in the order they were due, the first few of them.
    void PrintNotPlayed()
    {
        for (size_t i = 0; i < waiting.size(); ++i)
            DropWaiting(i, Reason(", still waiting as the run ended"));
        auto after = [&](int frame) { return frame > frames; };
        const std::string* past = Reason(", past --frames " + std::to_string(frames));
        for (const ScenarioChatLine& line : scenario.chat)
            if (after(line.frame))
                unplayed.push_back({{line.frame, &line, nullptr}, nullptr, past});
        for (const ScenarioWhisper& whisper : scenario.whispers)
            if (after(whisper.frame))
                unplayed.push_back({{whisper.frame, nullptr, &whisper}, nullptr, past});
        for (const ScenarioPurchase& purchase : scenario.purchases)
            if (after(purchase.frame))
                unplayed.push_back({{}, &purchase, past});
        for (const ScenarioPlayer& player : scenario.players)
        {
            notPlayed.joins += after(player.joins) + (player.rejoins && after(*player.rejoins));
            notPlayed.leaves += player.leaves && after(*player.leaves);
        }
        if (unplayed.empty() && notPlayed.joins + notPlayed.leaves == 0)
            return;
        int counts[3] = {};
        for (const Unplayed& entry : unplayed)
            ++counts[entry.Turn()];
        PrintFormatted(stdout, "not played: %s, %s, %s, %s, %s", Counted(counts[0], "chat line").c_str(),
                       Counted(counts[1], "whisper").c_str(), Counted(counts[2], "purchase").c_str(),
                       Counted(notPlayed.joins, "join").c_str(), Counted(notPlayed.leaves, "leave").c_str());
        auto due = [](const Unplayed& a, const Unplayed& b) {
            return std::make_tuple(a.Frame(), a.Turn() == 2, a.Player(), a.Turn()) <
                   std::make_tuple(b.Frame(), b.Turn() == 2, b.Player(), b.Turn());
        };
        std::stable_sort(unplayed.begin(), unplayed.end(), due);
        size_t named = std::min(unplayed.size(), kNotPlayedNamed);
        for (size_t i = 0; i < named; ++i)
            PrintLine(stdout, "  " + unplayed[i].Describe());
        if (unplayed.size() > named)
            PrintFormatted(stdout, "  and %zu more", unplayed.size() - named);
    }

    // A reason kept for the run, which any number of entries share.
    const std::string* Reason(std::string text)
    {
        reasons.push_back(std::move(text));
        return &reasons.back();
    }

    static std::string Counted(int count, const char* what)
    {
        return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
    }

private:
    void Push(const Bytes& envelope)
    {
        QvMessageBuffer buffer{int32_t(envelope.size()), envelope.data()};
        qv_Game_PushMessage(server, &buffer);
    }

    // The popped entries are valid only until the next pop, so they are copied first.
    std::vector<Bytes> PopAll()
    {
        std::vector<Bytes> popped;
        QvMessageBuffer batch[kPopBatch];
        for (;;)
        {
            int32_t count = qv_Game_PopMessages(server, batch, kPopBatch);
            for (int32_t i = 0; i < count; ++i)
                popped.emplace_back(batch[i].data, batch[i].data + batch[i].size);
            if (count < kPopBatch)
                return popped;
        }
    }

    void Handle(const Bytes& bytes)
    {
        const Wire::ServerEnvelope* envelope = ReadEnvelope(bytes);
        if (envelope == nullptr)
        {
            ++traffic.unreadable;
            return;
        }
        ++traffic.envelopes[envelope->value_type()];
        if (const auto* forward = envelope->value_as_ForwardToPlayers())
            Forward(*forward);
        else if (const auto* request = envelope->value_as_RpcRequest())
            Answer(*request);
    }

    void Forward(const Wire::ForwardToPlayers& forward)
    {
        Bytes bytes = ForwardedBytes(forward);
        const Wire::GameMessage* message = ReadGameMessage(bytes);
        if (message == nullptr)
        {
            ++traffic.unreadable;
            return;
        }
        ++traffic.forwarded[message->message_type()];
        int32_t scene = SceneOfTraffic(*message);
        for (const std::unique_ptr<ClientHost>& player : players)
        {
            if (!player || !Addresses(forward.player_ids(), player->Id()))
                continue;
            // A client that has closed the scene of the object the message addresses has
            // nothing there to give it to: it is not delivered, and is told as lost to the
            // scene, not to a script that let go.
            if (player->HasClosed(scene))
            {
                lost.Carry(server, kServerSide, player->Id(), *message, scene);
                continue;
            }
            lost.Carry(server, kServerSide, player->Id(), *message);
            player->Receive(bytes, *message);
        }
    }

    // The scene of the server's object that a firing, a remote call or a value's change
    // addresses; -1 for any other message, and for an object no behaviour made.
    int32_t SceneOfTraffic(const Wire::GameMessage& message) const
    {
        uint32_t networkId = 0;
        if (const auto* fired = message.message_as_EventFired())
            networkId = fired->network_id();
        else if (const auto* invoke = message.message_as_RemoteInvoke())
            networkId = invoke->network_id();
        else if (const auto* change = message.message_as_ValueChanged())
            networkId = change->network_id();
        return networkId != 0 ? qv_Game_GetNetworkObjectScene(server, networkId) : -1;
    }

    // What no script holds any more goes now, in every VM, rather than whenever each
    // collector would come to it.
    void Collect()
    {
        qv_Game_Collect(server);
        for (const std::unique_ptr<ClientHost>& player : players)
            if (player)
                qv_Game_Collect(player->Game());
    }

    // The back end answers a few frames later, as a remote one would.
    void Answer(const Wire::RpcRequestEnvelope& request) { backEnd.Receive(request); }

    QvGame* server;
    const ClientWorld& world;
    const Scenario& scenario;
    int frames;
    bool collectEveryFrame;
    // The reasons the summary gives for what was not played, each kept once for every
    // entry it serves (and before the players' reasons, which start from one).
    std::deque<std::string> reasons;
    // Before the players: their clients tell it of their scenes until they go.
    LostTraffic lost;
    // By player number less one; empty while the player is away.
    std::vector<std::unique_ptr<ClientHost>> players;
    // By player number less one: the lines its client has not typed yet.
    std::vector<std::deque<Line>> waiting;
    // What falls due in a frame of the run.
    struct Due
    {
        std::vector<Line> lines;
        std::vector<const ScenarioPurchase*> purchases;
    };
    std::unordered_map<int, Due> due;
    // By player number less one: why the player is out of the world, as Unplayed says it
    // (the scenario has a player in the world until it leaves, is kicked or cannot join).
    std::vector<const std::string*> away;
    std::vector<Unplayed> unplayed;
    // The joins and leaves not played, which the summary counts only.
    struct
    {
        int joins = 0;
        int leaves = 0;
    } notPlayed;
    int departedErrors = 0;
    BackEnd::StandInBackEnd backEnd;
    Traffic traffic;
};

void PrintState(QvGame* server)
{
    QvCStringBuffer* state = qv_GameServer_Serialize(server);
    if (state == nullptr)
        return;
    PrintLine(stdout, "server state:");
    PrintJsonLines(stdout, state->data);
    qv_Buffer_Free(state);
}

} // namespace

int RunWorld(const char* path, const RunOptions& options)
{
    std::optional<ReadResult> read = ReadWorld(path);
    if (!read)
        return 2;
    const Bytes& bytes = read->bundle;
    if (bytes.size() > size_t(INT32_MAX))
    {
        PrintFormatted(stderr, "qvhost: %s is too large for a bundle", path);
        return 2;
    }
    QvGameServerBundle bundle{int32_t(bytes.size()), bytes.data()};
    QvGameServerCallbacks callbacks{nullptr, nullptr, OnServerLog};
    QvGame* server = qv_Game_CreateServer(&bundle, &callbacks);
    if (server == nullptr)
    {
        // The server has logged why.
        PrintFormatted(stderr, "qvhost: no world server was created from %s", path);
        return 2;
    }
    // Without a World entry the server would run with no world at all: nothing a player
    // could join, which is never what a world's creator meant.
    if (!qv_GameServer_HasWorld(server))
    {
        PrintFormatted(stderr, "qvhost: %s%s", path, kNoWorldEntry);
        qv_Game_Destroy(server);
        return 2;
    }
    int clientErrors = 0;
    {
        Session session(server, read->clients, read->scenario, read->sources,
                        options.frames.value_or(read->scenario.frames), options.collectEveryFrame);
        session.Run();
        clientErrors = session.ClientErrors();
    }
    EndIfShortOfMemory();
    PrintState(server);
    qv_Game_Destroy(server);
    return serverErrors == 0 && clientErrors == 0 ? 0 : 1;
}

int PackWorld(const char* folder, const char* out)
{
    // Where OUT leads decides where the pack's own lines may go, before any is printed.
    OutputPlace place = OutputAt(out);
    PackedFolder packed = ReadAndPack(folder);
    std::vector<KeptFile> kept = FilesOfThePack(folder, packed.folder);
    std::optional<FileIdentity> outFile;
    if (place.descriptor)
        outFile = IdentityOfDescriptor(*place.descriptor);
    // No line of the pack's goes into a file it reads, nor, once a bundle is to be written,
    // into the file that takes the bundle (OUT's descriptor may be the standard output or
    // error), nor to a stream that takes none; why a stream may not take them, empty when
    // it may. The first of the streams in order that is free takes the lines, or none.
    auto whyNot = [&](std::FILE* stream, bool besideTheBundle) -> std::string {
        int flags = fcntl(fileno(stream), F_GETFL);
        if (flags == -1 || (flags & O_ACCMODE) == O_RDONLY)
            return kStreamNotWritable;
        std::optional<FileIdentity> file = IdentityOfDescriptor(fileno(stream));
        for (const KeptFile& keptFile : kept)
            if (file && keptFile.identity == *file)
                return keptFile.name + kReadByThePack;
        return besideTheBundle && file && file == outFile ? kStreamTakesTheBundle : "";
    };
    auto firstFree = [&](std::initializer_list<std::FILE*> streams, bool besideTheBundle) -> std::FILE* {
        for (std::FILE* stream : streams)
            if (whyNot(stream, besideTheBundle).empty())
                return stream;
        return nullptr;
    };
    auto refuse = [&](const std::string& why) {
        if (std::FILE* stream = firstFree({stderr, stdout}, false))
        {
            packed.Tell(stream);
            PrintFormatted(stream, "qvhost: cannot write %s: %s", out, why.c_str());
        }
        return 2;
    };
    if (packed.Failed())
    {
        if (std::FILE* stream = firstFree({stderr, stdout}, false))
            packed.Tell(stream);
        return 2;
    }
    if (!place.refusal.empty())
        return refuse(place.refusal);
    std::FILE* told = firstFree({stderr, stdout}, true);
    // Warnings with nowhere to go, but perhaps the bundle's own file, would make it no
    // bundle or be lost.
    if (told == nullptr && !packed.pack.warnings.empty())
    {
        std::string error = whyNot(stderr, true);
        std::string output = whyNot(stdout, true);
        if (error == kStreamTakesTheBundle && output == kStreamTakesTheBundle)
            return refuse(kWarningsBesideTheBundle);
        return refuse(kWarningsNowhere + ("the standard error is " + error) + ", and the standard output is " + output);
    }
    const Bytes& bytes = packed.pack.bytes;
    std::string error;
    FlushLines(stdout);
    bool written = place.descriptor ? WriteToStream(*place.descriptor, bytes, kept, error)
                                    : WriteOutputFile(out, bytes, kept, error);
    if (!written)
        return refuse(error);
    if (told != nullptr)
        packed.Tell(told);
    // The pack's line goes to its output, or to its error where the output took the
    // bundle; it is left out where both did.
    if (std::FILE* stream = firstFree({stdout, stderr}, true))
        PrintFormatted(stream, "packed %s into %s: %zu bytes", folder, out, bytes.size());
    return 0;
}

} // namespace Quorvale::Tools
