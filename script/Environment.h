// Lua::Environment: one script sandbox inside a VM. It runs its chunks on a thread of
// its own, whose thread data is the environment, with a sandbox table as their function
// environment: reads fall through to the real globals, writes stay in the sandbox.
#pragma once

#include "script/Fnv1aHasher.h"
#include "script/Type.h"

#include <lua.h>

#include <memory>
#include <string>

namespace Quorvale {

namespace Lua {

class VM;

class Environment : public std::enable_shared_from_this<Environment>
{
public:
    static const TypeName typeName;

    explicit Environment(VM& vm);
    Environment(VM& vm, const TypeName& typeName);
    virtual ~Environment();
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    // Lets go of the thread and the sandbox table; a second call does nothing.
    virtual void Release();
    // Whether the value at index of L is the object this environment belongs to.
    virtual bool IsOwner(lua_State* L, int index);
    // The base environment's globals are the real globals of L.
    virtual void GetGlobal(lua_State* L, const char* name);
    virtual void SetGlobal(lua_State* L, const char* name);

    // The environment whose thread L is; raises "missing environment" when L has none.
    static Environment& Current(lua_State* L);
    static Environment* FromThread(lua_State* L) { return static_cast<Environment*>(lua_getthreaddata(L)); }

    bool IsReleased() const { return thread == nullptr; }
    VM* GetVM() const { return vm; }
    lua_State* Thread() const { return thread; }

    void PushTable(lua_State* L);
    // Calls the function below the nargs arguments on this environment's thread; returns
    // the number of results left on L (0 after a failure, which has been reported).
    int32_t Call(lua_State* L, int32_t nargs, int32_t nresults);
    // Calls a stored function; a released environment or ref 0 just drops the arguments.
    int32_t CallRef(lua_State* L, int32_t functionRef, int32_t nargs, int32_t nresults);
    // The top 2n values of L are n (name, value) pairs.
    void RegisterGlobals(lua_State* L, int32_t n);
    // The top n values become "__export0" (deepest) to "__export<n-1>" (top).
    void SetExports(lua_State* L, int32_t n);

    VM* vm;
    int32_t tableRef = 0;
    int32_t threadRef = 0;
    lua_State* thread = nullptr;
    std::string name;
    TypeCode code;

private:
    int32_t CallOnThread(lua_State* T, int32_t nargs, int32_t nresults);
};

} // namespace Lua
} // namespace Quorvale
