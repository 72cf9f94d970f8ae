// BackEndLink: the host's side of the stand-in back end for the server tests.
#include "tests/server/BackEndLink.h"

#include "schema/EnvelopeReader.h"

namespace Quorvale::Test {

BackEndLink::BackEndLink(ServerHost& server, int delayFrames)
    : host(server)
    , backEnd(delayFrames)
{
    Tools::BackEnd::InstallServices(backEnd);
}

// Splits the host's queue in one pass: an envelope that reads as a back-end request goes to the
// back end and its bytes are kept in requests; every other envelope is returned in queue order.
std::vector<Bytes> BackEndLink::Pop()
{
    std::vector<Bytes> others;
    for (Bytes& envelope : host.Pop())
    {
        EnvelopeReader reader(envelope);
        if (const auto* request = reader.As<Wire::RpcRequestEnvelope>())
        {
            // Receive runs before the bytes are moved below, while request still points into
            // envelope.
            backEnd.Receive(*request);
            requests.push_back(std::move(envelope));
        }
        else
            others.push_back(std::move(envelope));
    }
    return others;
}

std::vector<Bytes> BackEndLink::Step(float dt)
{
    // Due answers are pushed before the update so the server reads them this frame; the requests
    // that update makes are popped after it and answered in a later step.
    for (const Bytes& answer : backEnd.Advance())
        host.Push(answer);
    host.Update(dt);
    return Pop();
}

std::vector<Bytes> BackEndLink::Steps(int frames, float dt)
{
    std::vector<Bytes> others;
    for (int i = 0; i < frames; ++i)
        for (Bytes& envelope : Step(dt))
            others.push_back(std::move(envelope));
    return others;
}

const Wire::RpcRequestEnvelope* BackEndLink::Request(size_t i) const
{
    if (i >= requests.size())
        return nullptr;
    return EnvelopeReader(requests[i]).As<Wire::RpcRequestEnvelope>();
}

} // namespace Quorvale::Test
