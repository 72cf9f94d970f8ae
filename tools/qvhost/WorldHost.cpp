// WorldHost: reading the world, the frame loop, and the envelopes between the server, the
// simulated players and the stand-in back end.
#include "tools/qvhost/WorldHost.h"

#include "tools/backend/PaymentsAnswers.h"
#include "tools/backend/StandInBackEnd.h"
#include "tools/qvhost/Envelopes.h"
#include "tools/qvhost/SimulatedPlayers.h"
#include "tools/worldpack/WorldFolder.h"

#include <quorvale/quorvale.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <system_error>

namespace Quorvale::Tools {
namespace {

constexpr int kFrames = 300;
constexpr float kFrameTime = 1.0f / 30.0f;
constexpr int32_t kPopBatch = 32;
// The back end reports one purchase by player 1 once it has settled in (at 2 s).
constexpr int kPurchaseFrame = 60;
// Player 1 waves once it has settled in and player 2 waves back after its move to the
// arena (at 4 s, frame 120). They talk in the lobby before the move and whisper after it:
// the chat does not care which scene a player is in.
PlayerPlan FirstPlayerPlan()
{
    PlayerPlan plan;
    plan.appearance = {{"straw-hat", "red-scarf"}, "dog", "rex", "Rex"};
    plan.waveFrame = 30;
    plan.talkFrame = 60;
    plan.talk = "hello, lobby";
    plan.whisperFrame = 150;
    plan.whisper = "meet me at the fountain";
    return plan;
}

PlayerPlan SecondPlayerPlan()
{
    PlayerPlan plan;
    plan.appearance = {{"boots"}, "", "", ""};
    plan.waveFrame = 200;
    plan.talkFrame = 90;
    plan.talk = "hi, player 1";
    plan.whisperFrame = 180;
    plan.whisper = "on my way";
    return plan;
}

int serverErrors = 0;

void OnServerLog(const char* text)
{
    // The server's lines carry their level as a prefix.
    if (std::string(text).rfind("error: ", 0) == 0)
        ++serverErrors;
    std::printf("[server] %s\n", text);
    std::fflush(stdout);
}

// A folder is packed; any other path is taken as the bytes of a bundle.
std::optional<Bytes> ReadWorld(const char* path)
{
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
    {
        WorldFolder folder = LoadWorldFolder(path);
        if (!folder.error.empty())
        {
            std::fprintf(stderr, "qvhost: %s\n", folder.error.c_str());
            return std::nullopt;
        }
        PackResult packed = Pack(folder.world);
        if (!packed.error.empty())
        {
            std::fprintf(stderr, "qvhost: %s\n", packed.error.c_str());
            return std::nullopt;
        }
        return packed.bytes;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file)
    {
        std::fprintf(stderr, "qvhost: cannot read %s\n", path);
        return std::nullopt;
    }
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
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

class Session
{
public:
    explicit Session(QvGame* server)
        : server(server)
        , players{SimulatedPlayer(1, FirstPlayerPlan()), SimulatedPlayer(2, SecondPlayerPlan())}
    {
        BackEnd::InstallServices(backEnd);
        backEnd.SetLog([](const std::string& line) { std::printf("[back end] %s\n", line.c_str()); });
    }

    void Run()
    {
        // The joins wait in the server's queue until its first update has loaded the world.
        for (const SimulatedPlayer& player : players)
        {
            std::string id = std::to_string(player.Id());
            Push(PlayerJoinedEnvelope(player.Id(), "user-" + id, "Player " + id, player.GetAppearance()));
        }
        for (int frame = 1; frame <= kFrames; ++frame)
        {
            for (SimulatedPlayer& player : players)
                Send(player, [&](std::vector<Bytes>& replies) { player.Act(frame, replies); });
            if (frame == kPurchaseFrame)
                BackEnd::NotifyPurchase(backEnd, "user-1", "wave_skip");
            for (const Bytes& envelope : backEnd.Advance())
                Push(envelope);
            qv_Game_Update(server, kFrameTime);
            for (const Bytes& envelope : PopAll())
                Handle(envelope);
        }
        std::printf("%d frames of %.4f s\n", kFrames, double(kFrameTime));
        traffic.Print();
    }

private:
    void Push(const Bytes& envelope)
    {
        QvMessageBuffer buffer{int32_t(envelope.size()), envelope.data()};
        qv_Game_PushMessage(server, &buffer);
    }

    // What a player's client sends goes to the server through the host.
    template <class Body> void Send(const SimulatedPlayer& player, Body&& body)
    {
        std::vector<Bytes> replies;
        body(replies);
        for (const Bytes& message : replies)
            Push(ClientMessageEnvelope(player.Id(), message));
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
        for (SimulatedPlayer& player : players)
            if (Addresses(forward.player_ids(), player.Id()))
                Send(player, [&](std::vector<Bytes>& replies) { player.Receive(*message, replies); });
    }

    // The back end answers a few frames later, as a remote one would.
    void Answer(const Wire::RpcRequestEnvelope& request) { backEnd.Receive(request); }

    QvGame* server;
    SimulatedPlayer players[2];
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

int RunWorld(const char* path)
{
    std::optional<Bytes> bytes = ReadWorld(path);
    if (!bytes)
        return 2;
    if (bytes->size() > size_t(INT32_MAX))
    {
        std::fprintf(stderr, "qvhost: %s is too large for a bundle\n", path);
        return 2;
    }
    QvGameServerBundle bundle{int32_t(bytes->size()), bytes->data()};
    QvGameServerCallbacks callbacks{nullptr, OnServerLog, nullptr};
    QvGame* server = qv_Game_CreateServer(&bundle, &callbacks);
    if (server == nullptr)
    {
        std::fprintf(stderr, "qvhost: no world server was created from %s\n", path);
        return 1;
    }
    Session(server).Run();
    PrintState(server);
    qv_Game_Destroy(server);
    return serverErrors == 0 ? 0 : 1;
}

} // namespace Quorvale::Tools
