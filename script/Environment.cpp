// Lua::Environment: sandboxes, their threads, calls into them and __import.
#include "script/Environment.h"
#include "script/Type.h"

#include "script/VM.h"

#include <lualib.h>

#include <cstdio>

namespace Quorvale::Lua {

const TypeName Environment::typeName("Environment");

namespace {

// __import(name): takes a value the runner left for the chunk; each value can be taken once.
int ImportThunk(lua_State* L)
{
    Environment& environment = Environment::Current(L);
    const char* name = luaL_checkstring(L, 1);
    environment.GetGlobal(L, name);
    lua_pushnil(L);
    environment.SetGlobal(L, name);
    return 1;
}

} // namespace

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
    thread = lua_newthread(L);
    threadRef = lua_ref(L, -1);
    lua_setthreaddata(thread, this);

    lua_newtable(thread);
    tableRef = lua_ref(thread, -1);
    lua_pushcfunction(thread, ImportThunk, "ImportThunk");
    lua_setfield(thread, -2, "__import");

    lua_newtable(thread);
    lua_getglobal(thread, "_G");
    lua_setfield(thread, -2, "__index");
    lua_setmetatable(thread, -2);
    // The sandbox stays out of Luau's safe-environment mode: there, calls the compiler knows
    // by name (type, pairs, math.floor, vector.create) skip the lookup, so a global that a
    // chunk of the sandbox or the host defines under such a name would be passed over, and
    // the closed vector library would answer.

    lua_pop(thread, 1);
    lua_pop(L, 1);
}

Environment::~Environment()
{
    Environment::Release();
}

void Environment::Release()
{
    if (thread == nullptr)
        return;
    lua_setthreaddata(thread, nullptr);
    vm->Unref(tableRef);
    vm->Unref(threadRef);
    vm = nullptr;
    thread = nullptr;
    tableRef = 0;
    threadRef = 0;
}

bool Environment::IsOwner(lua_State*, int)
{
    return false;
}

void Environment::GetGlobal(lua_State* L, const char* key)
{
    lua_getfield(L, LUA_GLOBALSINDEX, key);
}

void Environment::SetGlobal(lua_State* L, const char* key)
{
    NativeSetGlobal(L, key);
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

int32_t Environment::CallOnThread(lua_State* T, int32_t nargs, int32_t nresults)
{
    int base = lua_gettop(T) - nargs - 1;
    if (!vm->PCall(T, nargs, nresults))
        return 0;
    return nresults == LUA_MULTRET ? lua_gettop(T) - base : nresults;
}

int32_t Environment::Call(lua_State* L, int32_t nargs, int32_t nresults)
{
    lua_State* T = thread;
    if (T == nullptr)
    {
        lua_pop(L, nargs + 1);
        return 0;
    }
    if (L == T)
        return CallOnThread(T, nargs, nresults);

    // The thread itself rides on L's stack during the call: released mid-call, it still
    // stays alive until the call returns.
    lua_checkstack(L, 1);
    lua_pushthread(T);
    lua_xmove(T, L, 1);
    lua_insert(L, -nargs - 2);

    lua_checkstack(T, nargs + 1 + LUA_MINSTACK);
    lua_xmove(L, T, nargs + 1);
    int32_t count = CallOnThread(T, nargs, nresults);
    if (count > 0)
    {
        lua_checkstack(L, count);
        lua_xmove(T, L, count);
    }
    lua_remove(L, -count - 1);
    return count;
}

int32_t Environment::CallRef(lua_State* L, int32_t functionRef, int32_t nargs, int32_t nresults)
{
    if (thread == nullptr || functionRef == 0)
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
    lua_State* T = thread;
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
    lua_State* T = thread;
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
