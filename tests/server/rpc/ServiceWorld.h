// ServiceWorld: the fixture of the back-end service tests. A world server of the fixture
// connected to the stand-in back end: scripts run as the fixture's world script, what
// they send reaches the back end, and its answers come back on the steps that follow. A
// test reads each request field by field, lets the back end answer, or keeps a request
// from it (Ask, Try) and answers by hand with envelopes it builds itself, as a hostile
// back end would. The worlds below differ only in how they start.
#pragma once

#include "schema/ServerEnvelope_generated.h"
#include "tests/server/BackEndLink.h"
#include "tests/server/ServerHost.h"
#include "tools/backend/StandInBackEnd.h"
#include "tools/backend/StorageAnswers.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Quorvale::Test {

inline constexpr uint32_t kPlayerId = 1;
// The user of a RequestWorld's player; a ServiceWorld's is kStorageUserId.
inline constexpr const char* kUserId = "user-1";
inline constexpr const char* kStorageUserId = "u1";

// The request manager's clock, stopped while the object lives: requests sent meanwhile
// time out only when the test moves it past the time-out and the server sweeps.
class StoppedClock
{
public:
    StoppedClock();
    ~StoppedClock();
    StoppedClock(const StoppedClock&) = delete;
    StoppedClock& operator=(const StoppedClock&) = delete;

    // Moves the clock past the time-out of every request sent so far.
    void Pass();
    // Pass, then the updates that bring the sweep.
    void Expire(ServerHost& host);

private:
    int64_t (*previous)();
};

class ServiceWorld
{
public:
    // One player (kPlayerId, user kStorageUserId) joined before the first update; answers
    // arrive delayFrames steps after their request.
    explicit ServiceWorld(int delayFrames = 0);
    ServiceWorld(const ServiceWorld&) = delete;
    ServiceWorld& operator=(const ServiceWorld&) = delete;

    // Runs source as a world script and hands what it sent to the back end.
    bool Run(const std::string& source);
    // Runs source (which must not fail), then lets the back end answer everything asked,
    // answers to callbacks included; the game messages forwarded meanwhile.
    std::vector<Forwarded> RunAnswered(const std::string& source);
    // Runs source and keeps its one request from the back end, for the test to answer;
    // the request's id (0 when there was not exactly one). Other envelopes are dropped.
    uint64_t Ask(const std::string& source);
    // Whether source ran without an error, its requests kept from the back end; the error
    // lines go to errors when given.
    bool Try(const std::string& source, std::vector<std::string>* errors = nullptr);
    // Pushes an answer and updates once; the game messages forwarded.
    std::vector<Forwarded> Answer(const Bytes& envelope);
    // Lets the time-out pass and the sweep run (the world's clock must be stopped); the
    // game messages forwarded.
    std::vector<Forwarded> TimeOut();

    void Step(int frames = 1) { link.Steps(frames); }
    // Frames enough for every answer due to arrive and be handled.
    void Settle() { link.Steps(3); }
    // Whether the Luau condition holds for the fixture's scripts.
    bool Holds(const std::string& condition);

    Tools::BackEnd::StandInBackEnd& BackEnd() { return link.BackEnd(); }
    Tools::BackEnd::StorageStore& Store() { return BackEnd().GetStore<Tools::BackEnd::StorageStore>(); }
    // The log's last line, for failure messages.
    static std::string LastLog() { return ServerLog().empty() ? std::string() : ServerLog().back(); }

    // Every request sent so far, in order, whether the back end or the test answered it.
    size_t RequestCount() const;
    const Wire::RpcRequestEnvelope* Request(size_t index) const;
    // The payload of the request at index, verified, as the table T; null for another kind.
    template <class T> const T* RequestAs(size_t index) const
    {
        const Wire::RpcRequestEnvelope* request = Request(index);
        return request != nullptr ? Tools::BackEnd::RequestPayload<T>(*request) : nullptr;
    }
    // The table of the last request, which must be of the kind T.
    template <class T> const T* LastSent() const
    {
        size_t count = RequestCount();
        const T* table = count != 0 ? RequestAs<T>(count - 1) : nullptr;
        EXPECT_NE(table, nullptr);
        return table;
    }

    ServerHost host{ArchiveWorld()};
    BackEndLink link;

protected:
    struct Bare
    {
    };
    // The world after its first update, no player joined; answers at the next step.
    explicit ServiceWorld(Bare);

    std::optional<StoppedClock> clock;

private:
    // Takes the requests the link has seen since the last call, in order.
    void TakeLinkRequests() const;
    // Pops what the server queued, keeping its requests from the back end.
    void KeepRequests();

    mutable std::vector<Bytes> requests;
    mutable size_t linkRequestsTaken = 0;
};

// No player; the back end answers. A test joins the players it needs (JoinWithRole).
struct LinkedWorld : ServiceWorld
{
    LinkedWorld()
        : ServiceWorld(Bare{})
    {
    }
};

// One player (kPlayerId, user kUserId, named "Ada") whom the test sandbox names me, and
// a stopped clock: a request times out only when the test says so.
struct RequestWorld : ServiceWorld
{
    RequestWorld();
};

// A world whose requests nobody answers unless the test does: each is sent with Ask.
using UnansweredWorld = LinkedWorld;

// A join whose player holds one role (when permissions are given) of the rank.
Bytes JoinWithRole(uint32_t id, const std::string& userId, const std::vector<int32_t>& permissions, int32_t rank);

// A text of a request as the test reads it; "<absent>" when the field is.
inline std::string SentText(const flatbuffers::String* text)
{
    return text != nullptr ? text->str() : "<absent>";
}

// A response envelope built by hand: build writes the payload (a table of type's kind,
// or 0 for none).
template <class Build> Bytes HandAnswer(uint64_t requestId, Wire::RpcResponsePayload type, Build build)
{
    flatbuffers::FlatBufferBuilder builder;
    flatbuffers::Offset<void> payload = build(builder);
    return Tools::BackEnd::ResponseEnvelope(builder, requestId, type, payload);
}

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

// The forwarded game messages of the type.
std::vector<Forwarded> OfType(const std::vector<Forwarded>& forwarded, Wire::GameMessageType type);

// A call a script may not make: it raises an error that contains error and sends nothing.
struct RefusedCall
{
    const char* source;
    const char* error;
};

// Each call, run in world after prelude, fails with an error line that contains its
// error, the last it logs, and sends nothing.
void ExpectRefusedIn(ServiceWorld& world, std::span<const RefusedCall> calls, const std::string& prelude = "");

// Each call in a world of its own of the kind World.
template <class World> void ExpectRefused(std::span<const RefusedCall> calls)
{
    for (const RefusedCall& call : calls)
    {
        World world;
        ExpectRefusedIn(world, {&call, 1});
    }
}

// Runs call, which names its callback cb, in world and lets the back end answer; the
// callback must have been called once, and is the result whether nothing keeps it alive
// after a full collection (a reference left behind would).
bool CallbackReleasedAfter(ServiceWorld& world, const std::string& call);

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
