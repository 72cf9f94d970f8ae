// WorldHost: reading the world, the frame loop, and the envelopes between the server, the
// players' clients and the stand-in back end.
#include "tools/qvhost/WorldHost.h"

#include "tools/backend/PaymentsAnswers.h"
#include "tools/backend/StandInBackEnd.h"
#include "tools/qvhost/Envelopes.h"
#include "tools/qvhost/ClientHost.h"
#include "tools/worldpack/WorldFolder.h"

#include <quorvale/quorvale.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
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
// The players talk in the lobby before player 2 moves to the arena (at 4 s, frame 120)
// and whisper after it: the chat does not care which scene a player is in. (When they
// wave is up to the client scripts the world ships.)
PlayerPlan FirstPlayerPlan()
{
    PlayerPlan plan;
    plan.appearance = {{"straw-hat", "red-scarf"}, "dog", "rex", "Rex"};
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

// The bundle the server is made from, and what the clients know of the world.
struct ReadResult
{
    Bytes bundle;
    ClientWorld clients;
};

// A folder is packed, with its client scripts; any other path is taken as the bytes of a
// bundle, whose clients run no scripts of their own.
std::optional<ReadResult> ReadWorld(const char* path)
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
        ReadResult read{std::move(packed.bytes), {std::move(packed.clientScripts), {}}};
        for (const WorldAsset& asset : folder.world.assets)
            read.clients.assetPaths.emplace_back(asset.id, asset.path);
        return read;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file)
    {
        std::fprintf(stderr, "qvhost: cannot read %s\n", path);
        return std::nullopt;
    }
    return ReadResult{Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()), {}};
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
    Session(QvGame* server, const ClientWorld& world)
        : server(server)
    {
        players.push_back(std::make_unique<ClientHost>(1, FirstPlayerPlan(), world));
        players.push_back(std::make_unique<ClientHost>(2, SecondPlayerPlan(), world));
        BackEnd::InstallServices(backEnd);
        backEnd.SetLog([](const std::string& line) { std::printf("[back end] %s\n", line.c_str()); });
    }

    // The errors the players' clients logged.
    int ClientErrors() const
    {
        int errors = 0;
        for (const std::unique_ptr<ClientHost>& player : players)
            errors += player->Errors();
        return errors;
    }

    void Run()
    {
        // The joins wait in the server's queue until its first update has loaded the world.
        for (const std::unique_ptr<ClientHost>& player : players)
        {
            std::string id = std::to_string(player->Id());
            Push(PlayerJoinedEnvelope(player->Id(), "user-" + id, "Player " + id, player->GetAppearance()));
        }
        for (int frame = 1; frame <= kFrames; ++frame)
        {
            // Each client handles what the server sent it last frame and sends its own.
            for (const std::unique_ptr<ClientHost>& player : players)
            {
                std::vector<Bytes> messages;
                player->Frame(frame, frame * double(kFrameTime), kFrameTime, messages);
                for (const Bytes& message : messages)
                    Push(ClientMessageEnvelope(player->Id(), message));
            }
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
            if (Addresses(forward.player_ids(), player->Id()))
                player->Receive(bytes);
    }

    // The back end answers a few frames later, as a remote one would.
    void Answer(const Wire::RpcRequestEnvelope& request) { backEnd.Receive(request); }

    QvGame* server;
    std::vector<std::unique_ptr<ClientHost>> players;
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
    QvGameServerCallbacks callbacks{nullptr, OnServerLog, nullptr};
    QvGame* server = qv_Game_CreateServer(&bundle, &callbacks);
    if (server == nullptr)
    {
        std::fprintf(stderr, "qvhost: no world server was created from %s\n", path);
        return 1;
    }
    int clientErrors = 0;
    {
        Session session(server, read->clients);
        session.Run();
        clientErrors = session.ClientErrors();
    }
    PrintState(server);
    qv_Game_Destroy(server);
    return serverErrors == 0 && clientErrors == 0 ? 0 : 1;
}

} // namespace Quorvale::Tools
