// ServiceFuzzWorld: the world the service fuzz target drives and its seeds are made
// from. A world server with one player whose script has sent one request of every kind
// the storage and world-event services make (a read shared by two callers, a write, an
// increment, a delete, a search, an update, a world event with targets), one read of each
// other service that answers with result objects, and listens for world events; its
// request ids are the same in every such world. The target's input is
// a list of host envelopes, each framed as a 16-bit little-endian length and its bytes.
#pragma once

#include "tests/server/ServerHost.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Quorvale::Test {

class ServiceFuzzWorld
{
public:
    ServiceFuzzWorld();
    ~ServiceFuzzWorld();
    ServiceFuzzWorld(const ServiceFuzzWorld&) = delete;
    ServiceFuzzWorld& operator=(const ServiceFuzzWorld&) = delete;

    // Pushes one host envelope, runs an update and gives back what the world queued.
    std::vector<Bytes> Deliver(const Bytes& envelope);
    // Lets the time-out pass, so that every request still waiting fails.
    void ExpireAll();
    // What the world queued while its script ran: the first requests.
    const std::vector<Bytes>& FirstRequests() const { return firstRequests; }

private:
    ServerHost host;
    std::vector<Bytes> firstRequests;
};

std::vector<Bytes> SplitFrames(const uint8_t* data, size_t size);
Bytes JoinFrames(const std::vector<Bytes>& frames);

} // namespace Quorvale::Test
