// libFuzzer target: the purchases and moderation commands a world takes from outside.
// The input is pushed as a host envelope and as a client's game message, and read as the
// fields of one moderation command and one purchase built from it; the stand-in back end
// answers every request the world sends. A moderator, a player of lower rank, a player
// without roles and a spectator are connected, and a script delivers purchases and
// listens to the moderation events, so the handlers reach past their checks. The server
// is made again now and then so that state cannot pile up.
#include "schema/EnvelopeReader.h"
#include "schema/EnvelopeBuilder.h"
#include "tests/server/ServerHost.h"
#include "tools/backend/StandInBackEnd.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

using namespace Quorvale;
using namespace Quorvale::Test;

namespace {

constexpr const char* kWorldScript = R"(
    Payments.PurchaseHandler = function(purchase, player)
        Payments.AcknowledgePurchase(purchase, purchase.product_id ~= '', function() end)
    end
    Moderation.OnBan:Connect(function() end)
    Moderation.OnMute:Connect(function() end)
    Moderation.OnKick:Connect(function() end)
)";
const char* const kUserIds[] = {"mod", "low", "plain", "nobody"};

Bytes Join(uint32_t id, const char* userId, int32_t rank, bool spectator)
{
    flatbuffers::FlatBufferBuilder builder;
    auto user = Wire::CreateUserTableDirect(builder, userId, userId);
    std::vector<int32_t> granted{18, 19, 20};
    auto permissions = builder.CreateVector(granted);
    std::vector<flatbuffers::Offset<Wire::PlayerRoleTable>> list{
        Wire::CreatePlayerRoleTable(builder, 0, 0, permissions, 0, rank)};
    auto roles = rank > 0 ? builder.CreateVector(list) : 0;
    return FinishEnvelopeBytes(builder, Wire::CreatePlayerJoinedEnvelope(builder, id, user, roles, 0, spectator));
}

struct FuzzWorld
{
    std::unique_ptr<ServerHost> host;
    Tools::BackEnd::StandInBackEnd backEnd{0};

    FuzzWorld()
        : host(std::make_unique<ServerHost>(ArchiveWorld()))
    {
        Tools::BackEnd::InstallServices(backEnd);
        host->Push(Join(1, kUserIds[0], 1, false));
        host->Push(Join(2, kUserIds[1], 5, false));
        host->Push(Join(3, kUserIds[2], 0, false));
        host->Push(Join(9, "watcher", 0, true));
        host->Update();
        if (!host->Run(kWorldScript))
            __builtin_trap();
    }

    // One frame: the due answers in, an update, the requests out to the back end.
    void Frame()
    {
        for (const Bytes& answer : backEnd.Advance())
            host->Push(answer);
        host->Update();
        for (const Bytes& envelope : host->Pop())
        {
            EnvelopeReader reader(envelope);
            if (const auto* request = reader.As<Wire::RpcRequestEnvelope>())
                backEnd.Receive(*request);
        }
    }
};

int32_t Int(const uint8_t* data, size_t size, size_t at)
{
    int32_t value = 0;
    if (at + sizeof(value) <= size)
        std::memcpy(&value, data + at, sizeof(value));
    return value;
}

Bytes CommandFrom(const uint8_t* data, size_t size)
{
    flatbuffers::FlatBufferBuilder builder;
    uint32_t target = size > 0 ? data[0] % 5 : 0;
    auto command = Wire::CreateModerationCommand(builder, target, Int(data, size, 1) % 6, Int(data, size, 5));
    return FinishGameMessageBytes(builder, command);
}

Bytes PurchaseFrom(const uint8_t* data, size_t size)
{
    flatbuffers::FlatBufferBuilder builder;
    std::string text(reinterpret_cast<const char*>(data), size);
    const char* buyer = kUserIds[size > 1 ? data[1] % 4 : 0];
    auto purchase = Wire::CreateWorldProductPurchaseDirect(builder, text.c_str(), text.c_str(), buyer,
                                                           int64_t(Int(data, size, 2)));
    return FinishEnvelopeBytes(builder, Wire::CreatePaymentEnvelope(builder, purchase));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Never destroyed at exit: the library's own statics may be gone by then.
    static FuzzWorld* world = nullptr;
    static int runs = 0;
    if (world == nullptr || ++runs % 256 == 0)
    {
        delete world;
        world = new FuzzWorld();
    }
    // The log grows with every run otherwise.
    ServerLog().clear();
    Bytes bytes(data, data + size);
    uint32_t sender = size > 0 ? data[0] % 4 : 1;
    world->host->Push(bytes);
    world->host->PushClient(sender, bytes);
    world->host->PushClient(sender, CommandFrom(data, size));
    world->host->Push(PurchaseFrom(data, size));
    world->Frame();
    world->Frame();
    return 0;
}
