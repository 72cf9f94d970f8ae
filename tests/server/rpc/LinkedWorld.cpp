// The service tests' worlds: joins with ranked roles, hand-made answers, the stopped clock.
#include "tests/server/rpc/LinkedWorld.h"

#include "schema/EnvelopeReader.h"
#include "schema/EnvelopeBuilder.h"
#include "server/rpc/RequestManager.h"

namespace Quorvale::Test {
namespace {

using Server::RPC::RequestManager;

// Shared by Stopped and StoppedClock: the clock's constructor resets it to 0 and Expire advances
// it. It lives at namespace scope because SetClock takes a plain function pointer, which carries
// no state.
int64_t stoppedAt = 0;
int64_t Stopped()
{
    return stoppedAt;
}

} // namespace

// The display name is always 'name of ' followed by the user id, which tests compare against. With
// no permissions the roles vector stays unwritten, so the rank is dropped and the player has no
// role.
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

// Only RpcRequestEnvelope envelopes count, and anything else popped is dropped. Zero or several
// requests fail the expectation and return 0.
uint64_t UnansweredWorld::Send(const std::string& source)
{
    EXPECT_TRUE(host.Run(source)) << source;
    std::vector<uint64_t> ids;
    for (const Bytes& envelope : host.Pop())
    {
        EnvelopeReader reader(envelope);
        if (const auto* request = reader.As<Wire::RpcRequestEnvelope>())
            ids.push_back(request->request_id());
    }
    EXPECT_EQ(ids.size(), 1u) << source;
    return ids.size() == 1 ? ids[0] : 0;
}

// StartTable then EndTable writes a table with no fields, so the answer claims the type but holds
// nothing to read.
Bytes AnswerOfType(uint64_t requestId, Wire::RpcResponsePayload type)
{
    flatbuffers::FlatBufferBuilder builder;
    flatbuffers::Offset<void> payload = 0;
    if (type != Wire::RpcResponsePayload::NONE)
        payload = flatbuffers::Offset<void>(builder.EndTable(builder.StartTable()));
    return Tools::BackEnd::ResponseEnvelope(builder, requestId, type, payload);
}

// Installs Stopped and keeps the clock it replaces for the destructor; every StoppedClock starts
// again at 0.
StoppedClock::StoppedClock()
    : previous(RequestManager::SetClock(Stopped))
{
    stoppedAt = 0;
}

StoppedClock::~StoppedClock()
{
    RequestManager::SetClock(previous);
}

// Moves the stopped time on by exactly the time-out in ticks, then updates the host
// TimeoutSweepInterval times so the server sweeps.
void StoppedClock::Expire(ServerHost& host)
{
    stoppedAt += RequestManager::RequestTimeoutSeconds * RequestManager::kTicksPerSecond;
    for (uint64_t i = 0; i < RequestManager::TimeoutSweepInterval; ++i)
        host.Update();
}

void ExpectAnswers(std::span<const AnswerCase> cases, const std::function<void(UnansweredWorld&)>& setup)
{
    for (const AnswerCase& c : cases)
    {
        // Declared before the world, so the clock stops before the world sends anything and is
        // restored only after the world is destroyed.
        StoppedClock clock;
        UnansweredWorld world;
        if (setup)
            setup(world);
        uint64_t id = world.Send(c.source);
        // An ASSERT returns from ExpectAnswers, so a case that sends no single request also ends
        // the remaining cases.
        ASSERT_NE(id, 0u) << c.name;
        if (c.answer)
            world.Answer(c.answer(id));
        else
            clock.Expire(world.host);
        EXPECT_TRUE(world.True(c.expected)) << c.name;
    }
}

} // namespace Quorvale::Test
