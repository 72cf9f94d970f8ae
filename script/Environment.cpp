// Lua::Environment: sandboxes, their threads, calls into them and __import.
#include "script/Environment.h"
#include "script/Type.h"

#include "script/VM.h"

#include <lualib.h>

#include "lstate.h"

#include <cstdio>
#include <utility>

namespace Quorvale::Lua {

const TypeName Environment::typeName("Environment");

namespace {

// __import(name): takes a value the runner left for the chunk; each value can be taken once.
// The root environment's globals are the real ones, which every sandbox reads: there a
// script only reads the value, whatever function runs while the root is current.
int ImportThunk(lua_State* L)
{
    Environment& environment = Environment::Current(L);
    const char* name = luaL_checkstring(L, 1);
    environment.GetGlobal(L, name);
    if (environment.IsRoot())
        return 1;
    lua_pushnil(L);
    environment.SetGlobal(L, name);
    return 1;
}

} // namespace

// Defined here, where every caller is, so that a call's way in and out stays inline.
inline CallThread* VM::TakeCallThread(Environment* owner)
{
    CallThread* entry;
    if (!freeCallThreads.empty())
    {
        entry = freeCallThreads.back();
        freeCallThreads.pop_back();
    }
    else
    {
        entry = NewCallThread();
    }
    entry->owner = owner;
    entry->users = 1;
    lua_setthreaddata(entry->thread, owner);
    return entry;
}

inline void VM::LeaveCallThread(CallThread* entry)
{
    lua_State* T = entry->thread;
    if (--entry->users > 0)
    {
        // A kept thread whose last call ended: the host's work on it between calls sees
        // the real globals again, though its stack stays the host's.
        if (entry->users == 1 && T->gt != globals && entry->owner != nullptr && entry->owner->keepsThread)
            RestoreGlobals(T);
        return;
    }
    if (entry->owner != nullptr)
        entry->owner->running = nullptr;
    entry->owner = nullptr;
    lua_setthreaddata(T, nullptr);
    // Nothing one call did to the thread is seen by the next it is lent to.
    lua_settop(T, 0);
    if (T->gt != globals)
        RestoreGlobals(T);
    if (freeCallThreads.size() >= kIdleCallThreads)
        DropCallThread(entry);
    else
        freeCallThreads.push_back(entry);
}

void VM::KeepRealGlobals(lua_State* T)
{
    if (T->gt != globals)
        RestoreGlobals(T);
}

Environment::Environment(VM& owner)
    : Environment(owner, typeName)
{
}

Environment::Environment(VM& owner, const TypeName& type)
    : vm(&owner)
    , name(type.name)
    , code(type.code)
{
    lua_State* L = owner.State();
    lua_checkstack(L, 3);
    lua_newtable(L);
    tableRef = lua_ref(L, -1);
    lua_pushcfunction(L, ImportThunk, "ImportThunk");
    lua_setfield(L, -2, "__import");

    lua_newtable(L);
    owner.PushGlobals(L);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    lua_pop(L, 1);
}

Environment::~Environment()
{
    Environment::Release();
}

void Environment::Release()
{
    if (vm == nullptr)
        return;
    if (CallThread* entry = std::exchange(running, nullptr))
    {
        // Calls still running there find no environment from now on; the thread goes
        // back to the VM when the last of them returns.
        entry->owner = nullptr;
        lua_setthreaddata(entry->thread, nullptr);
        if (std::exchange(keepsThread, false))
            vm->LeaveCallThread(entry);
    }
    // Closures can outlive their sandbox, and no native change reaches a released table:
    // its functions look their imports up from now on.
    if (vm->safeImportSandboxes.erase(this) != 0)
    {
        lua_State* L = vm->State();
        lua_checkstack(L, 1);
        PushTable(L);
        lua_setsafeenv(L, -1, false);
        lua_pop(L, 1);
    }
    vm->Unref(tableRef);
    vm = nullptr;
    tableRef = 0;
}

bool Environment::IsOwner(lua_State*, int)
{
    return false;
}

bool Environment::IsRoot() const
{
    return vm != nullptr && vm->RootEnvironment().get() == this;
}

void Environment::GetGlobal(lua_State* L, const char* key)
{
    ReserveStack(L, 2);
    if (IsRoot())
        vm->PushGlobals(L);
    else
        PushTable(L);
    if (lua_isnil(L, -1))
        return;
    lua_getfield(L, -1, key);
    lua_remove(L, -2);
}

void Environment::SetGlobal(lua_State* L, const char* key)
{
    if (vm == nullptr)
    {
        lua_pop(L, 1);
        return;
    }
    ReserveStack(L, 1);
    if (IsRoot())
    {
        vm->PushGlobals(L);
        lua_insert(L, -2);
        NativeRawSetField(L, -2, key);
    }
    else
    {
        PushTable(L);
        lua_insert(L, -2);
        lua_setfield(L, -2, key);
    }
    lua_pop(L, 1);
}

Environment& Environment::Current(lua_State* L)
{
    Environment* environment = FromThread(L);
    if (environment == nullptr)
        luaL_error(L, "%s", kMissingEnvironment);
    return *environment;
}

void Environment::PushTable(lua_State* L)
{
    if (tableRef == 0)
        lua_pushnil(L);
    else
        lua_getref(L, tableRef);
}

CallThread* Environment::Enter()
{
    if (CallThread* entry = running)
    {
        ++entry->users;
        return entry;
    }
    if (vm == nullptr)
        return nullptr;
    running = vm->TakeCallThread(this);
    return running;
}

lua_State* Environment::Thread()
{
    if (!keepsThread)
    {
        if (Enter() == nullptr)
            return nullptr;
        keepsThread = true;
    }
    return running->thread;
}

Environment::Scope::Scope(Environment& environment)
    : vm(environment.vm)
    , entered(environment.Enter())
{
}

Environment::Scope::~Scope()
{
    if (entered == nullptr)
        return;
    if (handler > 0)
        lua_remove(entered->thread, handler);
    vm->LeaveCallThread(entered);
}

void Environment::Scope::PrepareCalls()
{
    if (entered == nullptr || handler >= 0)
        return;
    lua_State* T = entered->thread;
    ReserveStack(T, 1);
    handler = vm->PushErrorHandler(T) ? lua_gettop(T) : 0;
}

lua_State* Environment::Scope::Thread() const
{
    return entered != nullptr ? entered->thread : nullptr;
}

bool Environment::Scope::Holds(const Environment& environment) const
{
    return entered != nullptr && entered->owner == &environment;
}

int32_t Environment::Scope::Call(int32_t nargs, int32_t nresults)
{
    lua_State* T = entered->thread;
    int base = lua_gettop(T) - nargs - 1;
    bool succeeded = handler >= 0 ? vm->PCallWithHandler(T, nargs, nresults, handler) : vm->PCall(T, nargs, nresults);
    if (!succeeded)
        return 0;
    return nresults == LUA_MULTRET ? lua_gettop(T) - base : nresults;
}

int32_t Environment::Call(lua_State* L, int32_t nargs, int32_t nresults)
{
    // The environment may be released, even destroyed, by the call: after it only the
    // scope's own copies are used.
    Scope scope(*this);
    lua_State* T = scope.Thread();
    if (T == nullptr)
    {
        lua_pop(L, nargs + 1);
        return 0;
    }
    if (L == T)
        return scope.Call(nargs, nresults);

    lua_checkstack(T, nargs + 1 + LUA_MINSTACK);
    lua_xmove(L, T, nargs + 1);
    int32_t count = scope.Call(nargs, nresults);
    if (count > 0)
    {
        lua_checkstack(L, count);
        lua_xmove(T, L, count);
    }
    return count;
}

CallBatch::CallBatch(VM& owner)
    : vm(owner)
    , own(owner.TakeCallThread(nullptr))
{
    lua_State* T = own->thread;
    // Each call takes back what was pushed for it: this room serves them all.
    lua_checkstack(T, LUA_MINSTACK + 1);
    if (vm.PushErrorHandler(T))
        handler = lua_gettop(T);
}

CallBatch::~CallBatch()
{
    if (handler != 0)
        lua_remove(own->thread, handler);
    vm.LeaveCallThread(own);
}

lua_State* CallBatch::BeginOnItsThread(Environment& environment)
{
    current = environment.Enter();
    if (current == nullptr)
        return nullptr;
    lua_checkstack(current->thread, LUA_MINSTACK);
    return current->thread;
}

void CallBatch::CallOnItsThread(CallThread* entry, int32_t nargs)
{
    vm.PCall(entry->thread, nargs, 0);
    vm.LeaveCallThread(entry);
}

int32_t Environment::CallRef(lua_State* L, int32_t functionRef, int32_t nargs, int32_t nresults)
{
    if (vm == nullptr || functionRef == 0)
    {
        lua_pop(L, nargs);
        return 0;
    }
    lua_checkstack(L, 1);
    lua_getref(L, functionRef);
    lua_insert(L, -nargs - 1);
    return Call(L, nargs, nresults);
}

void Environment::RegisterGlobals(lua_State* L, int32_t n)
{
    Scope scope(*this);
    lua_State* T = scope.Thread();
    if (T == nullptr)
        luaL_error(L, "%s", kMissingEnvironment);
    for (int32_t pair = n - 1; pair >= 0; --pair)
    {
        // Checked on L, where an error can be raised safely, before the pair moves over.
        const char* key = luaL_checklstring(L, lua_gettop(L) - 1, nullptr);
        std::string keyText = key;
        lua_checkstack(T, 2);
        lua_xmove(L, T, 2);
        SetGlobal(T, keyText.c_str());
        lua_pop(T, 1);
    }
}

void Environment::SetExports(lua_State* L, int32_t n)
{
    Scope scope(*this);
    lua_State* T = scope.Thread();
    if (T == nullptr)
        luaL_error(L, "%s", kMissingEnvironment);
    char key[256];
    for (int32_t number = n - 1; number >= 0; --number)
    {
        std::snprintf(key, sizeof(key), "__export%d", number);
        lua_checkstack(T, 1);
        lua_xmove(L, T, 1);
        SetGlobal(T, key);
    }
}

} // namespace Quorvale::Lua
