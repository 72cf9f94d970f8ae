// The host collecting a frame's outgoing messages through qv_Game_PopMessages in batches of
// 32, with 1,000 and 100,000 queued: the cost per message should not depend on how many
// wait behind it. Only the collection is timed (the last call frees the last batch);
// queueing the messages is not.
#include "quorvale/game.h"

#include "game/core/Message.h"
#include "tests/support/GameHost.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace Quorvale {
namespace {

constexpr int32_t kBatch = 32;
// About what a forwarded game message of a busy frame carries.
constexpr size_t kMessageBytes = 96;

void PopQueued(benchmark::State& state)
{
    Test::GameHost host;
    const auto count = size_t(state.range(0));
    const std::vector<uint8_t> bytes(kMessageBytes, 0x5A);
    QvMessageBuffer batch[kBatch] = {};
    double seconds = 0;
    for (auto _ : state)
    {
        for (size_t i = 0; i < count; ++i)
            host.game->Send(std::make_unique<Message>(MessageKindEnvelope, bytes));
        auto start = std::chrono::steady_clock::now();
        size_t handed = 0;
        while (int32_t popped = qv_Game_PopMessages(host.game.get(), batch, kBatch))
            handed += size_t(popped);
        auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
        state.SetIterationTime(elapsed.count());
        seconds += elapsed.count();
        if (handed != count)
            state.SkipWithError("not every message was handed out");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
    // Of the timed part alone; the ratio of 100,000 to 1,000 is the figure that matters.
    state.counters["ns_per_message"] = seconds * 1e9 / (double(state.iterations()) * double(count));
}

BENCHMARK(PopQueued)->Arg(1000)->Arg(100000)->UseManualTime();

} // namespace
} // namespace Quorvale
