// PendingCallbacks: the callbacks that wait for an answer, by request id. Remote-function
// calls and back-end requests draw their ids from the one counter here, so an answer can
// never be taken for another kind of request.
#pragma once

#include <lua.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace Quorvale {

namespace Lua {
class VM;
} // namespace Lua

class Object;

class PendingCallbacks
{
public:
    // Ids start at 1; 0 names no request. responderId names who may answer: the player a
    // remote-function call went to, or 0 for the server and the back end.
    uint32_t Add(std::shared_ptr<Object> owner, int32_t functionRef, uint32_t responderId = 0);
    // The owner is the behaviour the stored function belongs to.
    uint32_t AddFromFunction(lua_State* L, int32_t functionRef);
    // Removes the entry and pushes its function (nil for none or an unknown id); gives
    // the owner back.
    std::shared_ptr<Object> Take(lua_State* L, uint32_t requestId);
    // Takes the entry and calls its function with the nargs answers on top of L in the
    // owner's environment; without a function or a live owner the answers are popped.
    void Resolve(lua_State* L, uint32_t requestId, int32_t nargs);
    // The call Resolve makes, for an answer given at once under no id: the value below the
    // nargs answers on top of L is called with them in the owner's environment when it is
    // a function and the owner is still attached; otherwise all are popped.
    static void Call(lua_State* L, const std::shared_ptr<Object>& owner, int32_t nargs);
    // Whether responderId may answer requestId: only the player called, and only for a
    // callback a RemoteFunction owns.
    bool AcceptsRemoteResult(uint32_t requestId, uint32_t responderId) const;
    bool Has(uint32_t requestId) const { return entries.contains(requestId); }
    size_t Count() const { return entries.size(); }
    // Drops every entry, releasing the function references on vm (none when null).
    void Clear(Lua::VM* vm);

private:
    struct Entry
    {
        std::shared_ptr<Object> owner;
        int32_t functionRef;
        uint32_t responderId;
    };

    uint32_t nextRequestId = 1;
    std::unordered_map<uint32_t, Entry> entries;
};

} // namespace Quorvale
