// The pending callbacks: ids, taking an entry, calling its function in the owner's
// environment, and who may answer a remote call.
#include "game/core/PendingCallbacks.h"

#include "game/core/Game.h"
#include "game/core/Object.h"
#include "script/Environment.h"
#include "script/VM.h"

namespace Quorvale {

uint32_t PendingCallbacks::Add(std::shared_ptr<Object> owner, int32_t functionRef, PendingKind kind,
                               uint32_t responderId)
{
    uint32_t requestId = nextRequestId++;
    // Fewer entries than ids are ever pending, so a free one comes.
    while (requestId == 0 || entries.contains(requestId))
        requestId = nextRequestId++;
    entries.emplace(requestId, Entry{std::move(owner), functionRef, kind, responderId});
    return requestId;
}

uint32_t PendingCallbacks::AddFromFunction(lua_State* L, int32_t functionRef)
{
    return Add(GetFunctionOwnerBehaviour(L, functionRef), functionRef);
}

std::shared_ptr<Object> PendingCallbacks::Take(lua_State* L, uint32_t requestId)
{
    lua_checkstack(L, 2);
    auto found = entries.find(requestId);
    if (found == entries.end())
    {
        lua_pushnil(L);
        return nullptr;
    }
    Entry entry = std::move(found->second);
    entries.erase(found);
    if (entry.functionRef != 0)
    {
        lua_getref(L, entry.functionRef);
        Lua::VM::FromState(L).Unref(entry.functionRef);
    }
    else
    {
        lua_pushnil(L);
    }
    return std::move(entry.owner);
}

void PendingCallbacks::Call(lua_State* L, const std::shared_ptr<Object>& owner, int32_t nargs)
{
    bool isFunction = lua_isfunction(L, -nargs - 1);
    std::shared_ptr<Lua::Environment> environment = owner ? owner->GetEnvironment() : nullptr;
    if (!isFunction || !owner || owner->GetType() == nullptr || !environment)
    {
        lua_pop(L, nargs + 1);
        return;
    }
    int32_t ref = lua_ref(L, -nargs - 1);
    lua_remove(L, -nargs - 1);
    environment->CallRef(L, ref, nargs, 0);
    lua_unref(L, ref);
}

void PendingCallbacks::Resolve(lua_State* L, uint32_t requestId, int32_t nargs)
{
    std::shared_ptr<Object> owner = Take(L, requestId);
    lua_insert(L, -nargs - 1);
    Call(L, owner, nargs);
}

bool PendingCallbacks::AcceptsRemoteResult(uint32_t requestId, uint32_t responderId) const
{
    // No client answers another player's call, and none consumes a back-end callback or
    // an ownership request. A disposed remote function still accepts: its late reply
    // must release the entry.
    auto found = entries.find(requestId);
    return found != entries.end() && found->second.kind == PendingKind::RemoteCall &&
           found->second.responderId == responderId;
}

bool PendingCallbacks::Has(uint32_t requestId, PendingKind kind) const
{
    auto found = entries.find(requestId);
    return found != entries.end() && found->second.kind == kind;
}

void PendingCallbacks::DropRemoteCallsTo(Lua::VM* vm, uint32_t responderId)
{
    // Player ids start at 1: 0 is the server, whom a client's calls wait for.
    if (responderId == 0)
        return;
    std::vector<Entry> dropped;
    for (auto found = entries.begin(); found != entries.end();)
    {
        if (found->second.kind == PendingKind::RemoteCall && found->second.responderId == responderId)
        {
            dropped.push_back(std::move(found->second));
            found = entries.erase(found);
        }
        else
        {
            ++found;
        }
    }
    Release(vm, dropped);
}

void PendingCallbacks::Clear(Lua::VM* vm)
{
    // Taken whole, as a game's teardown (from its destructor) may lack the memory for a
    // list of them; what an entry lets go of runs only once the table is empty.
    std::unordered_map<uint32_t, Entry> dropped = std::move(entries);
    entries.clear();
    if (vm != nullptr)
        for (const auto& [id, entry] : dropped)
            vm->Unref(entry.functionRef);
    dropped.clear();
}

void PendingCallbacks::Release(Lua::VM* vm, std::vector<Entry>& dropped)
{
    if (vm != nullptr)
        for (const Entry& entry : dropped)
            vm->Unref(entry.functionRef);
    dropped.clear();
}

} // namespace Quorvale
