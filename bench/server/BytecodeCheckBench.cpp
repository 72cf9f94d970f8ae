// What checking every chunk before Luau loads it costs, each path with the check on and
// off in the same run: loading the sample world (its bundle made into a server and the
// world loaded, every chunk of it checked and run), and one behaviour's script instantiated
// 1,000 times as a world loads (a chunk checked and run per instance). And the check alone
// against Luau's own luau_load of the same chunks: the sample world's scripts, and a
// generated script of 1 MB.
#include "script/BytecodeCheck.h"
#include "tests/server/ServerHost.h"
#include "tools/worldpack/WorldFolder.h"

#include <benchmark/benchmark.h>
#include <luacode.h>
#include <lualib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace Quorvale::Test {
namespace {

using Tools::AssetKind;

constexpr int kInstances = 1000;
constexpr float kFrameTime = 1.0f / 60.0f;

Bytes SampleWorld()
{
    Tools::WorldFolder sample = Tools::LoadWorldFolder(QV_SAMPLE_WORLD);
    Tools::PackResult packed = Tools::Pack(sample.world);
    return sample.error.empty() && packed.error.empty() ? packed.bytes : Bytes();
}

// A world of one behaviour class, placed kInstances times; the script is of the size and
// kind a world's behaviours have (fields, a few methods, a closure, a loop).
Bytes InstancesWorld()
{
    const Id96 worldId = Id96::FromWords(0, 0, 0x10);
    const Id96 scriptId = Id96::FromWords(0, 0xB, 1);
    std::string world = "local b = {}\n"
                        "local root = OP_G('World', '', 0, OP_P, OP_NID(), 1, 0)\n"
                        "for i = 1, " + std::to_string(kInstances) + " do\n"
                        "    local object = OP_G('Lamp' .. i, '', 0, root, OP_NID(), 1, 0)\n"
                        "    table.insert(b, OP_B(object, OP_NID(), '" + scriptId.ToHex() + "', nil, nil, 1))\n"
                        "end\n"
                        "return root, b\n";
    const char* lamp = R"(
        local brightness = 1
        local colours = {"red", "green", "blue"}
        local lit = false
        local function clamp(value, low, high)
            if value < low then return low elseif value > high then return high end
            return value
        end
        function self:Start()
            for i, colour in ipairs(colours) do
                if #colour > 3 then brightness = clamp(brightness + i / 10, 0, 2) end
            end
        end
        function self:Toggle()
            lit = not lit
            return lit and brightness or 0
        end
        function self:Update()
            brightness = clamp(brightness * 0.99, 0, 2)
        end
    )";
    Tools::World assets;
    assets.assets.push_back({worldId, AssetKind::World, "Worlds/Main.world", world});
    assets.assets.push_back({scriptId, AssetKind::Script, "Scripts/Lamp.lua", lamp});
    assets.classes = {{"Lamp"}};
    return PackedWorld(assets);
}

// The server made from the bundle and its world loaded by the first update, checked
// against one load with the check off: the same lines logged, so every chunk ran alike.
void LoadWorld(benchmark::State& state, const Bytes& bundle, bool check)
{
    if (bundle.empty())
    {
        state.SkipWithError("the world did not pack");
        return;
    }
    Lua::byteCodeCheckOn = false;
    ServerLog().clear();
    {
        ServerHost host(bundle);
        host.Update(kFrameTime);
    }
    std::vector<std::string> expected = ServerLog();
    Lua::byteCodeCheckOn = check;
    for (auto _ : state)
    {
        ServerLog().clear();
        ServerHost host(bundle);
        host.Update(kFrameTime);
    }
    Lua::byteCodeCheckOn = true;
    if (ServerLog() != expected)
        state.SkipWithError("the world logged other lines than it does unchecked");
}

void BM_LoadSampleWorld(benchmark::State& state)
{
    static const Bytes bundle = SampleWorld();
    LoadWorld(state, bundle, state.range(0) != 0);
}

void BM_InstantiateOneBehaviour1000Times(benchmark::State& state)
{
    static const Bytes bundle = InstancesWorld();
    LoadWorld(state, bundle, state.range(0) != 0);
}

std::string Compile(const std::string& source)
{
    lua_CompileOptions options{};
    options.optimizationLevel = 1;
    options.debugLevel = 1;
    size_t size = 0;
    char* bytes = luau_compile(source.data(), source.size(), &options, &size);
    std::string out(bytes, size);
    std::free(bytes);
    return out;
}

// Every script of the sample world, compiled as the packer does.
std::vector<std::string> SampleWorldChunks()
{
    std::vector<std::string> chunks;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(QV_SAMPLE_WORLD))
    {
        if (!entry.is_regular_file() || entry.path().extension() != ".luau")
            continue;
        std::ifstream file(entry.path(), std::ios::binary);
        chunks.push_back(Compile(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>())));
    }
    return chunks;
}

// One script of ordinary statements, past 1 MB: functions with locals, branches that assign,
// loops with continue, tables of multiple results and interpolated strings.
std::vector<std::string> GeneratedChunk()
{
    std::string source = "local M = {}\n";
    for (int i = 0; source.size() < (1 << 20); ++i)
    {
        std::string n = std::to_string(i);
        source += "function M.f" + n + "(a, b, ...)\n"
                  "    local x, y = a + " + n + ", b * 2\n"
                  "    local z\n"
                  "    if x > y then z = x elseif x < 0 then z = y else x, y = y, x end\n"
                  "    for j = 1, 10 do\n"
                  "        if j % 3 == 0 then continue end\n"
                  "        x += j\n"
                  "    end\n"
                  "    local t = {x, y, tostring(z), ...}\n"
                  "    return x, y, #t, `v{x}`, M.f" + n + "\n"
                  "end\n";
    }
    source += "return M\n";
    return {Compile(source)};
}

const std::vector<std::string>& Chunks(int64_t which)
{
    static const std::vector<std::string> sample = SampleWorldChunks();
    static const std::vector<std::string> generated = GeneratedChunk();
    return which == 0 ? sample : generated;
}

void BM_CheckChunks(benchmark::State& state)
{
    const std::vector<std::string>& chunks = Chunks(state.range(0));
    for (auto _ : state)
    {
        for (const std::string& chunk : chunks)
        {
            if (!Lua::CheckByteCode(chunk.data(), chunk.size()).empty())
                state.SkipWithError("a compiled chunk is refused");
        }
    }
}

// The baseline: Luau's loader making the same chunks' functions, in a state kept for the run.
void BM_LuauLoadChunks(benchmark::State& state)
{
    const std::vector<std::string>& chunks = Chunks(state.range(0));
    lua_State* L = luaL_newstate();
    for (auto _ : state)
    {
        for (const std::string& chunk : chunks)
        {
            if (luau_load(L, "=chunk", chunk.data(), chunk.size(), 0) != 0)
                state.SkipWithError("a compiled chunk does not load");
            lua_settop(L, 0);
        }
    }
    lua_close(L);
}

BENCHMARK(BM_LoadSampleWorld)->ArgName("check")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InstantiateOneBehaviour1000Times)->ArgName("check")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
// 0: the sample world's scripts, 1: the generated 1 MB script.
BENCHMARK(BM_CheckChunks)->ArgName("generated")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LuauLoadChunks)->ArgName("generated")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace Quorvale::Test
