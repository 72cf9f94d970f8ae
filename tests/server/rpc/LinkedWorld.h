// LinkedWorld: a loaded world server of the fixture, its back-end requests answered by the
// stand-in back end, with players who hold a role of a given rank; and the means to answer
// a request by hand, as a hostile back end would.
#pragma once

#include "tests/server/BackEndLink.h"
#include "tests/server/ServerHost.h"
#include "tools/backend/StandInBackEnd.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace Quorvale::Test {

struct LinkedWorld
{
    ServerHost host{ArchiveWorld()};
    BackEndLink link{host};

    LinkedWorld()
    {
        host.Update();
        link.Pop();
    }

    // Runs source as a world script; what it sent goes to the back end.
    bool Run(const std::string& source)
    {
        bool ran = host.Run(source);
        link.Pop();
        return ran;
    }
    // Frames enough for every answer due to arrive and be handled.
    void Settle() { link.Steps(3); }
    bool True(const std::string& expression) { return host.Number("(" + expression + ") and 1 or 0") == 1; }
    size_t RequestCount() const { return link.Requests().size(); }
    // The table of the last request, which must be of the kind T.
    template <class T> const T* Last() const
    {
        const Wire::RpcRequestEnvelope* request = link.Request(link.Requests().size() - 1);
        EXPECT_NE(request, nullptr);
        return request != nullptr ? Tools::BackEnd::RequestPayload<T>(*request) : nullptr;
    }
};

// A join whose player holds one role (when permissions are given) of the rank.
Bytes JoinWithRole(uint32_t id, const std::string& userId, const std::vector<int32_t>& permissions, int32_t rank);

// A world whose requests nobody answers: a test reads them and answers by hand.
struct UnansweredWorld
{
    ServerHost host{ArchiveWorld()};

    UnansweredWorld() { host.Update(); }

    // Runs source and returns the id of the one request it sent (0: none or several); the
    // other envelopes queued meanwhile are dropped.
    uint64_t Send(const std::string& source);
    // Pushes the answer and updates.
    void Answer(const Bytes& envelope)
    {
        host.Push(envelope);
        host.Update();
    }
    bool True(const std::string& expression) { return host.Number("(" + expression + ") and 1 or 0") == 1; }
};

// An answer of the response table kind Response, error byte only.
template <class Response> Bytes ErrorAnswer(uint64_t requestId, uint8_t error)
{
    flatbuffers::FlatBufferBuilder builder;
    typename Response::Builder response(builder);
    if (error != 0)
        response.add_error(error);
    return Tools::BackEnd::ResponseEnvelope(builder, requestId, response.Finish());
}

// An answer that carries the payload type given, with an empty table (NONE: no payload).
Bytes AnswerOfType(uint64_t requestId, Wire::RpcResponsePayload type);

// The request manager's clock, stopped while the object lives: requests sent meanwhile
// time out only when Expire moves it past the time-out and the server sweeps.
class StoppedClock
{
public:
    StoppedClock();
    ~StoppedClock();
    StoppedClock(const StoppedClock&) = delete;
    StoppedClock& operator=(const StoppedClock&) = delete;

    void Expire(ServerHost& host);

private:
    int64_t (*previous)();
};

// A call a script may not make: it raises an error that contains error and sends nothing.
struct RefusedCall
{
    const char* source;
    const char* error;
};

// Each call in a world of its own of the kind World (a LinkedWorld).
template <class World> void ExpectRefused(std::span<const RefusedCall> calls)
{
    for (const RefusedCall& call : calls)
    {
        World world;
        ServerLog().clear();
        size_t before = world.RequestCount();
        EXPECT_FALSE(world.Run(call.source)) << call.source;
        EXPECT_TRUE(LogContains(call.error)) << call.source;
        EXPECT_EQ(world.RequestCount(), before) << call.source;
    }
}

// A script's request (source sends exactly one), the answer it gets (none: it times out)
// and what its callback must have seen (a Luau condition).
struct AnswerCase
{
    const char* name;
    const char* source;
    std::function<Bytes(uint64_t)> answer;
    const char* expected;
};

// Each case in an UnansweredWorld of its own, prepared by setup when given.
void ExpectAnswers(std::span<const AnswerCase> cases, const std::function<void(UnansweredWorld&)>& setup = nullptr);

} // namespace Quorvale::Test
