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
#include "tools/engine/CallbackGuard.h"
#include "tools/qvhost/HostFiles.h"
#include "tools/qvhost/LogLines.h"
#include "tools/qvhost/MemoryReserve.h"
#include "tools/qvhost/WorldHost.h"
#include "tools/worldpack/PrintableText.h"
#include "tools/worldpack/WorldFolder.h"

#include <quorvale/quorvale.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <vector>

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
    Quorvale::Tools::Guarded([&] {
        if (level >= 2)
        {
            ++errorCount;
            Quorvale::Tools::NoteLoggedError(message != nullptr ? message : "");
        }
        // With tracebacks on, every line arrives with the stack that logged it; only an
        // error's stack helps the reader, the others would bury the output.
        Quorvale::Tools::PrintRecord(std::string("[") + LevelName(level) + "] ", "", message,
                                     level >= 2 ? trace : nullptr);
    });
}

int Usage()
{
    for (const char* line : {"usage: qvhost run FILE.luau",
                             "       qvhost world DIR|BUNDLE [--frames N] [--gc-every-frame]",
                             "       qvhost pack DIR OUT"})
        Quorvale::Tools::PrintLine(stderr, line);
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
            Quorvale::Tools::PrintFormatted(stderr, "qvhost: --frames needs a whole number from 1 to 2147483647, not %s",
                                            argv[i]);
            return 2;
        }
    }
    return Quorvale::Tools::RunWorld(argv[2], options);
}

int RunScript(const char* path)
{
    std::string error;
    std::optional<std::vector<uint8_t>> bytes = Quorvale::Tools::ReadInputFile(path, error);
    if (!bytes)
    {
        Quorvale::Tools::PrintFormatted(stderr, "qvhost: cannot read %s: %s", path, error.c_str());
        return 2;
    }
    std::string source(bytes->begin(), bytes->end());
    // The compiler reads the source up to its first zero byte: the rest would be dropped
    // without a word, so such a file is refused as a world folder's source is.
    if (source.find('\0') != std::string::npos)
    {
        Quorvale::Tools::PrintFormatted(stderr, "qvhost: %s: %s", path, Quorvale::Tools::kZeroByteInSource);
        return 2;
    }

    QvVMOptions options{OnLog, nullptr, 1};
    L = qv_Lua_CreateVM(&options);
    // The VM has logged why it could not be made: memory is short, which ends the run as
    // the host's own shortage does.
    if (L == nullptr)
        throw std::bad_alloc();
    // The compile and the copy under the chunk's name give nothing only for want of
    // memory; a compile error is carried in the bytecode, and the run reports it.
    QvByteCode* compiled = qv_Lua_Compile(source.c_str());
    // Errors and tracebacks name the chunk inside their text: a path is one line.
    std::string chunkName = "@" + Quorvale::Tools::Printable(path);
    QvByteCode* code =
        compiled != nullptr ? qv_Lua_CreateByteCode(compiled->data, compiled->size, chunkName.c_str()) : nullptr;
    qv_Lua_FreeByteCode(compiled);
    if (code == nullptr)
    {
        Quorvale::Tools::PrintFormatted(stderr, "qvhost: cannot compile %s: not enough memory", path);
        return 2;
    }
    qv_Lua_Run(L, code, 0);
    qv_Lua_FreeByteCode(code);
    return errorCount == 0 ? 0 : 1;
}

int Run(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "run")
        return RunScript(argv[2]);
    if (argc >= 3 && std::string(argv[1]) == "world")
        return RunWorld(argc, argv);
    if (argc == 4 && std::string(argv[1]) == "pack")
        return Quorvale::Tools::PackWorld(argv[2], argv[3]);
    return Usage();
}

} // namespace

int main(int argc, char** argv)
{
    // A reader gone and a file-size limit fail a write, which is told, rather than end
    // the process with a line or a bundle half written.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    int code = 2;
    // Memory the host itself cannot get (a script's bytes under an address-space limit),
    // or a callback could not: told by a line that needs none, after the lines before it.
    bool ranShort = false;
    if (!Quorvale::Tools::SetAsideMemoryReserve())
    {
        Quorvale::Tools::TellShortOfMemory();
        return 2;
    }
    try
    {
        code = Run(argc, argv);
    }
    catch (const std::bad_alloc&)
    {
        ranShort = true;
    }
    if (ranShort || Quorvale::Tools::ShortOfMemory())
    {
        std::fflush(stdout);
        Quorvale::Tools::TellShortOfMemory();
        return 2;
    }
    return Quorvale::Tools::ExitCodeWithLostLines(code);
}
