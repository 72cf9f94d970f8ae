// The client the client fuzz target feeds, and the seeds it starts from: a fresh client
// per input, with a local player and a script whose event, remote function and value
// listen under fixed network ids, so that mutated messages reach every handler.
#pragma once

#include "tests/client/ClientHost.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Quorvale::Test {

class ClientFuzz
{
public:
    ClientFuzz();

    uint32_t EventId() { return Id("hub.ev"); }
    uint32_t RemoteFunctionId() { return Id("hub.rf"); }
    uint32_t ValueId() { return Id("hub.v"); }

    // Pushes one message, then runs two updates (a debug answer comes in the second).
    void Feed(const uint8_t* data, size_t size);

    ClientHost host;

private:
    uint32_t Id(const std::string& object);
};

// Named seeds: real messages of a world server to a joining player, and messages built
// for the ids of ClientFuzz.
std::vector<std::pair<std::string, Bytes>> ClientFuzzSeeds();

} // namespace Quorvale::Test
