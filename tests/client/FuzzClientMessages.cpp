// libFuzzer target: any bytes a server sends reach a real client through the host's
// exports (pushed, then handled in the update) and every handler of its message
// handling, nested entries included, without a crash or a leak.
#include "tests/client/ClientFuzz.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A fresh client per input, so every finding reproduces from its own bytes.
    Quorvale::Test::ClientFuzz fuzz;
    fuzz.Feed(data, size);
    return 0;
}
