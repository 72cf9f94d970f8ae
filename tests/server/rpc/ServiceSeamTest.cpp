// A service on the seam, driven as the host drives a world: a script sends through it,
// the request leaves as an RpcRequest envelope, and the answer fed back through the
// exports (or its time-out) reaches the script's callback in its own sandbox. Off a world
// server the seam is not there.
#include "game/core/Game.h"
#include "game/core/ServerSide.h"
#include "schema/EnvelopeReader.h"
#include "schema/rpc/common_generated.h"
#include "script/VM.h"
#include "server/rpc/RequestManager.h"
#include "server/rpc/ServiceHost.h"
#include "tests/server/ServerHost.h"
#include "tests/server/rpc/TestService.h"
#include "tests/support/GameHost.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace Quorvale::Test {
namespace {

using Server::RPC::RequestManager;
using Server::RPC::ServiceHost;

int64_t clockNow = 0;
int64_t FakeClock()
{
    return clockNow;
}

// A world past its first update whose globals hold EchoSend.
struct EchoWorld
{
    ServerHost host{ArchiveWorld()};

    EchoWorld()
    {
        host.Update();
        Game* game = host.Game();
        EXPECT_EQ(game->GetVM()->Protected(game->MainState(), 0, 0, [](lua_State* S) { RegisterEchoService(S); }),
                  0);
    }

    EchoService& Service() { return ServiceHost::Of(host.Game()->MainState()).GetService<EchoService>(); }

    // Runs EchoSend(text) from a world script; gives back the id its RpcRequest carried.
    uint64_t Send(const std::string& text)
    {
        EXPECT_TRUE(host.Run("EchoSend('" + text + "', function(answered) hub.answered = answered end)"));
        std::vector<Bytes> queued = host.Pop();
        EXPECT_EQ(queued.size(), 1u);
        if (queued.empty())
            return 0;
        EnvelopeReader reader(queued[0]);
        const auto* request = reader.As<Wire::RpcRequestEnvelope>();
        EXPECT_NE(request, nullptr);
        if (request == nullptr)
            return 0;
        EXPECT_EQ(request->payload_type(), Wire::RpcRequestPayload::GetValue);
        const auto* table = static_cast<const Wire::rpc::TextRequest*>(request->payload());
        EXPECT_EQ(table != nullptr && table->text() != nullptr ? table->text()->str() : "", text);
        return request->request_id();
    }
};

TEST(ServiceSeam, AScriptsRequestIsAnsweredThroughTheExports)
{
    EchoWorld world;
    uint64_t id = world.Send("key");
    ASSERT_NE(id, 0u);
    world.host.Push(RpcResponse(id));
    world.host.Update();
    EXPECT_EQ(world.host.Number("hub.answered == true and 1 or 0"), 1u);
    EXPECT_EQ(world.Service().sent, std::vector<std::string>{"key"});
    EXPECT_EQ(world.Service().answered, 1u);
    EXPECT_EQ(world.Service().failed, 0u);
}

TEST(ServiceSeam, AnUnansweredRequestFailsToItsCallback)
{
    clockNow = 0;
    RequestManager::Clock previous = RequestManager::SetClock(FakeClock);
    {
        EchoWorld world;
        ASSERT_NE(world.Send(""), 0u);
        clockNow += RequestManager::RequestTimeoutSeconds * RequestManager::kTicksPerSecond;
        for (uint64_t i = 0; i < RequestManager::TimeoutSweepInterval; ++i)
            world.host.Update();
        EXPECT_EQ(world.host.Number("hub.answered == false and 1 or 0"), 1u);
        EXPECT_EQ(world.Service().failed, 1u);
        EXPECT_EQ(world.Service().answered, 0u);
    }
    RequestManager::SetClock(previous);
}

// A game that is no world server, client or server side, has no seam.
TEST(ServiceSeam, OffAWorldServerTheSeamRaisesNotSupportedOnClient)
{
    for (bool serverSide : {false, true})
    {
        GameHost host;
        host.game->SetServer(serverSide);
        RegisterEchoService(host.State());
        EXPECT_EQ(ServiceHost::TryOf(host.State()), nullptr);
        EXPECT_FALSE(host.Run("EchoSend('key', function() end)"));
        std::vector<std::string> errors = host.Errors();
        EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const std::string& line) {
            return line.find(kNotSupportedOnClient) != std::string::npos;
        })) << serverSide;
    }
}

} // namespace
} // namespace Quorvale::Test
