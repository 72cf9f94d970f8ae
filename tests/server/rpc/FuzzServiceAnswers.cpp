// libFuzzer target: the back end's answers to the storage and world-event requests and
// to a read of each other service, and world events from other worlds, as the host
// pushes them. Each input is a list of host
// envelopes (see ServiceFuzzWorld.h) pushed into a fresh world that has one request of
// every kind waiting, with an update after each; then the time-out fails what is left.
#include "tests/server/rpc/ServiceFuzzWorld.h"

#include <cstddef>
#include <cstdint>

using namespace Quorvale::Test;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ServiceFuzzWorld world;
    for (const Bytes& envelope : SplitFrames(data, size))
        world.Deliver(envelope);
    world.ExpireAll();
    return 0;
}
