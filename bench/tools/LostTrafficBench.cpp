// Explaining the traffic that reaches no object, in the stand-in host, for each shape of
// world that once made the explanation grow faster than the traffic. In each, one side
// sends N messages, each to an object of a name of its own (`Unhaerdxxxxx`), one swap away
// from a name the world's sources make (`Unheardxxxxx`) and never made: each starts a
// stream of its own that reaches nothing, and each stream's line looks for the names near
// its own. Beside it, the bare run: the same world, whose receiving script holds the
// objects, so that nothing is lost and nothing explained. The shapes:
// - names: the server's script makes the N names;
// - server scripts: N server scripts (assets no behaviour runs) make one name each;
// - client scripts: the server sends to a client that runs N client scripts, its own
//   script making the N names;
// - scene objects: the client sends to the server's script in a loaded scene of N
//   networked game objects, the script there making the N names;
// - long names: as names, each name behind one prefix of 300 bytes.
// The time is qvhost's CPU time (its own and the system's for it), which other work on a
// busy machine does not lengthen; read the ratios within one run: lost against delivered
// for each N, and each N against the one ten times smaller.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>

namespace Quorvale::Test {
namespace {

namespace fs = std::filesystem;

enum class Shape
{
    Names,
    ServerScripts,
    ClientScripts,
    SceneObjects,
    LongNames,
};

// Five letters for each i below 26^5, spread by a stride so that the names near one name
// are as few among many names as among fewer. The scripts compute the same.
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

// What every name of the long-names shape starts with.
std::string Prefix(Shape shape)
{
    return shape == Shape::LongNames ? std::string(300, 'p') : std::string();
}

void Write(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::string AssetId(int kind, long index)
{
    char id[32];
    std::snprintf(id, sizeof(id), "7e%02x%020lx", kind, index);
    return id;
}

// A function no one calls that makes the N names of the count: their literals are what
// the host reads.
std::string Unheard(Shape shape, long first, long count)
{
    std::string source = "local function unused()\n";
    for (long i = first; i < first + count; ++i)
        source += "    Event.new(\"" + Prefix(shape) + "Unheard" + Code(i) + "\")\n";
    return source + "end\n";
}

// The objects the receiver holds in the bare run, made under the names the sender sends.
std::string Held(Shape shape, long count)
{
    return std::string(kLuauCode) + "held = {}\nfor i = 1, " + std::to_string(count) + " do\n    held[i] = Event.new(\"" +
           Prefix(shape) + "Unhaerd\" .. code(i))\nend\n";
}

// The sender's script: at its second update it makes the N objects and sends to each.
std::string Sender(Shape shape, long count, const char* send)
{
    return std::string(kLuauCode) + "events = {}\nlocal updates = 0\nfunction self:Update()\n    updates += 1\n"
           "    if updates == 2 then\n        for i = 1, " + std::to_string(count) + " do\n"
           "            events[i] = Event.new(\"" + Prefix(shape) + "Unhaerd\" .. code(i))\n"
           "            events[i]:" + send + "()\n        end\n    end\nend\n";
}

// The world of the shape for count, lost or held, made once for the run.
fs::path World(Shape shape, long count, bool lost)
{
    static struct Worlds
    {
        std::map<std::tuple<Shape, long, bool>, fs::path> made;
        ~Worlds()
        {
            std::error_code ignored;
            for (const auto& [key, root] : made)
                fs::remove_all(root, ignored);
        }
    } worlds;
    auto known = worlds.made.find({shape, count, lost});
    if (known != worlds.made.end())
        return known->second;
    char pattern[] = "/tmp/qv-lost-traffic-XXXXXX";
    fs::path root = mkdtemp(pattern);

    std::string assets = R"({ "file": "Hall.world.luau", "kind": "World", "id": "7e0000000000000000000a01", "path": "Worlds/Hall.world" },
    { "file": "scripts/Greeter.luau", "kind": "Script", "id": "7e0000000000000000000b01", "path": "Scripts/Greeter.script" })";
    std::string clientScripts = R"({ "file": "client/Greeter.luau", "scene": "Hall.world.luau", "counterpart": "Greeter" })";
    std::string classes = R"({ "name": "Greeter" })";
    std::string server;
    std::string client;
    int frames = 4;
    Write(root / "Hall.world.luau", R"(local hall = OP_G("Hall", "Untagged", 0, OP_P, OP_NID(), 1, OP_NID())
local greeter = OP_B(hall, OP_NID(), "7e0000000000000000000b01", nil, nil, 1)
return hall, { greeter }
)");
    switch (shape)
    {
    case Shape::Names:
    case Shape::LongNames:
        server = lost ? Unheard(shape, 1, count) : Held(shape, count);
        client = Sender(shape, count, "FireServer");
        break;
    case Shape::ServerScripts:
        server = lost ? "" : Held(shape, count);
        client = Sender(shape, count, "FireServer");
        for (long i = 1; i <= count; ++i)
        {
            std::string file = "scripts/S" + std::to_string(i) + ".luau";
            assets += ",\n    { \"file\": \"" + file + "\", \"kind\": \"Script\", \"id\": \"" + AssetId(0x0c, i) +
                      "\", \"path\": \"Scripts/S" + std::to_string(i) + ".script\" }";
            classes += ", { \"name\": \"S" + std::to_string(i) + "\" }";
            Write(root / file, Unheard(shape, i, 1));
        }
        break;
    case Shape::ClientScripts:
        server = Sender(shape, count, "FireAllClients");
        client = lost ? Unheard(shape, 1, count) : Held(shape, count);
        for (long i = 1; i <= count; ++i)
        {
            std::string file = "client/C" + std::to_string(i) + ".luau";
            clientScripts += ",\n    { \"file\": \"" + file + "\", \"scene\": \"Hall.world.luau\" }";
            Write(root / file, "local index = " + std::to_string(i) + "\n");
        }
        break;
    case Shape::SceneObjects:
    {
        // The greeter opens the arena and moves the player there; the gate's client script
        // sends once it has run two updates there.
        assets += R"(,
    { "file": "Arena.scene.luau", "kind": "Scene", "id": "7e0000000000000000000a02", "path": "Scenes/Arena.scene" },
    { "file": "scripts/Gate.luau", "kind": "Script", "id": "7e0000000000000000000b03", "path": "Scripts/Gate.script" })";
        classes += R"(, { "name": "Gate" })";
        clientScripts += R"(,
    { "file": "client/Gate.luau", "scene": "Arena.scene.luau", "counterpart": "Gate" })";
        server = "arena = nil\nfunction self:Update()\n    if arena == nil then\n"
                 "        arena = server.LoadSceneAdditive(\"Arena\")\n"
                 "        server.MovePlayerToScene(server.players[1], arena)\n    end\nend\n";
        client = "";
        std::string scene = "local arena = OP_G(\"Arena\", \"Untagged\", 0, OP_P, OP_NID(), 1, OP_NID())\n"
                            "local gate = OP_B(arena, OP_NID(), \"7e0000000000000000000b03\", nil, nil, 1)\n";
        for (long i = 1; i <= count; ++i)
            scene += "OP_G(\"Stone\", \"Untagged\", 0, arena, OP_NID(), 1, 0)\n";
        Write(root / "Arena.scene.luau", scene + "return arena, { gate }\n");
        Write(root / "scripts/Gate.luau", lost ? Unheard(shape, 1, count) : Held(shape, count));
        Write(root / "client/Gate.luau", Sender(shape, count, "FireServer"));
        frames = 8;
        break;
    }
    }
    Write(root / "scripts/Greeter.luau", server);
    Write(root / "client/Greeter.luau", client);
    Write(root / "world.json", "{\n  \"assets\": [\n    " + assets + "\n  ],\n  \"classes\": [ " + classes +
                                   " ],\n  \"clientScripts\": [\n    " + clientScripts +
                                   "\n  ],\n  \"scenario\": { \"frames\": " + std::to_string(frames) +
                                   ", \"players\": [ { \"name\": \"Ada\" } ] }\n}\n");
    return worlds.made[{shape, count, lost}] = root;
}

// qvhost's CPU time for one run of the world, its output kept in out; negative when it
// failed.
double RunSeconds(const fs::path& world, const fs::path& out)
{
    pid_t child = fork();
    if (child == 0)
    {
        int file = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, 1);
        dup2(file, 2);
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

// The lines of a run that tell a stream of the near names no script there made, as it
// starts and in the summary: two for each stream of a lost run, none for a bare one.
long NearNameLines(const fs::path& out)
{
    std::ifstream lines(out);
    long count = 0;
    for (std::string line; std::getline(lines, line);)
        count += line.find(" no object on ") != std::string::npos &&
                 line.find(": no script there made an event of that name (") != std::string::npos;
    return count;
}

void Run(benchmark::State& state, Shape shape, bool lost)
{
    fs::path world = World(shape, state.range(0), lost);
    fs::path out = world / "out.txt";
    for (auto _ : state)
    {
        double seconds = RunSeconds(world, out);
        if (seconds < 0)
        {
            state.SkipWithError("qvhost failed");
            break;
        }
        state.SetIterationTime(seconds);
        // Outside the time measured: the run explained what it was made to.
        state.PauseTiming();
        long told = NearNameLines(out);
        state.ResumeTiming();
        // Two names of a place fall on one network id about once in a billion pairs: their
        // messages make one stream, a few among 100,000.
        long streams = state.range(0);
        if (lost ? told > 2 * streams || told < 2 * (streams - streams / 1000) : told != 0)
        {
            state.SkipWithError(("qvhost told " + std::to_string(told) + " lost streams' lines").c_str());
            break;
        }
    }
}

#define QV_LOST_TRAFFIC_SHAPE(Name, shape, ...)                                                                   \
    void BM_##Name##Lost(benchmark::State& state)                                                               \
    {                                                                                                           \
        Run(state, shape, true);                                                                                \
    }                                                                                                           \
    void BM_##Name##Delivered(benchmark::State& state)                                                          \
    {                                                                                                           \
        Run(state, shape, false);                                                                               \
    }                                                                                                           \
    BENCHMARK(BM_##Name##Lost)->__VA_ARGS__->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);      \
    BENCHMARK(BM_##Name##Delivered)->__VA_ARGS__->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

QV_LOST_TRAFFIC_SHAPE(Names, Shape::Names, Arg(1000)->Arg(10000)->Arg(100000))
QV_LOST_TRAFFIC_SHAPE(ServerScripts, Shape::ServerScripts, Arg(1000)->Arg(10000)->Arg(100000))
QV_LOST_TRAFFIC_SHAPE(ClientScripts, Shape::ClientScripts, Arg(1000)->Arg(10000)->Arg(100000))
QV_LOST_TRAFFIC_SHAPE(SceneObjects, Shape::SceneObjects, Arg(1000)->Arg(10000))
QV_LOST_TRAFFIC_SHAPE(LongNames, Shape::LongNames, Arg(1000)->Arg(10000)->Arg(100000))

} // namespace
} // namespace Quorvale::Test
