// The engine-side client fixture: a client game on a test VM with the stand-in engine's
// types declared and extended, and the host's ways of making and running script
// instances and engine objects through the exports.
#pragma once

#include "quorvale/client.h"

#include "tests/client/ClientHost.h"
#include "tests/support/ScriptHost.h"

#include <lua.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Quorvale::Test {

using Strings = std::vector<std::string>;
using GlobalRefs = std::vector<std::pair<std::string, QvObjectRef*>>;

// The client fixture (ClientHost) with the stand-in engine declared and extended.
class EngineHost
{
public:
    // declare registers the host's engine types (the stand-in engine's by default).
    explicit EngineHost(bool traceback = TracebackRun(), void (*declare)(lua_State* L) = nullptr);
    ~EngineHost();
    EngineHost(const EngineHost&) = delete;
    EngineHost& operator=(const EngineHost&) = delete;

    lua_State* State() const { return client->L; }
    QvGame* Game() const { return client->game; }
    ClientHost& Client() const { return *client; }

    // Host-owned handles; the fixture disposes what the test has not, after the game.
    QvObjectRef* CreateBehaviour(int32_t sceneId = 0, bool enabled = true);
    QvObjectRef* CreateScriptableObject(uint32_t id = 0, const char* typeName = "LuaScriptableObject");
    QvObjectRef* CreateObject(const char* typeName, intptr_t hostObject = 0, uint32_t networkId = 0);
    void Dispose(QvObjectRef* ref);

    // Runs source (after kShow) as the behaviour's chunk with each (name, object) pair as
    // a global, as a host passes its handles.
    void RunBehaviour(QvObjectRef* behaviour, const std::string& source, const GlobalRefs& globals = {});
    // Sets the object's handles from the objects given, top last.
    void SetProperties(QvObjectRef* object, const std::vector<QvObjectRef*>& values);
    bool Run(const std::string& source) { return client->Run(source); }

    Strings Prints() const;
    // The errors without the position Luau puts in front.
    Strings ErrorTexts() const;
    void ClearLog() { client->log.clear(); }
    // The host objects the isNil callback calls gone.
    std::set<int64_t>& GoneHostObjects() { return client->gone; }

private:
    std::unique_ptr<ClientHost> client;
    std::vector<QvObjectRef*> refs;
};

// A chunk's local show(...): prints every argument as tostring gives it (print itself
// leaves out what is no string or number).
inline const std::string kShow = "local function show(...) local t = table.pack(...) "
                                 "for i = 1, t.n do t[i] = tostring(t[i]) end print(table.concat(t, ' ')) end ";

// Bytecode of source, freed with the holder.
std::shared_ptr<QvByteCode> ByteCodeOf(const std::string& source);

} // namespace Quorvale::Test
