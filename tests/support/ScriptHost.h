// The test host: a VM made through the exports, with recording log and require callbacks
// and a builder of host type descriptors. Tests drive the library the way the game host
// does, through the exports and callbacks, with real script source.
#pragma once

#include "quorvale/script.h"

#include <lua.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Quorvale::Test {

struct LogLine
{
    int32_t level;
    std::string message;
    std::string trace;
    bool hasTrace;
};

// Whether this run of the tests has the log's traceback on: each suite that runs twice is
// registered a second time with QV_TEST_TRACEBACK=1 (tests/CMakeLists.txt). Every fixture
// that makes a VM takes its default from here; a test that names the mode keeps it.
bool TracebackRun();

class ScriptHost
{
public:
    explicit ScriptHost(bool traceback = TracebackRun());
    ~ScriptHost();
    ScriptHost(const ScriptHost&) = delete;
    ScriptHost& operator=(const ScriptHost&) = delete;

    // Compiles and runs source in the environment of L's thread; the qv_Lua_Run result.
    int32_t Run(const std::string& source, int32_t nresults = 0, const char* chunkName = "=test");
    // Runs source that returns one value and leaves it on the stack; false when it failed.
    bool Eval(const std::string& source);
    // Runs a chunk returning one string and gives that string ("" after a failure).
    std::string EvalString(const std::string& source);

    std::vector<std::string> Messages(int32_t level) const;
    std::vector<std::string> Errors() const { return Messages(2); }
    std::vector<std::string> Prints() const { return Messages(0); }
    // The error texts without the "chunk:line: " position Luau puts in front of errors.
    std::vector<std::string> ErrorTexts() const;
    static std::string WithoutPosition(const std::string& message);
    void ClearLog() { log.clear(); }

    lua_State* L;
    std::vector<LogLine> log;
    std::map<std::string, std::string> modules; // served by the require callback
    bool serveRequire = true;

    static ScriptHost& Of(lua_State* L);

private:
    static void OnLog(lua_State* L, int32_t level, const char* message, const char* trace);
    static void OnRequire(lua_State* L, const char* name);
};

// Builds a null-terminated array of TypeDescriptors with member lists it owns.
class HostTypes
{
public:
    HostTypes& Add(const char* name, uint16_t flags = QvTypeFlagForeign, uint16_t size = 0, const char* base = nullptr);
    HostTypes& StaticMethod(const char* name, lua_CFunction function) { return Member(0, name, function); }
    HostTypes& StaticGetter(const char* name, lua_CFunction function) { return Member(1, name, function); }
    HostTypes& StaticSetter(const char* name, lua_CFunction function) { return Member(2, name, function); }
    HostTypes& Method(const char* name, lua_CFunction function) { return Member(3, name, function); }
    HostTypes& Getter(const char* name, lua_CFunction function) { return Member(4, name, function); }
    HostTypes& Setter(const char* name, lua_CFunction function) { return Member(5, name, function); }
    HostTypes& Meta(const char* name, lua_CFunction function) { return Member(6, name, function); }

    const QvTypeDescriptor* Descriptors();
    void Register(lua_State* L) { qv_Lua_RegisterTypes(L, Descriptors()); }

private:
    struct Entry
    {
        std::string name;
        uint16_t flags;
        uint16_t size;
        std::string base;
        std::vector<QvTypeMember> members[7];
    };

    HostTypes& Member(int list, const char* name, lua_CFunction function);

    std::deque<Entry> entries;
    std::deque<std::string> names;
    std::vector<QvTypeDescriptor> descriptors;
};

} // namespace Quorvale::Test
