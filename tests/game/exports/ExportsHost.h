// The host side of the export tests: the game fixture seen as the host holds it, and the
// handles and type codes a host passes.
#pragma once

#include "quorvale/game.h"

#include "game/core/ObjectRef.h"
#include "game/network/Event.h"
#include "game/network/RemoteFunction.h"
#include "game/network/Value.h"
#include "tests/support/GameHost.h"

#include <lualib.h>

#include <cstdint>

namespace Quorvale::Test {

class ExportsHost : public GameHost
{
public:
    using GameHost::GameHost;

    // The game as the host holds it: an opaque pointer.
    Game* HostGame() const { return game.get(); }
};

inline void* Handle(intptr_t value)
{
    return reinterpret_cast<void*>(value);
}

inline TypeCode CodeOf(const char* typeName)
{
    return qv_Lua_GetTypeCode(typeName);
}

} // namespace Quorvale::Test
