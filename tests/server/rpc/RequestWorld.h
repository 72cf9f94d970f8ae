// RequestWorld: the fixture of the back-end service tests. A world server past its first
// update, connected to the stand-in back end, with one joined player (player 1, user
// "user-1") whom the test sandbox names me. A test runs script source as a world script,
// reads the requests it sent field by field, and either lets the back end answer or
// answers by hand with envelopes it builds itself. The request clock is the test's: a
// request times out only when the test says so.
#pragma once

#include "tests/server/BackEndLink.h"
#include "tests/server/ServerHost.h"
#include "tools/backend/StandInBackEnd.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvale::Test {

inline constexpr uint32_t kPlayerId = 1;
inline constexpr const char* kUserId = "user-1";

class RequestWorld
{
public:
    RequestWorld();
    ~RequestWorld();
    RequestWorld(const RequestWorld&) = delete;
    RequestWorld& operator=(const RequestWorld&) = delete;

    // Runs source as a world script, then lets the back end answer everything asked,
    // answers to callbacks included; the game messages forwarded meanwhile.
    std::vector<Forwarded> Run(const std::string& source);
    // Runs source and keeps its one request from the back end, for the test to answer;
    // the request's id (0 when there was not exactly one).
    uint64_t Ask(const std::string& source);
    // Pushes an answer and updates once; the game messages forwarded.
    std::vector<Forwarded> Answer(const Bytes& envelope);
    // Lets the time-out pass and the sweep run; the game messages forwarded.
    std::vector<Forwarded> TimeOut();
    // Whether source ran without an error; the error lines go to errors when given.
    bool Try(const std::string& source, std::vector<std::string>* errors = nullptr);
    // Whether the Luau expression is true in the test sandbox.
    bool Holds(const std::string& expression);

    // The requests sent so far, whoever answered them.
    size_t RequestCount() const { return requests.size(); }
    const Wire::RpcRequestEnvelope* Request(size_t i) const;
    // The payload of request i as the table T; null when it is of another kind.
    template <class T> const T* Sent(size_t i) const
    {
        const Wire::RpcRequestEnvelope* request = Request(i);
        return request != nullptr ? Tools::BackEnd::RequestPayload<T>(*request) : nullptr;
    }
    template <class T> const T* LastSent() const { return requests.empty() ? nullptr : Sent<T>(requests.size() - 1); }

    ServerHost host;
    BackEndLink link;

private:
    std::vector<Forwarded> Forward(const std::vector<Bytes>& envelopes);
    void TakeLinkRequests();

    std::vector<Bytes> requests;
    size_t linkRequestsTaken = 0;
};

// A response envelope built by hand: build writes the payload (a table of type's kind,
// or 0 for none).
template <class Build> Bytes HandAnswer(uint64_t requestId, Wire::RpcResponsePayload type, Build build)
{
    flatbuffers::FlatBufferBuilder builder;
    flatbuffers::Offset<void> payload = build(builder);
    return Tools::BackEnd::ResponseEnvelope(builder, requestId, type, payload);
}

// The forwarded game messages of the type.
std::vector<Forwarded> OfType(const std::vector<Forwarded>& forwarded, Wire::GameMessageType type);

} // namespace Quorvale::Test
