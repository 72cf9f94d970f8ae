// PendingCallbacks: the callbacks that wait for an answer, by request id. Remote-function
// calls, ownership requests and back-end requests draw their ids from the one counter
// here, and each entry records its kind, so an answer can never be taken for another
// kind of request.
#pragma once

#include <lua.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace Quorvale {

namespace Lua {
class VM;
} // namespace Lua

class Object;

// What a pending entry waits for: each answer takes only an entry of its own kind.
enum class PendingKind : uint8_t
{
    Request,    // a back-end response, or the game's own work
    RemoteCall, // a RemoteResult
    Ownership,  // an OwnershipResult
};

class PendingCallbacks
{
public:
    // Ids start at 1 and stay 32-bit, as the wire carries them: when the counter wraps it
    // passes over 0, which names no request, and over every id still pending (a client
    // that never answers keeps its entry), so an answer only ever reaches its own call.
    // responderId names who may answer a remote call: the player it went to, or 0 for
    // the server.
    uint32_t Add(std::shared_ptr<Object> owner, int32_t functionRef, PendingKind kind = PendingKind::Request,
                 uint32_t responderId = 0);
    // A request whose owner is the behaviour the stored function belongs to.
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
    // Whether responderId may answer requestId: only a remote call, and only by the player
    // called.
    bool AcceptsRemoteResult(uint32_t requestId, uint32_t responderId) const;
    bool Has(uint32_t requestId) const { return entries.contains(requestId); }
    bool Has(uint32_t requestId, PendingKind kind) const;
    size_t Count() const { return entries.size(); }
    // Drops every entry, releasing the function references on vm (none when null).
    void Clear(Lua::VM* vm);
    // Drops the remote calls made to a player that has left, which can never answer them
    // (a rejoining player is a new connection): their functions are released on vm (none
    // when null) and never run, and their owners are let go.
    void DropRemoteCallsTo(Lua::VM* vm, uint32_t responderId);

    // Where the counter stands: the id the next request takes when it is free.
    void SetNextRequestId(uint32_t requestId) { nextRequestId = requestId; }

private:
    struct Entry
    {
        std::shared_ptr<Object> owner;
        int32_t functionRef;
        PendingKind kind;
        uint32_t responderId;
    };

    // Releases the references of entries already out of the map, then lets their owners
    // go: letting one go may run code that comes back here.
    static void Release(Lua::VM* vm, std::vector<Entry>& dropped);

    uint32_t nextRequestId = 1;
    std::unordered_map<uint32_t, Entry> entries;
};

} // namespace Quorvale
