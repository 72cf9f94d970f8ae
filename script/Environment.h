// Lua::Environment: one script sandbox inside a VM. Its chunks have a sandbox table as
// their function environment: reads fall through to the real globals, writes stay in the
// sandbox, and so do the globals the host registers into it. The VM's root environment
// alone is the host's: its globals are the real ones. Its calls run on a thread whose
// thread data is the environment: one of the VM's call threads, taken when its outermost
// call begins and given back when that call returns, so that an environment that runs
// nothing holds no thread.
#pragma once

#include "script/Fnv1aHasher.h"
#include "script/Type.h"
#include "script/VM.h"

#include <lua.h>

#include <memory>
#include <string>

namespace Quorvale {

namespace Lua {

class VM;
struct CallThread;

class Environment : public std::enable_shared_from_this<Environment>
{
public:
    static const TypeName typeName;

    explicit Environment(VM& vm);
    Environment(VM& vm, const TypeName& typeName);
    virtual ~Environment();
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    // Lets go of the sandbox table and of the thread; a call still running on that thread
    // finds no environment there from now on. A second call does nothing.
    virtual void Release();
    // Whether the value at index of L is the object this environment belongs to.
    virtual bool IsOwner(lua_State* L, int index);
    // A sandbox's globals are its table (reads falling through to the real globals); the
    // root environment's are the real globals. Get pushes nil once released; Set pops.
    virtual void GetGlobal(lua_State* L, const char* name);
    virtual void SetGlobal(lua_State* L, const char* name);
    bool IsRoot() const;

    // The environment running on L; raises "missing environment" when L runs none.
    static Environment& Current(lua_State* L);
    static Environment* FromThread(lua_State* L) { return static_cast<Environment*>(lua_getthreaddata(L)); }

    bool IsReleased() const { return vm == nullptr; }
    VM* GetVM() const { return vm; }
    // A thread of this environment's own, kept until it is released, for host work that
    // must run as this environment between calls; null once released. Calls need none.
    lua_State* Thread();

    // Makes this environment current on a thread for the scope's lifetime: the thread its
    // calls already run on, or a free call thread. Thread() is null for a released one.
    class Scope
    {
    public:
        explicit Scope(Environment& environment);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

        lua_State* Thread() const;
        // Whether the scope still makes environment current: not once it was released.
        bool Holds(const Environment& environment) const;
        // Puts the error handler on Thread() once for all the calls that follow: call it
        // before pushing a function, and take back what the calls leave before the next.
        void PrepareCalls();
        // Calls the function below the nargs arguments on Thread(), as Call does.
        int32_t Call(int32_t nargs, int32_t nresults);

    private:
        VM* vm;
        CallThread* entered;
        int handler = -1; // its index once PrepareCalls ran (0: tracebacks are off)
    };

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
    std::string name;
    TypeCode code;

private:
    friend class VM;
    friend class CallBatch;

    // Takes the thread this environment runs on (a free call thread when it runs none)
    // for one more user; null once released.
    CallThread* Enter();

    CallThread* running = nullptr; // while a call or scope is under way, or while kept
    bool keepsThread = false;      // Thread() made the running thread this one's own
    bool loadedChunk = false;      // VM::Run has loaded a chunk into the sandbox
};

// Runs many calls one after another, each in its own environment, as Call would run them
// (the environment current, errors reported, no results), on one call thread with the
// error handler pushed once: the shape of a frame's pass over its behaviours.
class CallBatch
{
public:
    explicit CallBatch(VM& vm);
    ~CallBatch();
    CallBatch(const CallBatch&) = delete;
    CallBatch& operator=(const CallBatch&) = delete;

    // The thread to push the function and then its arguments on for a call into
    // environment; null when it is released. One already running keeps its thread.
    lua_State* Begin(Environment& environment);
    // Calls what was pushed since Begin.
    void Call(int32_t nargs);

private:
    lua_State* BeginOnItsThread(Environment& environment);
    void CallOnItsThread(CallThread* entry, int32_t nargs);

    VM& vm;
    CallThread* own;
    CallThread* current = nullptr;
    int handler = 0;
};

inline lua_State* CallBatch::Begin(Environment& environment)
{
    if (environment.running != nullptr || environment.vm == nullptr)
        return BeginOnItsThread(environment);
    // The batch's own thread becomes the environment's for this call, as a free call
    // thread would; the batch's hold on it keeps it from the free list meanwhile.
    current = own;
    ++own->users;
    own->owner = &environment;
    environment.running = own;
    lua_setthreaddata(own->thread, &environment);
    return own->thread;
}

inline void CallBatch::Call(int32_t nargs)
{
    CallThread* entry = current;
    current = nullptr;
    if (entry != own)
    {
        CallOnItsThread(entry, nargs);
        return;
    }
    vm.PCallWithHandler(own->thread, nargs, 0, handler);
    // The next call of the batch, another environment's, finds the thread as it was lent.
    vm.KeepRealGlobals(own->thread);
    --own->users;
    // A release during the call has already let go of the thread.
    if (Environment* environment = own->owner)
    {
        own->owner = nullptr;
        environment->running = nullptr;
        lua_setthreaddata(own->thread, nullptr);
    }
}

} // namespace Lua
} // namespace Quorvale
