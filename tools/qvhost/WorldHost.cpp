// WorldHost: reading the world, the frame loop, and the envelopes between the server, the
// players' clients and the stand-in back end.
#include "tools/qvhost/WorldHost.h"

#include "tools/backend/PaymentsAnswers.h"
#include "tools/backend/StandInBackEnd.h"
#include "tools/qvhost/Envelopes.h"
#include "tools/qvhost/ClientHost.h"
#include "tools/qvhost/LogLines.h"
#include "tools/worldpack/WorldFolder.h"

#include <quorvale/quorvale.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quorvale::Tools {
namespace {

constexpr float kFrameTime = 1.0f / 30.0f;
constexpr int32_t kPopBatch = 32;
// How long a chat line or whisper waits for its client to be able to type it: the server
// tells a client of the channels and players a frame or two after it joins, and of a
// player who joins a frame or two after it does.
constexpr int kTypingWaitFrames = 10;
// The scenario's purchases reach the world as late as the stand-in back end answers.
static_assert(BackEnd::StandInBackEnd::kDefaultDelayFrames == kPurchaseArrivalFrames);

int serverErrors = 0;

// The server's lines carry their level as a prefix, and each its stack: only an error's
// helps the reader, the others would bury the output.
void OnServerLog(const char* text, const char* trace)
{
    std::string_view line = text;
    for (std::string_view level : {"error: ", "warning: "})
    {
        if (line.substr(0, level.size()) != level)
            continue;
        bool error = level == "error: ";
        serverErrors += error ? 1 : 0;
        PrintRecord("[server] ", std::string(level).c_str(), text + level.size(), error ? trace : nullptr);
        return;
    }
    PrintRecord("[server] ", "", text, nullptr);
}

// Each line of an error of the packer's (it reports every source that fails), or of its
// warnings, after their level.
void PrintErrors(const std::string& errors, const char* level = "")
{
    size_t start = 0;
    while (start <= errors.size())
    {
        size_t end = errors.find('\n', start);
        if (end == std::string::npos)
            end = errors.size();
        std::fprintf(stderr, "qvhost: %s%s\n", level, errors.substr(start, end - start).c_str());
        start = end + 1;
    }
}

// A world folder read and packed; nothing when either failed (reported). What the
// manifest's mistakes left readable is packed all the same, so that one run reports the
// mistakes of the manifest, the scenario and the sources together.
std::optional<std::pair<WorldFolder, PackResult>> PackFolder(const char* path)
{
    WorldFolder folder = LoadWorldFolder(path);
    if (!folder.error.empty())
        PrintErrors(folder.error);
    PackResult packed = Pack(folder.world);
    if (!packed.error.empty())
        PrintErrors(packed.error);
    if (!packed.warnings.empty())
        PrintErrors(packed.warnings, "warning: ");
    if (!folder.error.empty() || !packed.error.empty())
        return std::nullopt;
    return std::make_pair(std::move(folder), std::move(packed));
}

// The bundle the server is made from, what the clients know of the world, and the run.
struct ReadResult
{
    Bytes bundle;
    ClientWorld clients;
    Scenario scenario;
};

// A folder is packed, with its client scripts, and brings its scenario; any other path
// is taken as the bytes of a bundle, whose clients run no scripts of their own, in the
// default scenario.
std::optional<ReadResult> ReadWorld(const char* path)
{
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
    {
        auto packed = PackFolder(path);
        if (!packed)
            return std::nullopt;
        auto& [folder, pack] = *packed;
        ReadResult read{std::move(pack.bytes), {std::move(pack.clientScripts), {}}, std::move(folder.scenario)};
        std::vector<std::pair<std::string, std::string>> sourceFiles;
        for (const WorldAsset& asset : folder.world.assets)
        {
            read.clients.assetPaths.emplace_back(asset.id, asset.path);
            sourceFiles.emplace_back(asset.path, asset.file);
        }
        SetSourceFiles(std::move(sourceFiles));
        return read;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file)
    {
        std::fprintf(stderr, "qvhost: cannot read %s\n", path);
        return std::nullopt;
    }
    return ReadResult{Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()), {},
                      DefaultScenario()};
}

// Writes bytes to a temporary file beside path and renames it over path once every byte
// is on disk, so a write that fails (a full disk, a size limit) leaves an earlier file as
// it was and no partial one. False with errno set on failure; the temporary is removed.
bool WriteWhole(const char* path, const Bytes& bytes)
{
    std::string temporary = std::string(path) + ".XXXXXX";
    int fd = mkstemp(temporary.data());
    if (fd < 0)
        return false;
    // mkstemp makes the file private; the bundle gets the permissions any new file would.
    mode_t mask = umask(0);
    umask(mask);
    bool written = fchmod(fd, 0666 & ~mask) == 0;
    for (size_t done = 0; written && done < bytes.size();)
    {
        ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote > 0)
            done += size_t(wrote);
        else if (wrote == 0)
            errno = EIO, written = false;
        else
            written = errno == EINTR;
    }
    written = written && fsync(fd) == 0;
    int error = written ? 0 : errno;
    if (close(fd) != 0 && written)
        written = false, error = errno;
    if (written && std::rename(temporary.c_str(), path) != 0)
        written = false, error = errno;
    if (!written)
    {
        unlink(temporary.c_str());
        errno = error;
    }
    return written;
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
        std::printf("envelopes popped by kind:\n");
        for (const auto& [type, count] : envelopes)
            std::printf("  %-20s %d\n", Wire::EnumNameServerEnvelopeType(type), count);
        std::printf("game messages forwarded to players by kind:\n");
        for (const auto& [type, count] : forwarded)
            std::printf("  %-20s %d\n", Wire::EnumNameGameMessageType(type), count);
        if (unreadable != 0)
            std::printf("  unreadable: %d\n", unreadable);
    }
};

// The players come and go as the scenario says, each played by a client host of its own
// while it is in the world.
class Session
{
public:
    Session(QvGame* server, const ClientWorld& world, const Scenario& scenario, int frames)
        : server(server)
        , world(world)
        , scenario(scenario)
        , frames(frames)
        , players(scenario.players.size())
        , waiting(scenario.players.size())
    {
        BackEnd::InstallServices(backEnd);
        backEnd.SetLog([](const std::string& line) { std::printf("[back end] %s\n", line.c_str()); });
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
            int frame = int(next);
            ComeAndGo(frame);
            // Each client types what is due, handles what the server sent it last frame
            // and sends its own.
            for (size_t i = 0; i < players.size(); ++i)
            {
                if (!players[i])
                    continue;
                ClientHost& player = *players[i];
                Type(frame, i);
                std::vector<Bytes> messages;
                player.Frame(frame * double(kFrameTime), kFrameTime, messages);
                for (const Bytes& message : messages)
                    Push(ClientMessageEnvelope(player.Id(), message));
            }
            for (const ScenarioPurchase& purchase : scenario.purchases)
                if (purchase.frame == frame)
                    BackEnd::NotifyPurchase(backEnd, UserId(purchase.player), purchase.product);
            for (const Bytes& envelope : backEnd.Advance())
                Push(envelope);
            qv_Game_Update(server, kFrameTime);
            for (const Bytes& envelope : PopAll())
                Handle(envelope);
        }
        std::printf("%d frames of %.4f s\n", frames, double(kFrameTime));
        PrintNotPlayed();
        traffic.Print();
        std::printf("back-end answers still pending: %zu\n", backEnd.Pending());
    }

private:
    static std::string UserId(uint32_t player) { return "user-" + std::to_string(player); }

    // The players who leave at frame go first, then those who join or join again.
    void ComeAndGo(int frame)
    {
        for (size_t i = 0; i < players.size(); ++i)
            if (players[i] && scenario.players[i].leaves == frame)
                Leave(i, frame);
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
            std::printf("[client %u host] joins at frame %d\n", id, frame);
        players[index] = std::make_unique<ClientHost>(id, std::move(appearance), world);
        Push(PlayerJoinedEnvelope(id, UserId(id), plan.name, players[index]->GetAppearance()));
    }

    // The client goes with its player; its errors stay counted, and the lines it had not
    // typed yet are not played.
    void Leave(size_t index, int frame)
    {
        uint32_t id = players[index]->Id();
        std::printf("[client %u host] leaves at frame %d\n", id, frame);
        departedErrors += players[index]->Errors();
        players[index].reset();
        DropWaiting(index);
        Push(PlayerLeftEnvelope(id));
    }

    // The player's chat lines of the frame, then its whispers, in the scenario's order,
    // join the lines it has still to type; they are typed in that order, each once the
    // client can type it. One the client still cannot type after the wait is typed all the
    // same, for the client host to report.
    void Type(int frame, size_t index)
    {
        uint32_t id = uint32_t(index + 1);
        std::deque<Line>& queue = waiting[index];
        for (const ScenarioChatLine& line : scenario.chat)
            if (line.frame == frame && line.player == id)
                queue.push_back({frame, &line, nullptr});
        for (const ScenarioWhisper& whisper : scenario.whispers)
            if (whisper.frame == frame && whisper.player == id)
                queue.push_back({frame, nullptr, &whisper});
        ClientHost& player = *players[index];
        while (!queue.empty())
        {
            const Line& line = queue.front();
            bool ready = line.chat != nullptr ? player.KnowsChannel(line.chat->channel)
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

    void DropWaiting(size_t index)
    {
        for (const Line& line : waiting[index])
            ++(line.chat != nullptr ? notPlayed.chat : notPlayed.whispers);
        waiting[index].clear();
    }

    // What the scenario asked for and the run did not play: what lies after its last
    // frame, and the lines still waiting when their player left or the run ended.
    void PrintNotPlayed()
    {
        for (size_t i = 0; i < waiting.size(); ++i)
            DropWaiting(i);
        auto after = [&](int frame) { return frame > frames; };
        for (const ScenarioChatLine& line : scenario.chat)
            notPlayed.chat += after(line.frame);
        for (const ScenarioWhisper& whisper : scenario.whispers)
            notPlayed.whispers += after(whisper.frame);
        for (const ScenarioPurchase& purchase : scenario.purchases)
            notPlayed.purchases += after(purchase.frame);
        for (const ScenarioPlayer& player : scenario.players)
        {
            notPlayed.joins += after(player.joins) + (player.rejoins && after(*player.rejoins));
            notPlayed.leaves += player.leaves && after(*player.leaves);
        }
        if (notPlayed.chat + notPlayed.whispers + notPlayed.purchases + notPlayed.joins + notPlayed.leaves == 0)
            return;
        std::printf("not played: %s, %s, %s, %s, %s\n", Counted(notPlayed.chat, "chat line").c_str(),
                    Counted(notPlayed.whispers, "whisper").c_str(), Counted(notPlayed.purchases, "purchase").c_str(),
                    Counted(notPlayed.joins, "join").c_str(), Counted(notPlayed.leaves, "leave").c_str());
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
        for (const std::unique_ptr<ClientHost>& player : players)
            if (player && Addresses(forward.player_ids(), player->Id()))
                player->Receive(bytes);
    }

    // The back end answers a few frames later, as a remote one would.
    void Answer(const Wire::RpcRequestEnvelope& request) { backEnd.Receive(request); }

    QvGame* server;
    const ClientWorld& world;
    const Scenario& scenario;
    int frames;
    // By player number less one; empty while the player is away.
    std::vector<std::unique_ptr<ClientHost>> players;
    // A chat line or a whisper of the scenario, from its frame on.
    struct Line
    {
        int frame;
        const ScenarioChatLine* chat;
        const ScenarioWhisper* whisper;
    };
    // By player number less one: the lines its client has not typed yet.
    std::vector<std::deque<Line>> waiting;
    struct
    {
        int chat = 0;
        int whispers = 0;
        int purchases = 0;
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
    std::printf("server state:\n%s\n", state->data);
    qv_Buffer_Free(state);
}

} // namespace

int RunWorld(const char* path, std::optional<int> frames)
{
    std::optional<ReadResult> read = ReadWorld(path);
    if (!read)
        return 2;
    const Bytes& bytes = read->bundle;
    if (bytes.size() > size_t(INT32_MAX))
    {
        std::fprintf(stderr, "qvhost: %s is too large for a bundle\n", path);
        return 2;
    }
    QvGameServerBundle bundle{int32_t(bytes.size()), bytes.data()};
    QvGameServerCallbacks callbacks{nullptr, nullptr, OnServerLog};
    QvGame* server = qv_Game_CreateServer(&bundle, &callbacks);
    if (server == nullptr)
    {
        std::fprintf(stderr, "qvhost: no world server was created from %s\n", path);
        return 1;
    }
    int clientErrors = 0;
    {
        Session session(server, read->clients, read->scenario, frames.value_or(read->scenario.frames));
        session.Run();
        clientErrors = session.ClientErrors();
    }
    PrintState(server);
    qv_Game_Destroy(server);
    return serverErrors == 0 && clientErrors == 0 ? 0 : 1;
}

int PackWorld(const char* folder, const char* out)
{
    auto packed = PackFolder(folder);
    if (!packed)
        return 2;
    const Bytes& bytes = packed->second.bytes;
    if (!WriteWhole(out, bytes))
    {
        std::fprintf(stderr, "qvhost: cannot write %s: %s\n", out, std::strerror(errno));
        return 2;
    }
    std::printf("packed %s into %s: %zu bytes\n", folder, out, bytes.size());
    return 0;
}

} // namespace Quorvale::Tools
