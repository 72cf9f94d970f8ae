// The request manager as the world server drives it: ids from the game's counter, the
// request envelope it hands on, answers read from real envelope bytes with the verifying
// reader, and the time-out sweep on a replaced clock.
#include <gtest/gtest.h>

#include "schema/EnvelopeBuilder.h"
#include "schema/EnvelopeReader.h"
#include "schema/WireBuilder.h"
#include "server/rpc/RequestEnvelope.h"
#include "server/rpc/RequestManager.h"
#include "server/rpc/Response.h"
#include "tests/schema/WireInspect.h"
#include "tests/support/GameHost.h"

#include <lualib.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quorvale::Server::RPC {
namespace {

using Builder = flatbuffers::FlatBufferBuilder;
using Voffsets = std::vector<flatbuffers::voffset_t>;
using Testing::FieldOffset;
using Testing::StoredFields;
using PayloadType = Wire::RpcResponsePayload;

// The text the failing handlers raise. The checks search the logged errors for it.
constexpr const char* kHandlerFailed = "handler failed";

// A response whose error is always 0, wrapping an HTTP response table.
class TestResponse : public BaseResponse<Wire::rpc::http::ExecuteHTTPResponse>
{
public:
    using BaseResponse::BaseResponse;
    uint16_t GetError() const override { return 0; }
};

using TestHandler = Request<Wire::rpc::http::ExecuteHTTPRequest, TestResponse>::Callback;

// A request whose payload is an empty HTTP request table.
class TestRequest : public Request<Wire::rpc::http::ExecuteHTTPRequest, TestResponse>
{
public:
    using Request::Request;

protected:
    flatbuffers::Offset<void> Build(Builder& builder) override
    {
        return Wire::rpc::http::CreateExecuteHTTPRequest(builder).Union();
    }
};

// What one handler call received.
struct Delivery
{
    uint64_t requestId;
    // False when the handler was called without a response, as on a time-out.
    bool hasResponse;
    // False when there was a response but it held no payload table of the request's own type.
    bool hasTable;
    std::string tag;

    bool operator==(const Delivery&) const = default;
};

// A file-level variable, because SetClock takes a plain function, and a plain function cannot
// reach fixture members.
int64_t fakeTicks = 0;
int64_t FakeClock()
{
    return fakeTicks;
}

class RequestManagerTest : public ::testing::Test
{
protected:
    RequestManagerTest()
    {
        host.game->SetServer(true);
        // Sent messages are collected here and not transmitted anywhere.
        manager.SetSendCallback([this](std::unique_ptr<Message> message) { sent.push_back(std::move(message)); });
        // Reset because the variable outlives each fixture.
        fakeTicks = 0;
        // SetClock returns the clock it replaces, and the destructor puts that clock back.
        previousClock = RequestManager::SetClock(&FakeClock);
    }
    ~RequestManagerTest() override { RequestManager::SetClock(previousClock); }

    lua_State* L() const { return host.State(); }

    // A request whose handler records what it got, then runs then (if any).
    std::unique_ptr<TestRequest> MakeRequest(std::string tag = {}, std::function<void(Delivery&)> then = {})
    {
        return std::make_unique<TestRequest>(
            [this, tag, then](lua_State*, uint64_t requestId, std::unique_ptr<TestResponse> response) {
                // A response without a table still counts as a response, which keeps hasResponse
                // and hasTable apart.
                Delivery delivery{requestId, response != nullptr, response && response->table, tag};
                deliveries.push_back(delivery);
                if (then)
                    then(delivery);
            });
    }

    // As the world server does: an id from the game's counter, then the manager's Send.
    uint64_t Send(std::string tag = {}, std::function<void(Delivery&)> then = {})
    {
        // The id comes from the game's counter, which starts at 1 on a fresh host: the first Send
        // returns 1 and the second returns 2.
        uint64_t requestId = host.game->Pending().Add(nullptr, 0);
        manager.Send(requestId, MakeRequest(std::move(tag), std::move(then)));
        return requestId;
    }

    // ResetLeaderboard gets a leaderboard table and every other type gets an empty HTTP response
    // table. Without a payload, the offset stays null and the field is absent.
    static std::vector<uint8_t> AnswerBytes(uint64_t requestId, PayloadType type = PayloadType::ExecuteHTTP,
                                            bool withPayload = true)
    {
        Builder builder(kBuilderInitialSize);
        flatbuffers::Offset<void> payload;
        if (withPayload && type == PayloadType::ResetLeaderboard)
            payload = Wire::rpc::leaderboard::CreateResetResponse(builder).Union();
        else if (withPayload)
            payload = Wire::rpc::http::CreateExecuteHTTPResponse(builder).Union();
        return FinishEnvelopeBytes(builder, Wire::CreateRpcResponseEnvelope(builder, requestId, type, payload));
    }

    // The world server's message handler: verify, and pass on only a response envelope.
    void Deliver(const std::vector<uint8_t>& bytes)
    {
        EnvelopeReader reader(bytes.data(), bytes.size());
        // As returns null for bytes that fail verification or are another envelope type.
        // HandleResponse receives that null unchanged, as the malformed-envelope checks rely on.
        manager.HandleResponse(L(), reader.As<Wire::RpcResponseEnvelope>());
    }
    void Answer(uint64_t requestId) { Deliver(AnswerBytes(requestId)); }

    // Converts seconds to ticks: Advance(5) adds 5 * kTicksPerSecond.
    void Advance(double seconds) { fakeTicks += static_cast<int64_t>(seconds * RequestManager::kTicksPerSecond); }
    void Update(int count)
    {
        for (int i = 0; i < count; ++i)
            manager.Update(L());
    }

    Quorvale::Test::GameHost host;
    RequestManager manager; // after host: pending requests go before the game and its VM
    std::vector<std::unique_ptr<Message>> sent;
    std::vector<Delivery> deliveries;
    RequestManager::Clock previousClock = nullptr;
};

TEST_F(RequestManagerTest, SendHandsOnARequestEnvelopeWithTheIdTypeAndPayload)
{
    EXPECT_EQ(Send(), 1u);
    EXPECT_EQ(Send(), 2u);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(manager.IsPending(1) && manager.IsPending(2));

    const Message& message = *sent[1];
    EXPECT_EQ(message.kind, MessageKindEnvelope);
    EnvelopeReader reader(message.bytes);
    ASSERT_TRUE(reader.IsValid());
    EXPECT_EQ(reader.Type(), Wire::ServerEnvelopeType::RpcRequest);
    const auto* envelope = reader.As<Wire::RpcRequestEnvelope>();
    ASSERT_NE(envelope, nullptr);
    EXPECT_EQ(envelope->request_id(), 2u);
    EXPECT_EQ(envelope->payload_type(), Wire::RpcRequestPayload::ExecuteHTTP);
    EXPECT_NE(envelope->payload_as_ExecuteHTTP(), nullptr);

    // The bytes themselves: id at voffset 4, type byte 27 at 6, payload at 8.
    EXPECT_EQ(StoredFields(envelope), (Voffsets{4, 6, 8}));
    // Reads the raw bytes at the field offsets, so the stored encoding is checked and not only the
    // getters.
    const auto* table = reinterpret_cast<const uint8_t*>(envelope);
    EXPECT_EQ(flatbuffers::ReadScalar<uint64_t>(table + FieldOffset(envelope, 4)), 2u);
    // The type byte matches TestRequest::kPayloadType, which the next line pins.
    EXPECT_EQ(table[FieldOffset(envelope, 6)], 27);
    EXPECT_EQ(TestRequest::kPayloadType, 27);
}

TEST_F(RequestManagerTest, RequestEnvelopeLeavesFieldsAtTheirDefaultsOut)
{
    struct Case
    {
        uint64_t requestId;
        uint8_t payloadType;
        bool withPayload;
        Voffsets stored;
    };
    // A field at its default (id 0, type 0, null payload) is left out. The id 1 << 40 checks that
    // all 64 bits of the id survive.
    const Case cases[] = {
        {0, 0, false, {}},
        {7, 0, false, {4}},
        {0, 27, false, {6}},
        {0, 0, true, {8}},
        {1ull << 40, 27, true, {4, 6, 8}},
    };
    for (const Case& c : cases)
    {
        Builder builder(kBuilderInitialSize);
        flatbuffers::Offset<void> payload;
        if (c.withPayload)
            payload = Wire::rpc::http::CreateExecuteHTTPRequest(builder).Union();
        auto bytes =
            FinishEnvelopeBytes(builder, CreateRpcRequestEnvelope(builder, c.requestId, c.payloadType, payload));
        EnvelopeReader reader(bytes);
        const auto* envelope = reader.As<Wire::RpcRequestEnvelope>();
        ASSERT_NE(envelope, nullptr) << c.requestId;
        EXPECT_EQ(StoredFields(envelope), c.stored) << c.requestId;
        EXPECT_EQ(envelope->request_id(), c.requestId);
    }
}

TEST_F(RequestManagerTest, AnswerReachesItsOwnRequestOnceAndRemovesIt)
{
    uint64_t first = Send("first");
    uint64_t second = Send("second");
    Answer(second);
    EXPECT_EQ(deliveries, (std::vector<Delivery>{{second, true, true, "second"}}));
    EXPECT_FALSE(manager.IsPending(second));
    EXPECT_TRUE(manager.IsPending(first));

    Answer(second); // already answered
    Answer(99);     // never sent
    // Id 0 is never issued, because the counter starts at 1.
    Answer(0);
    EXPECT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(manager.PendingCount(), 1u);
    // Answers to unknown ids are dropped without logging an error.
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(RequestManagerTest, AnswerWithoutAPayloadOfTheRequestsTypeGivesAResponseWithANullTable)
{
    struct Case
    {
        PayloadType type;
        bool withPayload;
    };
    const Case cases[] = {
        {PayloadType::ResetLeaderboard, true}, // another service's answer
        {PayloadType::ExecuteHTTP, false},     // the right type, no table
        {PayloadType::NONE, false},
        {static_cast<PayloadType>(6), false}, // a number no table has
    };
    for (const Case& c : cases)
    {
        uint64_t requestId = Send();
        auto bytes = AnswerBytes(requestId, c.type, c.withPayload);
        ASSERT_TRUE(EnvelopeReader(bytes).IsValid());
        Deliver(bytes);
        ASSERT_EQ(deliveries.size(), 1u) << static_cast<int>(c.type);
        EXPECT_EQ(deliveries[0], (Delivery{requestId, true, false, ""})) << static_cast<int>(c.type);
        EXPECT_FALSE(manager.IsPending(requestId));
        deliveries.clear();
    }
}

TEST_F(RequestManagerTest, FailingHandlerIsLoggedOnceAndItsEntryIsGone)
{
    // One handler fails with a Lua error and the other with a C++ exception. Both must be caught
    // and logged once, with the Lua stack restored.
    const std::function<void(Delivery&)> failures[] = {
        [this](Delivery&) { luaL_error(L(), "%s", kHandlerFailed); },
        [](Delivery&) { throw std::runtime_error(kHandlerFailed); },
    };
    for (const auto& fail : failures)
    {
        int top = lua_gettop(L());
        uint64_t requestId = Send("", fail);
        Answer(requestId);
        // The second answer finds no entry, so the handler does not run again.
        Answer(requestId);
        EXPECT_EQ(deliveries.size(), 1u);
        ASSERT_EQ(host.Errors().size(), 1u);
        EXPECT_NE(host.Errors()[0].find(kHandlerFailed), std::string::npos) << host.Errors()[0];
        EXPECT_FALSE(manager.IsPending(requestId));
        EXPECT_EQ(lua_gettop(L()), top);
        deliveries.clear();
        host.host.ClearLog();
    }

    // In the sweep too: the failing handler does not keep the others from running.
    uint64_t failing = Send("", failures[0]);
    uint64_t other = Send();
    Advance(5);
    // The sweep is run directly. Five elapsed seconds already meet the time-out.
    manager.ExpireRequests(L(), RequestManager::RequestTimeoutSeconds);
    EXPECT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(host.Errors().size(), 1u);
    EXPECT_FALSE(manager.IsPending(failing) || manager.IsPending(other));
}

TEST_F(RequestManagerTest, HandlerMaySendANewRequestWhileItsAnswerIsDelivered)
{
    uint64_t followUp = 0;
    // The handler sends a new request while its own answer is being delivered.
    uint64_t first = Send("first", [&](Delivery&) { followUp = Send("follow-up"); });
    Answer(first);
    ASSERT_NE(followUp, 0u);
    EXPECT_FALSE(manager.IsPending(first));
    EXPECT_TRUE(manager.IsPending(followUp));
    EXPECT_EQ(sent.size(), 2u);

    Answer(followUp);
    EXPECT_EQ(deliveries, (std::vector<Delivery>{{first, true, true, "first"}, {followUp, true, true, "follow-up"}}));
}

TEST_F(RequestManagerTest, RequestFailsAtTheFirstSweepAfterFiveWholeSeconds)
{
    uint64_t early = Send("early");
    Advance(5);
    // Nine updates run no sweep, even though the request is already old enough.
    Update(9);
    EXPECT_TRUE(deliveries.empty()) << "the first sweep runs on the tenth update";
    Update(1);
    EXPECT_EQ(deliveries, (std::vector<Delivery>{{early, false, false, "early"}}));

    uint64_t late = Send("late");
    // Elapsed time is counted in whole seconds. At the 20th update the sweep sees 4 seconds and
    // keeps the request. One more tick makes 5, but the request only fails at the 30th update, the
    // next sweep.
    fakeTicks += 5 * RequestManager::kTicksPerSecond - 1; // 4.9999999 s: 4 whole seconds
    Update(10);
    EXPECT_EQ(deliveries.size(), 1u);
    fakeTicks += 1;
    Update(9);
    EXPECT_EQ(deliveries.size(), 1u) << "no sweep between the tenth updates";
    Update(1);
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[1], (Delivery{late, false, false, "late"}));

    // A late answer finds nothing pending.
    Answer(early);
    Answer(late);
    EXPECT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(manager.PendingCount(), 0u);
}

TEST_F(RequestManagerTest, SweepCollectsExpiredIdsBeforeRunningTheirHandlers)
{
    // Whichever expired handler runs first answers one of the other expired requests,
    // replaces the third under its own id and sends a fresh one.
    std::vector<uint64_t> ids;
    uint64_t fresh = 0;
    // Only the first handler that runs without a response acts. It answers one of the other
    // requests, so that one is delivered with a response before the sweep reaches it. It sends a
    // replacement under the third id, which destroys that request without calling its handler.
    // Finally it sends a fresh request.
    auto act = [&](Delivery& delivery) {
        if (delivery.hasResponse || fresh != 0)
            return;
        std::vector<uint64_t> others;
        for (uint64_t id : ids)
        {
            if (id != delivery.requestId)
                others.push_back(id);
        }
        Answer(others[0]);
        manager.Send(others[1], MakeRequest("replacement"));
        fresh = Send("fresh");
    };
    for (int i = 0; i < 3; ++i)
        ids.push_back(Send("expired", act));
    // Six seconds put all three requests past the time-out.
    Advance(6);
    manager.ExpireRequests(L(), RequestManager::RequestTimeoutSeconds);

    // One failure, one answer, and the replaced request never ran its handler.
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_FALSE(deliveries[0].hasResponse);
    EXPECT_TRUE(deliveries[1].hasResponse);
    EXPECT_NE(deliveries[0].requestId, deliveries[1].requestId);
    // Requests sent during the sweep are younger than a second and stay.
    EXPECT_EQ(manager.PendingCount(), 2u);
    EXPECT_TRUE(manager.IsPending(fresh));
    // The sum of the three ids minus the two that were delivered leaves the id that was replaced.
    uint64_t replaced = ids[0] + ids[1] + ids[2] - deliveries[0].requestId - deliveries[1].requestId;
    Answer(replaced);
    EXPECT_EQ(deliveries.back(), (Delivery{replaced, true, true, "replacement"}));
}

TEST_F(RequestManagerTest, SendUnderAPendingIdReplacesTheEarlierRequestWithoutItsHandler)
{
    // The token's use count shows whether the earlier request's handler, and with it the request,
    // is still alive.
    auto token = std::make_shared<int>(0);
    manager.Send(1, MakeRequest("earlier", [token](Delivery&) {}));
    EXPECT_EQ(token.use_count(), 2);
    manager.Send(1, MakeRequest("later"));
    EXPECT_EQ(token.use_count(), 1) << "the earlier request is destroyed";
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(manager.PendingCount(), 1u);

    Answer(1);
    EXPECT_EQ(deliveries, (std::vector<Delivery>{{1, true, true, "later"}}));
}

TEST_F(RequestManagerTest, MalformedResponseEnvelopesNeverReachAHandler)
{
    uint64_t requestId = Send();
    auto bytes = AnswerBytes(requestId);
    // Every truncation shorter than the full envelope must be rejected.
    for (size_t size = 0; size < bytes.size(); ++size)
        Deliver(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)));

    // A payload that points outside the buffer fails the root verifier.
    auto outside = bytes;
    EnvelopeReader reader(bytes);
    const auto* envelope = reader.As<Wire::RpcResponseEnvelope>();
    auto payloadField =
        static_cast<size_t>(reinterpret_cast<const uint8_t*>(envelope) - bytes.data()) + FieldOffset(envelope, 8);
    // Overwrites the payload's offset with a large value, so it points far past the end of the
    // buffer.
    flatbuffers::WriteScalar<uint32_t>(outside.data() + payloadField, 0x7FFFFF00u);
    Deliver(outside);

    // The id under another envelope type: the request envelope shares the layout, a
    // forwarded message does not.
    Builder builder(kBuilderInitialSize);
    auto asRequest = FinishEnvelopeBytes(
        builder,
        CreateRpcRequestEnvelope(
            builder, requestId, TestRequest::kPayloadType, Wire::rpc::http::CreateExecuteHTTPRequest(builder).Union()));
    Deliver(asRequest);
    // A forwarded message carries the id in its player list. It must not be read as a response.
    Deliver(BuildForwardToPlayers({}, {static_cast<uint32_t>(requestId)}));

    EXPECT_TRUE(deliveries.empty());
    EXPECT_TRUE(manager.IsPending(requestId));
    // After all the rejected attempts, the untouched bytes still reach the handler exactly once.
    Deliver(bytes);
    EXPECT_EQ(deliveries.size(), 1u);
}

TEST_F(RequestManagerTest, DestroyingTheManagerDropsPendingRequestsWithoutTheirHandlers)
{
    auto token = std::make_shared<int>(0);
    {
        RequestManager local;
        // Destroying this manager while the request is pending must release the handler without
        // calling it.
        local.Send(1, MakeRequest("", [token](Delivery&) {}));
        EXPECT_EQ(token.use_count(), 2);
    }
    EXPECT_EQ(token.use_count(), 1);
    EXPECT_TRUE(deliveries.empty());
}

} // namespace
} // namespace Quorvale::Server::RPC
