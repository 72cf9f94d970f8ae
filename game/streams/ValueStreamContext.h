// ValueStreamContext: what the script value stream asks of the game it runs in: the
// script API version that gates its newer forms, networked objects by network id, and the
// safe evaluation of Lua-literal text. A game attaches its context to its Luau state.
#pragma once

#include "script/Type.h"

#include <lua.h>

#include <cstdint>
#include <string>

namespace Quorvale {

inline constexpr const char* kMissingValueStreamContext = "missing game";

class ValueStreamContext
{
public:
    virtual bool IsApiVersionAtLeast(int32_t major, int32_t minor, int32_t patch) = 0;
    // The network id of the object that the typed userdata at index refers to; 0 when it
    // refers to none or the object is not networked.
    virtual uint32_t GetNetworkId(lua_State* L, int32_t index, TypedUserData* value) = 0;
    // Pushes the object with that network id, or nil when there is none or it is detached.
    virtual void PushNetworkObject(lua_State* L, uint32_t networkId) = 0;
    // Evaluates literal text without running code; true when exactly one value was pushed.
    // Text that is not a literal is refused without a log line: the stream reports the
    // literals it could not read once per message, however many there were.
    virtual bool LoadLiteral(lua_State* L, const std::string& chunkName, const std::string& text) = 0;

    // Attaches a context to every thread of L's state (null detaches); the context must
    // outlive the attachment.
    static void Attach(lua_State* L, ValueStreamContext* context);
    // The attached context; raises "missing game" when there is none.
    static ValueStreamContext& FromState(lua_State* L);

protected:
    ~ValueStreamContext() = default;
};

} // namespace Quorvale
