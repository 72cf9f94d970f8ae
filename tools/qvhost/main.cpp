// qvhost: a stand-in for the game host. It loads quorvale.lua.native and drives it only
// through its exports and callbacks, printing every line of the log callback.
//
//   qvhost run FILE.luau    compile and run a script in a fresh VM
//   qvhost world DIR        pack a world folder, run it as a world server with two
//                           players, each a game client of its own, print the
//                           traffic and the state
//   qvhost world BUNDLE     the same from the bytes of a bundle
#include "tools/qvhost/WorldHost.h"

#include <quorvale/quorvale.h>

#include <cstdio>
#include <fstream>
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
    std::printf("[%s] %s\n", LevelName(level), message != nullptr ? message : "");
    // With tracebacks on, every line arrives with the stack that logged it; only an
    // error's stack helps the reader, the others would bury the output.
    if (level >= 2 && trace != nullptr && *trace != '\0')
        std::printf("%s\n", trace);
    std::fflush(stdout);
}

int Usage()
{
    std::fprintf(stderr, "usage: qvhost run FILE.luau\n       qvhost world DIR|BUNDLE\n");
    return 2;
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
    if (argc == 3 && std::string(argv[1]) == "world")
        return Quorvale::Tools::RunWorld(argv[2]);
    return Usage();
}
