// BackEndLink: a world server of the fixture connected to the stand-in back end the way a
// host connects them. The server's back-end requests go to the back end (their bytes kept,
// so a test can read each request field by field with the verifying reader); the answers
// the back end has due are pushed back as real envelopes before each server update.
#pragma once

#include "tests/server/ServerHost.h"
#include "tools/backend/StandInBackEnd.h"

#include <cstddef>
#include <vector>

namespace Quorvale::Test {

class BackEndLink
{
public:
    // Answers arrive delayFrames steps after their request; 0: at the next step.
    explicit BackEndLink(ServerHost& host, int delayFrames = 0);

    Tools::BackEnd::StandInBackEnd& BackEnd() { return backEnd; }

    // Pops what the server queued: the back-end requests go to the back end, the other
    // envelopes are returned.
    std::vector<Bytes> Pop();
    // One host frame: pushes the answers now due, updates the server, pops.
    std::vector<Bytes> Step(float dt = 0.1f);
    // Steps the given number of frames; the other envelopes of all of them are returned.
    std::vector<Bytes> Steps(int frames, float dt = 0.1f);

    // Every request envelope the server sent so far, whole, in order.
    const std::vector<Bytes>& Requests() const { return requests; }
    // The request envelope at index i, verified; null when out of range.
    const Wire::RpcRequestEnvelope* Request(size_t i) const;

private:
    ServerHost& host;
    Tools::BackEnd::StandInBackEnd backEnd;
    std::vector<Bytes> requests;
};

} // namespace Quorvale::Test
