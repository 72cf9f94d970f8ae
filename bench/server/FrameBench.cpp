// One world-server frame as a host drives it: 1,000 behaviours each moving its transform
// in Update, and 50 players each firing a networked event per frame that a world script
// relays to the other players. Beside it, the same 1,000 Update functions with their
// self, called by a bare lua_pcall loop in the same VM: the floor the frame is read
// against. The same pair again with light Update bodies (one counter step each), where
// the frame's own work is no longer hidden behind the bodies'.
#include "game/core/Game.h"
#include "tests/server/ServerHost.h"

#include <benchmark/benchmark.h>

#include <lua.h>

#include <string>
#include <utility>
#include <vector>

namespace Quorvale::Test {
namespace {

using Tools::AssetKind;

constexpr int kMovers = 1000;
constexpr int kPlayers = 50;
constexpr float kFrameTime = 1.0f / 60.0f;

const Id96 kWorldId = Id96::FromWords(0, 0, 0x10);
const Id96 kMoverId = Id96::FromWords(0, 0xB, 1);
const Id96 kRelayId = Id96::FromWords(0, 0xB, 2);

// Each mover files itself and its Update in hub.movers, for the bare loop to call.
const char* const kMoverSource = R"(
    local step = Vector3.new(0.01, 0, 0.02)
    function self:Update()
        self.transform.position = self.transform.position + step
    end
    table.insert(hub.movers, {self, self.Update})
)";

// A mover whose Update does almost nothing: what is left is the frame's own work.
const char* const kLightMoverSource = R"(
    function self:Update()
        hub.ticks += 1
    end
    table.insert(hub.movers, {self, self.Update})
)";

// The world's relay: what one player fires, every other player hears, with the sender's id.
const char* const kRelaySource = R"(
    local chatter = Event.new("Chatter")
    hub.chatterId = chatter.networkId
    chatter:Connect(function(player)
        chatter:FireAllOtherClients(player, player.id)
    end)
)";

std::string WorldChunk()
{
    return "hub.movers = {}\n"
           "hub.ticks = 0\n"
           "local b = {}\n"
           "local root = OP_G('World', '', 0, OP_P, OP_NID(), 1, 0)\n"
           "table.insert(b, OP_B(root, OP_NID(), '" +
           kRelayId.ToHex() +
           "', nil, nil, 1))\n"
           "for i = 1, " +
           std::to_string(kMovers) +
           " do\n"
           "    local object = OP_G('Mover' .. i, '', 0, root, OP_NID(), 1, 0)\n"
           "    table.insert(b, OP_B(object, OP_NID(), '" +
           kMoverId.ToHex() +
           "', nil, nil, 1))\n"
           "end\n"
           "return root, b\n";
}

Tools::World FrameWorld(bool light)
{
    Tools::World world;
    world.assets.push_back({kWorldId, AssetKind::World, "Worlds/Main.world", WorldChunk()});
    world.assets.push_back({kMoverId, AssetKind::Script, "Scripts/Mover.lua", light ? kLightMoverSource : kMoverSource});
    world.assets.push_back({kRelayId, AssetKind::Script, "Scripts/Relay.lua", kRelaySource});
    world.classes = {{"Mover"}, {"Relay"}};
    return world;
}

// The world's bundle, with the process-wide log emptied of what earlier runs wrote, so that
// a line in it afterwards is the set-up's own.
Bytes FreshWorld(bool light)
{
    ServerLog().clear();
    return PackedWorld(FrameWorld(light));
}

// The world loaded, the players joined, and each player's chatter envelope built once.
struct Frame
{
    explicit Frame(bool light = false)
        : host(FreshWorld(light))
    {
        host.Update(kFrameTime);
        for (uint32_t id = 1; id <= kPlayers; ++id)
            host.Push(PlayerJoined(id));
        host.Update(kFrameTime);
        host.Pop();
        lua_State* L = host.Game()->MainState();
        lua_getglobal(L, "hub");
        lua_getfield(L, -1, "chatterId");
        auto chatterId = uint32_t(lua_tonumber(L, -1));
        lua_pop(L, 1);
        lua_getfield(L, -1, "movers");
        for (int i = 1; i <= int(lua_objlen(L, -1)); ++i)
        {
            lua_rawgeti(L, -1, i);
            lua_rawgeti(L, -1, 1);
            int self = lua_ref(L, -1);
            lua_rawgeti(L, -2, 2);
            int update = lua_ref(L, -1);
            lua_pop(L, 3);
            movers.push_back({self, update});
        }
        lua_pop(L, 2);
        for (uint32_t id = 1; id <= kPlayers; ++id)
            envelopes.push_back(ClientMessage(id, ServerEventFired(chatterId)));
        // A set-up that logged went wrong; the frames start from an empty log.
        if (!ServerLog().empty())
            setupLine = ServerLog().front();
        ServerLog().clear();
    }

    // Empty when the set-up went as planned; else what is missing.
    std::string Problem() const
    {
        if (movers.size() != size_t(kMovers))
            return "the world filed " + std::to_string(movers.size()) + " movers";
        if (!setupLine.empty())
            return "the server logged: " + setupLine;
        return {};
    }

    ServerHost host;
    std::vector<std::pair<int, int>> movers; // references to self and its Update
    std::vector<Bytes> envelopes;
    std::string setupLine; // the first line the set-up logged
};

// Pushes the frame's client envelopes, updates, and takes every queued envelope without
// copying it (a host hands them on); returns how many there were.
int RunFrame(Frame& frame)
{
    QvGame* game = frame.host.Game();
    for (const Bytes& envelope : frame.envelopes)
    {
        QvMessageBuffer buffer{int32_t(envelope.size()), envelope.data()};
        qv_Game_PushMessage(game, &buffer);
    }
    qv_Game_Update(game, kFrameTime);
    return frame.host.Discard();
}

// Every mover's Update with its self, by a bare lua_pcall on the main thread; returns
// how many raised.
int CallUpdates(Frame& frame)
{
    lua_State* L = frame.host.Game()->MainState();
    int failures = 0;
    for (const auto& [self, update] : frame.movers)
    {
        lua_getref(L, update);
        lua_getref(L, self);
        if (lua_pcall(L, 1, 0, 0) != LUA_OK)
        {
            ++failures;
            lua_pop(L, 1);
        }
    }
    return failures;
}

void RunServerFrames(benchmark::State& state, bool light)
{
    Frame frame(light);
    if (std::string problem = frame.Problem(); !problem.empty())
    {
        state.SkipWithError(problem.c_str());
        return;
    }
    // Every player's firing is relayed once, to the 49 others.
    if (RunFrame(frame) != kPlayers)
    {
        state.SkipWithError("a frame did not relay one envelope per player");
        return;
    }
    for (auto _ : state)
        RunFrame(frame);
    // Every frame moved the first mover one step (0.01) further, or counted every mover
    // once; the setup's frames too.
    uint32_t frames = uint32_t(state.iterations()) + 1;
    if (!ServerLog().empty())
        state.SkipWithError(("the server logged: " + ServerLog().front()).c_str());
    else if (!light && frame.host.Number("math.floor(hub.movers[1][1].transform.position.x * 100 + 0.5)") < frames)
        state.SkipWithError("the movers' Update did not run every frame");
    else if (light && frame.host.Number("hub.ticks") < frames * uint32_t(kMovers))
        state.SkipWithError("the movers' Update did not run every frame");
    state.SetItemsProcessed(state.iterations() * kMovers);
}

void RunBareUpdates(benchmark::State& state, bool light)
{
    Frame frame(light);
    if (std::string problem = frame.Problem(); !problem.empty())
    {
        state.SkipWithError(problem.c_str());
        return;
    }
    int failures = 0;
    for (auto _ : state)
        failures += CallUpdates(frame);
    if (failures != 0)
        state.SkipWithError("an Update raised");
    state.SetItemsProcessed(state.iterations() * kMovers);
}

void ServerFrame(benchmark::State& state) { RunServerFrames(state, false); }
void BareUpdateLoop(benchmark::State& state) { RunBareUpdates(state, false); }
void ServerFrameLight(benchmark::State& state) { RunServerFrames(state, true); }
void BareUpdateLoopLight(benchmark::State& state) { RunBareUpdates(state, true); }

BENCHMARK(ServerFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BareUpdateLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(ServerFrameLight)->Unit(benchmark::kMicrosecond);
BENCHMARK(BareUpdateLoopLight)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace Quorvale::Test
