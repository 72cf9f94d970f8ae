// The service tests' worlds, their stopped clock, joins with ranked roles and hand-made
// answers.
#include "tests/server/rpc/ServiceWorld.h"

#include "schema/EnvelopeBuilder.h"
#include "schema/EnvelopeReader.h"
#include "server/rpc/RequestManager.h"

#include <lua.h>

namespace Quorvale::Test {
namespace {

using Server::RPC::RequestManager;

// Enough frames for an answer, a request its callback sends, and that one's answer.
constexpr int kAnswerFrames = 4;

// Moved only by Pass, and reset to zero by each StoppedClock when it is installed.
int64_t stoppedAt = 0;
int64_t Stopped()
{
    return stoppedAt;
}

} // namespace

// Keeps the clock it replaces and restores it in the destructor, so stopped clocks nest and hand
// back whatever was installed before.
StoppedClock::StoppedClock()
    : previous(RequestManager::SetClock(Stopped))
{
    stoppedAt = 0;
}

StoppedClock::~StoppedClock()
{
    RequestManager::SetClock(previous);
}

void StoppedClock::Pass()
{
    stoppedAt += RequestManager::RequestTimeoutSeconds * RequestManager::kTicksPerSecond;
}

// Updates as many times as the sweep interval after a full time-out; forwarded messages and queued
// envelopes are left on the host.
void StoppedClock::Expire(ServerHost& host)
{
    Pass();
    for (uint64_t i = 0; i < RequestManager::TimeoutSweepInterval; ++i)
        host.Update();
}

ServiceWorld::ServiceWorld(int delayFrames)
    : link(host, delayFrames)
{
    JoinOptions user;
    user.userId = kStorageUserId;
    host.Push(PlayerJoined(kPlayerId, user));
    link.Step();
}

// Runs the first update and drops what it left on the link, so later reads start from an empty
// queue.
ServiceWorld::ServiceWorld(Bare)
    : link(host)
{
    host.Update();
    link.Pop();
}

RequestWorld::RequestWorld()
    : ServiceWorld(Bare{})
{
    // The optional clock is a member, so it is destroyed with the world and the previous clock
    // comes back then.
    clock.emplace();
    JoinOptions options;
    options.userId = kUserId;
    options.name = "Ada";
    host.Push(PlayerJoined(kPlayerId, options));
    link.Step();
    EXPECT_TRUE(host.Run("me = game.players[1] assert(me ~= nil)"));
}

bool ServiceWorld::Run(const std::string& source)
{
    bool ran = host.Run(source);
    link.Pop();
    return ran;
}

// Requests sent here are not copied now; RequestCount catches them up from link.Requests when it
// is next called.
std::vector<Forwarded> ServiceWorld::RunAnswered(const std::string& source)
{
    EXPECT_TRUE(host.Run(source)) << source;
    std::vector<Bytes> others = link.Pop();
    for (Bytes& envelope : link.Steps(kAnswerFrames))
        others.push_back(std::move(envelope));
    std::vector<Forwarded> forwarded;
    for (const Bytes& bytes : others)
    {
        EnvelopeReader reader(bytes);
        const auto* forward = reader.As<Wire::ForwardToPlayers>();
        if (forward == nullptr || forward->message() == nullptr || forward->message()->bytes() == nullptr)
            continue;
        Forwarded item;
        if (forward->player_ids() != nullptr)
            item.playerIds.assign(forward->player_ids()->begin(), forward->player_ids()->end());
        item.message.assign(forward->message()->bytes()->begin(), forward->message()->bytes()->end());
        forwarded.push_back(std::move(item));
    }
    return forwarded;
}

uint64_t ServiceWorld::Ask(const std::string& source)
{
    EXPECT_TRUE(host.Run(source)) << source;
    // RequestCount first takes in the link's requests, so count covers only the requests
    // KeepRequests takes from the host's own queue; the result is the first of them, or 0 unless
    // there was exactly one.
    size_t before = RequestCount();
    KeepRequests();
    size_t count = RequestCount() - before;
    EXPECT_EQ(count, 1u) << source;
    return count == 1 ? Request(before)->request_id() : 0;
}

bool ServiceWorld::Try(const std::string& source, std::vector<std::string>* errors)
{
    size_t before = ServerLog().size();
    bool ran = host.Run(source);
    if (errors != nullptr)
        for (size_t i = before; i < ServerLog().size(); ++i)
            if (ServerLog()[i].rfind("error: ", 0) == 0)
                errors->push_back(ServerLog()[i]);
    // What a failed script sent would be in the queue now.
    KeepRequests();
    return ran;
}

std::vector<Forwarded> ServiceWorld::Answer(const Bytes& envelope)
{
    host.Push(envelope);
    host.Update();
    return host.PopForwarded();
}

std::vector<Forwarded> ServiceWorld::TimeOut()
{
    // Only a world that emplaced a clock can time out; without one the expectation fails and the
    // sweep updates run at an unmoved clock.
    EXPECT_TRUE(clock.has_value());
    if (clock)
        clock->Pass();
    std::vector<Forwarded> forwarded;
    for (uint64_t i = 0; i < RequestManager::TimeoutSweepInterval; ++i)
    {
        host.Update();
        for (Forwarded& item : host.PopForwarded())
            forwarded.push_back(std::move(item));
    }
    return forwarded;
}

bool ServiceWorld::Holds(const std::string& condition)
{
    // Parenthesised so the whole condition binds before the "and": true gives 1, while false, nil
    // or a failed run gives something else.
    return host.Number("(" + condition + ") and 1 or 0") == 1;
}

// It is const yet appends, which lets the const RequestCount and Request catch up with the link
// before they answer.
void ServiceWorld::TakeLinkRequests() const
{
    const std::vector<Bytes>& sent = link.Requests();
    for (; linkRequestsTaken < sent.size(); ++linkRequestsTaken)
        requests.push_back(sent[linkRequestsTaken]);
}

// The link's requests are taken before the host queue's, so request indices follow that order.
void ServiceWorld::KeepRequests()
{
    TakeLinkRequests();
    for (Bytes& bytes : host.Pop())
    {
        EnvelopeReader reader(bytes);
        if (reader.As<Wire::RpcRequestEnvelope>() != nullptr)
            requests.push_back(std::move(bytes));
    }
}

size_t ServiceWorld::RequestCount() const
{
    TakeLinkRequests();
    return requests.size();
}

const Wire::RpcRequestEnvelope* ServiceWorld::Request(size_t index) const
{
    if (index >= RequestCount())
        return nullptr;
    return EnvelopeReader(requests[index]).As<Wire::RpcRequestEnvelope>();
}

// Empty permissions leave the roles offset at 0, so the join carries no roles; otherwise it
// carries one role with these permissions and this rank, zero in its other fields. "user-1" is
// named "name of user-1".
Bytes JoinWithRole(uint32_t id, const std::string& userId, const std::vector<int32_t>& permissions, int32_t rank)
{
    flatbuffers::FlatBufferBuilder builder;
    auto user = Wire::CreateUserTableDirect(builder, userId.c_str(), ("name of " + userId).c_str());
    flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<Wire::PlayerRoleTable>>> roles = 0;
    if (!permissions.empty())
    {
        auto granted = builder.CreateVector(permissions);
        std::vector<flatbuffers::Offset<Wire::PlayerRoleTable>> list{
            Wire::CreatePlayerRoleTable(builder, 0, 0, granted, 0, rank)};
        roles = builder.CreateVector(list);
    }
    return FinishEnvelopeBytes(builder, Wire::CreatePlayerJoinedEnvelope(builder, id, user, roles));
}

// NONE gives a zero offset, meaning no payload; any other type gets an empty table, so each of its
// fields reads as its default.
Bytes AnswerOfType(uint64_t requestId, Wire::RpcResponsePayload type)
{
    return HandAnswer(requestId, type, [type](flatbuffers::FlatBufferBuilder& builder) {
        if (type == Wire::RpcResponsePayload::NONE)
            return flatbuffers::Offset<void>(0);
        return flatbuffers::Offset<void>(builder.EndTable(builder.StartTable()));
    });
}

std::vector<Forwarded> OfType(const std::vector<Forwarded>& forwarded, Wire::GameMessageType type)
{
    std::vector<Forwarded> found;
    for (const Forwarded& item : forwarded)
        if (item.Type() == type)
            found.push_back(item);
    return found;
}

// Each call runs with the prelude before it and must fail, its last error line must contain the
// expected text, and the request count must stay the same. The ASSERT returns early, so the
// remaining calls are skipped.
void ExpectRefusedIn(ServiceWorld& world, std::span<const RefusedCall> calls, const std::string& prelude)
{
    for (const RefusedCall& call : calls)
    {
        size_t before = world.RequestCount();
        std::vector<std::string> errors;
        EXPECT_FALSE(world.Try(prelude + call.source, &errors)) << call.source;
        ASSERT_FALSE(errors.empty()) << call.source;
        EXPECT_NE(errors.back().find(call.error), std::string::npos) << call.source << ": " << errors.back();
        EXPECT_EQ(world.RequestCount(), before) << call.source;
    }
}

// The weak table is created once per world and reused by later calls. cb is referenced only by the
// do-block's local and by that table, so after Settle it must have run exactly once, and after a
// full collection a nil entry shows the call kept no reference.
bool CallbackReleasedAfter(ServiceWorld& world, const std::string& call)
{
    EXPECT_TRUE(world.Run(R"(
        released = released or setmetatable({}, {__mode = 'v'})
        hub.calls = 0
        do
            local calls = 0
            local cb = function() calls += 1 hub.calls = calls end
            released.cb = cb
            )" + call + R"(
        end
    )")) << call;
    world.Settle();
    EXPECT_TRUE(world.Holds("hub.calls == 1")) << call;
    lua_gc(world.host.ScriptThread(), LUA_GCCOLLECT, 0);
    return world.Holds("released.cb == nil");
}

void ExpectAnswers(std::span<const AnswerCase> cases, const std::function<void(UnansweredWorld&)>& setup)
{
    for (const AnswerCase& c : cases)
    {
        // Declared before the world, so the world is destroyed first and the clock is restored
        // after it; each case gets a fresh clock and world.
        StoppedClock clock;
        UnansweredWorld world;
        if (setup)
            setup(world);
        uint64_t id = world.Ask(c.source);
        ASSERT_NE(id, 0u) << c.name;
        // A case without an answer is settled by expiry instead, so its expected condition sees
        // the time-out's failure.
        if (c.answer)
            world.Answer(c.answer(id));
        else
            clock.Expire(world.host);
        EXPECT_TRUE(world.Holds(c.expected)) << c.name;
    }
}

} // namespace Quorvale::Test
