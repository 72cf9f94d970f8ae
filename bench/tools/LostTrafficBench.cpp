// Explaining the traffic that reaches no object, in the stand-in host: a world whose
// server script makes N event names in a function it never calls, and whose client fires
// N events, each named one swap away from one of those names (`Unhaerdxxxxx` for
// `Unheardxxxxx`). Each firing starts a stream of its own that reaches nothing, and each
// stream's line looks for the names near its own among the N the server's script makes.
// Beside it, the bare run: the same client and the same firings, which the server's
// script holds, so that nothing is lost and nothing explained. The time is qvhost's CPU
// time (its own and the system's for it), which other work on a busy machine does not
// lengthen; read the ratios within one run: lost against delivered for each N, and each N
// against the one ten times smaller.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace Quorvale::Test {
namespace {

namespace fs = std::filesystem;

// Five letters for each i below 26^5, spread by a stride so that the names near one name
// are as few among many names as among fewer. The client's script computes the same.
std::string Code(long i)
{
    std::string letters;
    for (long n = (i * 7919) % 11881376; letters.size() < 5; n /= 26)
        letters += char('a' + n % 26);
    return letters;
}

constexpr const char* kLuauCode = R"(local function code(i)
    local n = (i * 7919) % 11881376
    local letters = ""
    for _ = 1, 5 do
        letters ..= string.char(97 + n % 26)
        n //= 26
    end
    return letters
end
)";

void Write(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// The worlds made for the run, removed as it ends.
struct Worlds
{
    std::map<std::pair<long, bool>, fs::path> made;

    ~Worlds()
    {
        std::error_code ignored;
        for (const auto& [key, root] : made)
            fs::remove_all(root, ignored);
    }
};

// The world of count names, lost or held, made once for the run.
fs::path World(long count, bool lost)
{
    static Worlds worlds;
    auto& made = worlds.made;
    auto known = made.find({count, lost});
    if (known != made.end())
        return known->second;
    char pattern[] = "/tmp/qv-lost-traffic-XXXXXX";
    fs::path root = mkdtemp(pattern);
    Write(root / "world.json", R"({
  "assets": [
    { "file": "Hall.world.luau", "kind": "World", "id": "7e0000000000000000000a01", "path": "Worlds/Hall.world" },
    { "file": "scripts/Greeter.luau", "kind": "Script", "id": "7e0000000000000000000b01", "path": "Scripts/Greeter.script" }
  ],
  "classes": [ { "name": "Greeter" } ],
  "clientScripts": [ { "file": "client/Greeter.luau", "scene": "Hall.world.luau", "counterpart": "Greeter" } ],
  "scenario": { "frames": 4, "players": [ { "name": "Ada" } ] }
})");
    Write(root / "Hall.world.luau", R"(local hall = OP_G("Hall", "Untagged", 0, OP_P, OP_NID(), 1, OP_NID())
local greeter = OP_B(hall, OP_NID(), "7e0000000000000000000b01", nil, nil, 1)
return hall, { greeter }
)");
    std::string server;
    if (lost)
    {
        server = "local function unused()\n";
        for (long i = 1; i <= count; ++i)
            server += "    Event.new(\"Unheard" + Code(i) + "\")\n";
        server += "end\n";
    }
    else
        server = std::string(kLuauCode) + "held = {}\nfor i = 1, " + std::to_string(count) +
                 " do\n    held[i] = Event.new(\"Unhaerd\" .. code(i))\nend\n";
    Write(root / "scripts/Greeter.luau", server);
    Write(root / "client/Greeter.luau", std::string(kLuauCode) + "events = {}\nlocal frames = 0\n"
                                        "function self:Update()\n    frames += 1\n    if frames == 2 then\n"
                                        "        for i = 1, " + std::to_string(count) + " do\n"
                                        "            events[i] = Event.new(\"Unhaerd\" .. code(i))\n"
                                        "            events[i]:FireServer()\n        end\n    end\nend\n");
    return made[{count, lost}] = root;
}

// qvhost's CPU time for one run of the world; negative when it failed.
double RunSeconds(const fs::path& world)
{
    pid_t child = fork();
    if (child == 0)
    {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(QV_QVHOST, QV_QVHOST, "world", world.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    auto seconds = [](const timeval& time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void Run(benchmark::State& state, bool lost)
{
    fs::path world = World(state.range(0), lost);
    for (auto _ : state)
    {
        double seconds = RunSeconds(world);
        if (seconds < 0)
        {
            state.SkipWithError("qvhost failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
}

void BM_LostStreamsExplained(benchmark::State& state)
{
    Run(state, true);
}
void BM_DeliveredBaseline(benchmark::State& state)
{
    Run(state, false);
}

BENCHMARK(BM_LostStreamsExplained)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeliveredBaseline)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Quorvale::Test
