// libFuzzer target: any bytes a peer sends reach a real world-server game through the
// host's exports (pushed, then handled in the update) and its consumers of events,
// remote calls, remote results, value updates and debug requests, without a crash.
#include "tests/fuzz/FuzzGame.h"

#include "quorvale/game.h"

#include <cstddef>
#include <cstdint>

using namespace Quorvale;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A fresh game per input: what one message did never changes how the next is read,
    // so every finding reproduces from its own bytes.
    Test::FuzzGame fuzzGame;
    Game* game = &fuzzGame.Game();
    MessageBuffer buffer{int32_t(size), data};
    qv_Game_PushMessage(game, &buffer);
    qv_Game_Update(game, 1.0f / 60.0f);
    fuzzGame.host.Collect();
    qv_Game_PopMessages(game, nullptr, 0);
    return 0;
}
