// A world server under churn, as a host drives it: 1,000 players, two of whom leave and
// two new ones join every frame. The players who stay whisper with 0, 10 or 100 others
// each (up to 50,000 whisper channels in the world), and the churning players whisper
// with nobody: a frame's own work is the same in all three, so the frame with no
// whispers is the baseline the other two are read against.
//
// A second pair runs the same churn at 200 players for 5,000 frames while a world script
// calls every joiner with InvokeClient and a callback, which the joiner never answers
// before it leaves: the heap and the VM are measured after the first 1,000 frames and at
// the end. Beside it, the same run without the calls: the growth that is the churn's own.
#include "game/core/Game.h"
#include "tests/server/ServerHost.h"

#include <benchmark/benchmark.h>

#include <lua.h>
#include <malloc.h>

#include <string>
#include <vector>

namespace Quorvale::Test {
namespace {

constexpr float kFrameTime = 1.0f / 60.0f;
constexpr uint32_t kChurnPerFrame = 2;

// The players who stay are 1 to residents; the churning ones take new ids after them.
struct ChurnWorld
{
    ChurnWorld(uint32_t players, uint32_t whispersPerPlayer)
        : host((ServerLog().clear(), ArchiveWorld()))
        , residents(players - kChurnPerFrame)
        , nextId(residents + 1)
    {
        host.Update(kFrameTime);
        for (uint32_t id = 1; id <= residents; ++id)
            host.Push(PlayerJoined(id));
        for (uint32_t n = 0; n < kChurnPerFrame; ++n)
            Join();
        host.Update(kFrameTime);
        // Each resident opens a whisper with the next half of its partners; the others
        // open theirs with it, so that each is in whispersPerPlayer channels.
        for (uint32_t id = 1; id <= residents; ++id)
        {
            for (uint32_t step = 1; step <= whispersPerPlayer / 2; ++step)
            {
                uint32_t partner = (id - 1 + step) % residents + 1;
                host.PushClient(id, ChatText("hello", qv_Game_CreatePairedId(id, partner)));
            }
        }
        host.Update(kFrameTime);
        host.Pop();
    }

    void Join()
    {
        uint32_t id = nextId++;
        host.Push(PlayerJoined(id));
        churners.push_back(id);
    }

    // The churning players leave, new ones join; every envelope the frame queued is taken
    // without a copy, as a host hands them on.
    int Frame()
    {
        QvGame* game = host.Game();
        for (uint32_t id : churners)
            host.Push(PlayerLeft(id));
        churners.clear();
        for (uint32_t n = 0; n < kChurnPerFrame; ++n)
            Join();
        qv_Game_Update(game, kFrameTime);
        QvMessageBuffer buffers[64];
        int total = 0;
        for (;;)
        {
            int32_t count = qv_Game_PopMessages(game, buffers, 64);
            total += count;
            benchmark::DoNotOptimize(buffers[0].data);
            if (count < 64)
                return total;
        }
    }

    // The value of a Luau expression. Read through the log, which must hold nothing else:
    // a line the server logged before is kept as the run's problem.
    uint32_t Number(const std::string& expression)
    {
        if (problem.empty() && !ServerLog().empty())
            problem = ServerLog().front();
        uint32_t value = host.Number(expression);
        ServerLog().clear();
        return value;
    }

    uint32_t Channels() { return Number("#Chat.allChannels"); }

    // Empty while the server logged nothing of its own.
    std::string Problem()
    {
        if (problem.empty() && !ServerLog().empty())
            problem = ServerLog().front();
        return problem;
    }

    ServerHost host;
    uint32_t residents;
    uint32_t nextId;
    std::vector<uint32_t> churners;
    std::string problem;
};

void ChurnFrame(benchmark::State& state)
{
    auto whispers = uint32_t(state.range(0));
    ChurnWorld world(1000, whispers);
    uint32_t expected = world.residents * (whispers / 2);
    uint32_t channels = world.Channels();
    if (std::string problem = world.Problem(); !problem.empty() || channels != expected)
    {
        state.SkipWithError(problem.empty() ? ("the world holds " + std::to_string(channels) + " channels").c_str()
                                            : ("the server logged: " + problem).c_str());
        return;
    }
    for (auto _ : state)
        world.Frame();
    // The churning players whisper with nobody: the residents' whispers all stay.
    if (std::string problem = world.Problem(); !problem.empty())
        state.SkipWithError(("the server logged: " + problem).c_str());
    else if (world.Channels() != expected)
        state.SkipWithError("the residents' whispers changed");
    state.counters["channels"] = double(expected);
}

// Bytes the allocator has handed out and not had back.
double HeapBytes()
{
    return double(mallinfo2().uordblks);
}

double VmBytes(ServerHost& host)
{
    lua_State* L = host.Game()->MainState();
    return double(lua_gc(L, LUA_GCCOUNT, 0)) * 1024.0 + double(lua_gc(L, LUA_GCCOUNTB, 0));
}

void RunChurnHeap(benchmark::State& state, bool calls)
{
    constexpr int kWarmFrames = 1000;
    constexpr int kFrames = 5000;
    ChurnWorld world(200, 10);
    if (calls && !world.host.Run(R"(
            local ask = RemoteFunction.new("Ask")
            hub.calls = 0
            server.PlayerConnected:Connect(function(player)
                local payload = table.create(16, player.id)
                ask:InvokeClient(player, "hello", function() return payload end)
                hub.calls += 1
            end)
        )"))
    {
        state.SkipWithError("the world script did not run");
        return;
    }
    double heapAfterWarmUp = 0;
    double vmAfterWarmUp = 0;
    for (auto _ : state)
    {
        for (int frame = 1; frame <= kFrames; ++frame)
        {
            world.Frame();
            if (frame == kWarmFrames)
            {
                qv_Game_Collect(world.host.Game());
                heapAfterWarmUp = HeapBytes();
                vmAfterWarmUp = VmBytes(world.host);
            }
        }
    }
    qv_Game_Collect(world.host.Game());
    if (std::string problem = world.Problem(); !problem.empty())
        state.SkipWithError(("the server logged: " + problem).c_str());
    else if (calls && world.Number("hub.calls") < uint32_t(kFrames * kChurnPerFrame))
        state.SkipWithError("the joiners were not called");
    // Growth over the last 4,000 frames, in KB.
    state.counters["heap_growth_KB"] = (HeapBytes() - heapAfterWarmUp) / 1024.0;
    state.counters["vm_growth_KB"] = (VmBytes(world.host) - vmAfterWarmUp) / 1024.0;
    state.counters["heap_KB"] = HeapBytes() / 1024.0;
}

void ChurnHeapWithCalls(benchmark::State& state) { RunChurnHeap(state, true); }
void ChurnHeapWithoutCalls(benchmark::State& state) { RunChurnHeap(state, false); }

BENCHMARK(ChurnFrame)->ArgName("whispers")->Arg(0)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(ChurnHeapWithCalls)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ChurnHeapWithoutCalls)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Quorvale::Test
