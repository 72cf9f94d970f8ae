// qvhost: a stand-in for the game host. It loads quorvale.lua.native and drives it only
// through its exports and callbacks, printing every line of the log callback.
//
//   qvhost run FILE.luau               compile and run a script in a fresh VM
//   qvhost world DIR [--frames N] [--gc-every-frame]
//                                      pack a world folder, run it as a world server with
//                                      the players of its scenario, each a game client of
//                                      its own, print the traffic and the state; N frames
//                                      instead of the scenario's; a full collection in
//                                      every VM after each frame
//   qvhost world BUNDLE [...]          the same from the bytes of a bundle, in the default
//                                      scenario
//   qvhost pack DIR OUT                write the bundle a world folder packs into
#include "tools/qvhost/LogLines.h"
#include "tools/qvhost/WorldHost.h"

#include <quorvale/quorvale.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

const char* LevelName(int32_t level)
{
    switch (level)
    {
    case 0:
        return "print";
    case 1:
        return "warning";
    case 2:
        return "error";
    default:
        return "log";
    }
}

int errorCount = 0;

// The one VM lives as long as the process: qv_Lua_FreeVM hands the VM to a host that
// can delete the library's class, which a host of the public header cannot.
lua_State* L = nullptr;

void OnLog(lua_State*, int32_t level, const char* message, const char* trace)
{
    if (level >= 2)
        ++errorCount;
    // With tracebacks on, every line arrives with the stack that logged it; only an
    // error's stack helps the reader, the others would bury the output.
    Quorvale::Tools::PrintRecord(std::string("[") + LevelName(level) + "] ", "", message,
                                 level >= 2 ? trace : nullptr);
}

int Usage()
{
    std::fprintf(stderr, "usage: qvhost run FILE.luau\n"
                         "       qvhost world DIR|BUNDLE [--frames N] [--gc-every-frame]\n"
                         "       qvhost pack DIR OUT\n");
    return 2;
}

// A frame count from 1 to 2147483647, all of the text; nothing otherwise.
std::optional<int> FrameCount(const std::string& text)
{
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    long long count = std::stoll(text);
    if (count < 1 || count > INT32_MAX)
        return std::nullopt;
    return int(count);
}

// The options after the world, in any order, each at most once.
int RunWorld(int argc, char** argv)
{
    Quorvale::Tools::RunOptions options;
    bool framesGiven = false;
    for (int i = 3; i < argc; ++i)
    {
        std::string option = argv[i];
        if (option == "--gc-every-frame" && !options.collectEveryFrame)
        {
            options.collectEveryFrame = true;
            continue;
        }
        if (option != "--frames" || framesGiven || i + 1 == argc)
            return Usage();
        framesGiven = true;
        options.frames = FrameCount(argv[++i]);
        if (!options.frames)
        {
            std::fprintf(stderr, "qvhost: --frames needs a whole number from 1 to 2147483647, not %s\n", argv[i]);
            return 2;
        }
    }
    return Quorvale::Tools::RunWorld(argv[2], options);
}

int RunScript(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
    {
        std::fprintf(stderr, "qvhost: cannot read %s\n", path);
        return 2;
    }
    std::stringstream source;
    source << file.rdbuf();

    QvVMOptions options{OnLog, nullptr, 1};
    L = qv_Lua_CreateVM(&options);
    QvByteCode* compiled = qv_Lua_Compile(source.str().c_str());
    std::string chunkName = std::string("@") + path;
    QvByteCode* code = qv_Lua_CreateByteCode(compiled->data, compiled->size, chunkName.c_str());
    qv_Lua_FreeByteCode(compiled);
    qv_Lua_Run(L, code, 0);
    qv_Lua_FreeByteCode(code);
    return errorCount == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "run")
        return RunScript(argv[2]);
    if (argc >= 3 && std::string(argv[1]) == "world")
        return RunWorld(argc, argv);
    if (argc == 4 && std::string(argv[1]) == "pack")
        return Quorvale::Tools::PackWorld(argv[2], argv[3]);
    return Usage();
}
