// ValueStreamContext: the attachment of a game's context to its Luau state.
#include "game/streams/ValueStreamContext.h"

#include "script/VM.h"

#include <lualib.h>

#include <atomic>

namespace Quorvale {

namespace {

// Kept in the registry, which every thread of the state shares and scripts cannot reach.
constexpr const char* kContextKey = "__valueStreamContext";

// Every message read or written asks for its context, and the registry lookup hashes the
// key each time; so each thread remembers the last context it found. The answer holds for
// the VM it was found in, known by id as well as address (a new VM may take a closed one's
// place), and until the next Attach on any state.
struct FoundContext
{
    const Lua::VM* vm = nullptr;
    int32_t vmId = 0;
    uint64_t attachment = 0;
    ValueStreamContext* context = nullptr;
};

std::atomic<uint64_t> attachments{1};
thread_local FoundContext lastFound;

} // namespace

void ValueStreamContext::Attach(lua_State* L, ValueStreamContext* context)
{
    luaL_checkstack(L, 1, kContextKey);
    if (context != nullptr)
        lua_pushlightuserdata(L, context);
    else
        lua_pushnil(L);
    lua_setfield(L, LUA_REGISTRYINDEX, kContextKey);
    attachments.fetch_add(1, std::memory_order_release);
}

ValueStreamContext& ValueStreamContext::FromState(lua_State* L)
{
    luaL_checkstack(L, 1, kContextKey);
    const Lua::VM* vm = Lua::VM::TryFromState(L);
    uint64_t attachment = attachments.load(std::memory_order_acquire);
    if (vm != nullptr && lastFound.vm == vm && lastFound.vmId == vm->Id() && lastFound.attachment == attachment)
        return *lastFound.context;

    lua_rawgetfield(L, LUA_REGISTRYINDEX, kContextKey);
    void* context = lua_tolightuserdata(L, -1);
    lua_pop(L, 1);
    if (context == nullptr)
        luaL_error(L, "%s", kMissingValueStreamContext);
    auto* found = static_cast<ValueStreamContext*>(context);
    if (vm != nullptr)
        lastFound = {vm, vm->Id(), attachment, found};
    return *found;
}

} // namespace Quorvale
