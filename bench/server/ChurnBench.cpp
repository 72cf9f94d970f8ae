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
//
// Then characters over a long churn, one leave ending many whispers, and many leaves in
// one update (each described at its benchmark).
#include "game/core/Game.h"
#include "tests/server/ServerHost.h"

#include <benchmark/benchmark.h>

#include <lua.h>

#include <algorithm>
#include <iterator>
#include <malloc.h>
#include <time.h>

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
        return host.Discard();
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

// A long run with characters: 100 players, two of whom leave and two join every frame,
// each joiner given a character spawned in the world scene from a prefab whose root has
// networked children (or none: the same run's own pace). Each leave destroys its
// character. The CPU time of the first tenth of the frames is read against the last
// tenth's: a scene that kept what it destroyed would grow its newcomers' states, and
// every frame's work with them.
Tools::World CharacterWorld(bool withChildren)
{
    const Id96 worldId = Id96::FromWords(0, 0, 1);
    const Id96 avatarId = Id96::FromWords(0, 5, 1);
    Tools::World world;
    world.assets.push_back(AgentScript());
    world.assets.push_back({worldId, Tools::AssetKind::World, "Worlds/Main.world",
                            ChunkSource("Main", AgentLine("world") + "hub.avatar = OP_AS('" + avatarId.ToHex() + "')")});
    std::string body = "OP_C(root, OP_NID())";
    if (withChildren)
        body += " local hat = OP_G('Hat', '', 0, root, OP_NID(), 1, 0) OP_G('Feather', '', 0, hat, OP_NID(), 1, 0)";
    world.assets.push_back({avatarId, Tools::AssetKind::Prefab, "Prefabs/Avatar.prefab", ChunkSource("Avatar", body)});
    world.classes.push_back({kAgentScriptName});
    return world;
}

double Median(std::vector<double> samples)
{
    std::nth_element(samples.begin(), samples.begin() + std::ptrdiff_t(samples.size() / 2), samples.end());
    return samples[samples.size() / 2];
}

double CpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

void ChurnCharacters(benchmark::State& state)
{
    constexpr uint32_t kPlayers = 100;
    constexpr int kFrames = 5000;
    constexpr int kTenth = kFrames / 10;
    ServerLog().clear();
    WorldServer server(CharacterWorld(state.range(0) != 0));
    // As a world does it: each player is moved into the world scene as it joins, and
    // gets its character once its client has loaded the scene.
    server.As("world", R"(
        hub.world = scene
        server.PlayerConnected:Connect(function(p) server.MovePlayerToScene(p, scene) end)
        scene.PlayerJoined:Connect(function(_, p) p.character = scene:Instantiate(hub.avatar, nil, nil, p) end)
    )");
    const Id96 worldId = Id96::FromWords(0, 0, 1);
    uint32_t nextId = 1;
    std::vector<uint32_t> present;
    for (; nextId <= kPlayers; ++nextId)
    {
        server.host.Push(PlayerJoined(nextId));
        present.push_back(nextId);
    }
    server.Step();
    for (uint32_t id : present)
        server.host.PushClient(id, SceneLoaded(worldId));
    server.Step();
    if (server.host.Number("#hub.world.players") != kPlayers)
    {
        state.SkipWithError("the players are not in the world scene");
        return;
    }
    ServerLog().clear();
    QvGame* game = server.host.Game();
    std::vector<double> first;
    std::vector<double> last;
    for (auto _ : state)
    {
        for (int frame = 0; frame < kFrames; ++frame)
        {
            double start = CpuSeconds();
            // The two who joined last frame report the scene loaded; the two who joined
            // longest ago leave; two new ones join.
            for (uint32_t n = 0; n < kChurnPerFrame; ++n)
                server.host.PushClient(present[present.size() - 1 - n], SceneLoaded(worldId));
            for (uint32_t n = 0; n < kChurnPerFrame; ++n)
            {
                server.host.Push(PlayerLeft(present.front()));
                present.erase(present.begin());
                server.host.Push(PlayerJoined(nextId));
                present.push_back(nextId++);
            }
            qv_Game_Update(game, kFrameTime);
            server.host.Discard();
            double spent = CpuSeconds() - start;
            if (frame < kTenth)
                first.push_back(spent);
            else if (frame >= kFrames - kTenth)
                last.push_back(spent);
        }
    }
    if (!ServerLog().empty())
    {
        state.SkipWithError(("the server logged: " + ServerLog().front()).c_str());
        return;
    }
    // Medians: the shared machine's load comes and goes in bursts.
    state.counters["last_to_first_tenth"] = Median(last) / Median(first);
}

// One leave of a player in N whisper channels, each of whose partners is in N too: the
// leaver and its partners whisper with each other, every pair of them (N = 1,000 makes
// 500,500 channels), in a world of 1,001 players whatever N is. Between leaves the
// player joins again and opens its N whispers anew, off the clock. The leave with no
// whispers is the baseline.
void WhisperLeave(benchmark::State& state)
{
    constexpr uint32_t kPlayers = 1001;
    constexpr uint32_t kLeaver = 1;
    auto whispers = uint32_t(state.range(0));
    ServerLog().clear();
    ServerHost host(ArchiveWorld());
    host.Update(kFrameTime);
    // The leaver joins at the start of each round.
    for (uint32_t id = kLeaver + 1; id <= kPlayers; ++id)
        host.Push(PlayerJoined(id));
    host.Update(kFrameTime);
    host.Pop();
    for (uint32_t a = 2; a <= whispers + 1; ++a)
        for (uint32_t b = a + 1; b <= whispers + 1; ++b)
            host.PushClient(a, ChatText("hello", qv_Game_CreatePairedId(a, b)));
    host.Update(kFrameTime);
    host.Pop();
    QvGame* game = host.Game();
    for (auto _ : state)
    {
        state.PauseTiming();
        host.Push(PlayerJoined(kLeaver));
        for (uint32_t partner = 2; partner <= whispers + 1; ++partner)
            host.PushClient(kLeaver, ChatText("hello", qv_Game_CreatePairedId(kLeaver, partner)));
        qv_Game_Update(game, kFrameTime);
        host.Discard();
        state.ResumeTiming();
        host.Push(PlayerLeft(kLeaver));
        qv_Game_Update(game, kFrameTime);
        host.Discard();
    }
    if (!ServerLog().empty())
        state.SkipWithError(("the server logged: " + ServerLog().front()).c_str());
    state.counters["channels_ended"] = double(whispers);
}

// Many leaves in one update, as a mass disconnect brings them: at N players, updates in
// which M of them leave (M = 1, 10, 100, 1,000) right after a frame's chat (100 whispers,
// a tenth of them with players who leave when M is 1,000), each timed with the pop that
// takes its envelopes, against the same update without leaves. The leavers join again
// off the clock. The cost of a leave is the update's excess over that baseline divided
// by M; each M's is read against the lone leave's, in the same world.
void MassLeave(benchmark::State& state)
{
    constexpr uint32_t kWhispers = 100;
    const uint32_t counts[] = {1, 10, 100, 1000};
    const int samples[] = {201, 51, 11, 3};
    auto players = uint32_t(state.range(0));
    ServerLog().clear();
    ServerHost host(ArchiveWorld());
    QvGame* game = host.Game();
    auto update = [&] {
        qv_Game_Update(game, kFrameTime);
        host.Discard();
    };
    update();
    for (uint32_t id = 1; id <= players; ++id)
    {
        host.Push(PlayerJoined(id));
        if (id % 250 == 0 || id == players)
            update();
    }
    // Player i whispers with player N + 1 - i: the last thousand are the leavers.
    auto chat = [&] {
        for (uint32_t id = 1; id <= kWhispers; ++id)
            host.PushClient(id, ChatText("hello", qv_Game_CreatePairedId(id, players + 1 - id)));
    };
    auto timed = [&](uint32_t leaves) {
        double start = CpuSeconds();
        chat();
        for (uint32_t id = players + 1 - leaves; id <= players; ++id)
            host.Push(PlayerLeft(id));
        update();
        return CpuSeconds() - start;
    };
    double perLeave[std::size(counts)] = {};
    for (auto _ : state)
    {
        for (size_t at = 0; at < std::size(counts); ++at)
        {
            uint32_t leaves = counts[at];
            std::vector<double> still;
            std::vector<double> leaving;
            for (int sample = 0; sample < samples[at]; ++sample)
            {
                // The whisper channels the last leaves ended are made again, off the clock.
                chat();
                update();
                still.push_back(timed(0));
                leaving.push_back(timed(leaves));
                for (uint32_t id = players + 1 - leaves; id <= players; ++id)
                    host.Push(PlayerJoined(id));
                update();
            }
            perLeave[at] = (Median(leaving) - Median(still)) / double(leaves);
        }
    }
    if (!ServerLog().empty())
    {
        state.SkipWithError(("the server logged: " + ServerLog().front()).c_str());
        return;
    }
    for (size_t at = 0; at < std::size(counts); ++at)
    {
        std::string m = std::to_string(counts[at]);
        state.counters["leave_us_M" + m] = perLeave[at] * 1e6;
        state.counters["to_lone_M" + m] = perLeave[at] / perLeave[0];
    }
}

BENCHMARK(ChurnFrame)->ArgName("whispers")->Arg(0)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(WhisperLeave)->ArgName("whispers")->Arg(0)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(ChurnCharacters)->ArgName("children")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(MassLeave)->ArgName("players")->Arg(1000)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ChurnHeapWithCalls)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ChurnHeapWithoutCalls)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Quorvale::Test
