// The back-end request round trip through the server (envelope 6 out, envelope 7 back,
// the time-out on a replaced clock), value synchronisation to the right players, and
// the state dump.
#include "schema/EnvelopeReader.h"
#include "server/GameServer.h"
#include "script/VM.h"
#include "server/rpc/RequestManager.h"
#include "server/rpc/ServiceHost.h"
#include "tests/server/ServerHost.h"

#include <gtest/gtest.h>

#include <lualib.h>

namespace Quorvale::Test {
namespace {

using Server::RPC::BaseRequest;
using Server::RPC::RequestManager;

struct Outcome
{
    uint64_t requestId;
    bool failed;
    bool answered;
};

std::vector<Outcome>& Outcomes()
{
    static std::vector<Outcome> outcomes;
    return outcomes;
}

// A request of the tests: it records how it ended, and raises when asked to.
class ProbeRequest : public BaseRequest
{
public:
    explicit ProbeRequest(bool raise = false)
        : BaseRequest(uint8_t(Wire::RpcRequestPayload::ExecuteHTTP))
        , raise(raise)
    {
    }

    void HandleResponse(lua_State* L, uint64_t requestId, const Wire::RpcResponseEnvelope* envelope,
                        bool failed) override
    {
        Outcomes().push_back({requestId, failed, envelope != nullptr});
        if (raise)
            luaL_error(L, "the probe's handler broke");
    }

protected:
    flatbuffers::Offset<void> Build(flatbuffers::FlatBufferBuilder& builder) override
    {
        return Wire::rpc::http::CreateExecuteHTTPRequest(builder).Union();
    }

private:
    bool raise;
};

int64_t clockNow = 0;
int64_t FakeClock()
{
    return clockNow;
}

// Sends a probe the way a service does, from native code running on the server's state;
// gives back the id the RpcRequest envelope carried.
uint64_t SendProbe(ServerHost& host, bool raise = false)
{
    auto* server = dynamic_cast<Server::GameServer*>(host.Game());
    lua_State* L = host.ScriptThread();
    server->GetVM()->Protected(L, 0, 0, [&](lua_State* S) {
        Server::RPC::ServiceHost::Of(S).SendRequest(S, 0, std::make_unique<ProbeRequest>(raise));
    });
    std::vector<Bytes> queued = host.Pop();
    EXPECT_EQ(queued.size(), 1u);
    if (queued.empty())
        return 0;
    EnvelopeReader reader(queued[0]);
    const auto* request = reader.As<Wire::RpcRequestEnvelope>();
    EXPECT_NE(request, nullptr);
    EXPECT_EQ(request->payload_type(), Wire::RpcRequestPayload::ExecuteHTTP);
    return request != nullptr ? request->request_id() : 0;
}

TEST(ServerRequests, AnAnswerReachesItsRequestOnceAndTheRestTimeOut)
{
    Outcomes().clear();
    RequestManager::SetClock(FakeClock);
    ServerHost host(ArchiveWorld());
    host.Update();
    uint64_t answered = SendProbe(host);
    uint64_t unanswered = SendProbe(host);
    ASSERT_NE(answered, 0u);
    EXPECT_NE(answered, unanswered);

    host.Push(RpcResponse(answered));
    host.Push(RpcResponse(answered));
    host.Push(RpcResponse(424242));
    host.Update();
    ASSERT_EQ(Outcomes().size(), 1u);
    EXPECT_EQ(Outcomes()[0].requestId, answered);
    EXPECT_FALSE(Outcomes()[0].failed);

    // Five whole seconds later the next sweep (every tenth update) fails the other one.
    clockNow += 5 * RequestManager::kTicksPerSecond;
    for (int i = 0; i < 10; ++i)
        host.Update();
    ASSERT_EQ(Outcomes().size(), 2u);
    EXPECT_EQ(Outcomes()[1].requestId, unanswered);
    EXPECT_TRUE(Outcomes()[1].failed);
    EXPECT_FALSE(Outcomes()[1].answered);
    host.Push(RpcResponse(unanswered));
    host.Update();
    EXPECT_EQ(Outcomes().size(), 2u);
    RequestManager::SetClock(nullptr);
}

TEST(ServerRequests, PendingRequestsDieWithTheServerUnanswered)
{
    Outcomes().clear();
    {
        ServerHost host(ArchiveWorld());
        SendProbe(host);
    }
    EXPECT_TRUE(Outcomes().empty());
}

TEST(ServerRequests, ValuesSyncToTheirOwnPlayers)
{
    ServerHost host(ArchiveWorld());
    host.Update();
    ASSERT_TRUE(host.Run(R"(
        players = {}
        server.PlayerConnected:Connect(function(p) players[p.id] = p end)
    )"));
    host.Push(PlayerJoined(1));
    host.Push(PlayerJoined(2));
    host.Update();
    host.Pop();
    ASSERT_TRUE(host.Run(R"(
        mine = IntValue.new("mine", 0, players[2])
        shared = IntValue.new("shared", 0)
        mine.value = 5
        shared.value = 6
    )"));
    std::vector<Forwarded> sent = host.PopForwarded();
    // The shared value belongs to a behaviour in no scene: nobody hears of it yet.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Type(), Wire::GameMessageType::ValueChanged);
    EXPECT_EQ(sent[0].playerIds, std::vector<uint32_t>{2});
}

TEST(ServerRequests, TheDumpOfAFreshServerAndOfNamesThatAreNoText)
{
    ServerHost host(ArchiveWorld());
    EXPECT_EQ(host.Serialize(), "{\n\"players\": [],\n\"scenes\": []\n}");
    host.Update();
    JoinOptions options;
    options.name = std::string("a\xff\xfe" "b", 4);
    host.Push(PlayerJoined(1, options));
    host.Update();
    std::string dump = host.Serialize();
    EXPECT_NE(dump.find("\"name\": \"a\xEF\xBF\xBD\xEF\xBF\xBD" "b\""), std::string::npos) << dump;
    // A handle that is no world server gives nothing.
    EXPECT_EQ(qv_GameServer_Serialize(nullptr), nullptr);
}

} // namespace
} // namespace Quorvale::Test
