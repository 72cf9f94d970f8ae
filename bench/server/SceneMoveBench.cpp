// Scene moves in a world of many objects, as a host drives them: the world scene holds
// 20,000 networked objects, and a small room scene a few. Each frame the 20 players who
// entered the room last frame are taken out of it and the next 20 are moved in; their
// clients report the room loaded, and each gets the room's state. The same frame with
// nobody moving is the baseline, at 1,000 and at 5,000 players: a move costs what the
// room holds, whatever the rest of the world holds.
#include "game/core/Game.h"
#include "tests/server/ServerHost.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <time.h>
#include <vector>

namespace Quorvale::Test {
namespace {

constexpr float kFrameTime = 1.0f / 60.0f;
constexpr uint32_t kMoversPerFrame = 20;
constexpr uint32_t kWorldObjects = 20000;
const Id96 kWorldId = Id96::FromWords(0, 0, 1);
const Id96 kRoomId = Id96::FromWords(0, 0x20, 1);

Tools::World MoveWorld()
{
    Tools::World world;
    world.assets.push_back(AgentScript());
    world.assets.push_back({kWorldId, Tools::AssetKind::World, "Worlds/Main.world",
                            ChunkSource("Main", AgentLine("world") + "for i = 1, " + std::to_string(kWorldObjects) +
                                                    " do OP_G('Thing', '', 0, root, OP_NID(), 1, 0) end")});
    world.assets.push_back({kRoomId, Tools::AssetKind::Scene, "Scenes/Room.scene",
                            ChunkSource("Room", "for i = 1, 10 do OP_G('Chair', '', 0, root, OP_NID(), 1, 0) end")});
    world.classes.push_back({kAgentScriptName});
    return world;
}

double CpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double Median(std::vector<double> samples)
{
    std::nth_element(samples.begin(), samples.begin() + std::ptrdiff_t(samples.size() / 2), samples.end());
    return samples[samples.size() / 2];
}

// One world per player count (every join is announced to everyone there, so making it
// is the long part): frames with nobody moving and frames of moves, interleaved, each
// timed alone; the medians are compared.
void SceneMoves(benchmark::State& state)
{
    constexpr int kFrames = 400;
    auto players = uint32_t(state.range(0));
    ServerLog().clear();
    WorldServer server(MoveWorld());
    if (!server.host.Run(R"(
            room = server.LoadSceneAdditive("Room")
            byId = {}
            server.PlayerConnected:Connect(function(p) byId[p.id] = p end)
            function move(outFirst, inFirst, count)
                for id = outFirst, outFirst + count - 1 do
                    if byId[id] then server.MovePlayerToScene(byId[id], nil) end
                end
                for id = inFirst, inFirst + count - 1 do server.MovePlayerToScene(byId[id], room) end
            end
        )"))
    {
        state.SkipWithError("the world script did not run");
        return;
    }
    QvGame* game = server.host.Game();
    // Taken a batch at a time, uncopied.
    for (uint32_t id = 1; id <= players; ++id)
    {
        server.host.Push(PlayerJoined(id));
        if (id % 250 == 0 || id == players)
        {
            qv_Game_Update(game, kFrameTime);
            server.host.Discard();
        }
    }
    uint32_t next = 1;
    uint32_t previous = 0;
    std::vector<double> still;
    std::vector<double> moves;
    for (auto _ : state)
    {
        for (int frame = 0; frame < 2 * kFrames; ++frame)
        {
            bool moving = frame % 2 == 1;
            double start = CpuSeconds();
            if (moving)
            {
                server.host.Run("move(" + std::to_string(previous) + ", " + std::to_string(next) + ", " +
                                std::to_string(kMoversPerFrame) + ")");
                for (uint32_t id = next; id < next + kMoversPerFrame; ++id)
                    server.host.PushClient(id, SceneLoaded(kRoomId));
            }
            else
            {
                server.host.Run("move(0, 0, 0)");
            }
            qv_Game_Update(game, kFrameTime);
            server.host.Discard();
            (moving ? moves : still).push_back(CpuSeconds() - start);
            if (moving)
            {
                previous = next;
                next = next + kMoversPerFrame > players ? 1 : next + kMoversPerFrame;
            }
        }
    }
    if (!ServerLog().empty())
    {
        state.SkipWithError(("the server logged: " + ServerLog().front()).c_str());
        return;
    }
    if (server.host.Number("#room.players") != kMoversPerFrame)
    {
        state.SkipWithError("the movers are not in the room");
        return;
    }
    state.counters["still_frame_us"] = Median(still) * 1e6;
    state.counters["move_frame_us"] = Median(moves) * 1e6;
    state.counters["move_to_still"] = Median(moves) / Median(still);
}

BENCHMARK(SceneMoves)->ArgName("players")->Arg(1000)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Quorvale::Test
