// WorldInstanceInfo: the facts of the running world instance the host delivers (world
// and room ids, creator and owner, privacy, spectating, player limit, locale), shown
// read-only to scripts through the game's info once they have arrived.
#pragma once

#include "game/core/Object.h"
#include "schema/Wire.h"
#include "schema/WorldInstanceData.h"

#include <lua.h>

#include <memory>

namespace Quorvale {

class WorldInstanceInfo : public Object
{
public:
    static const TypeName typeName;
    static void Register(lua_State* L);

    explicit WorldInstanceInfo(std::shared_ptr<Lua::Environment> environment);

    // The facts of a WorldInfo game message (on a client) or of the host's world-instance
    // envelope (on the world server), as their verifying readers give them. Marks the
    // facts received either way; without a world-info table they stay as they were. Only
    // these typed forms exist: field 0 is a world-info table only where the verifier
    // checked it as one.
    void Apply(const Wire::WorldInfo* message);
    void Apply(const Wire::WorldInstanceEnvelope* envelope);

    bool IsReceived() const { return received; }
    const WorldInstanceData& GetData() const { return data; }

private:
    void ApplyTable(const Wire::WorldInfoTable* table);

    bool received = false;
    WorldInstanceData data;
};

std::shared_ptr<WorldInstanceInfo> CheckWorldInstanceInfo(lua_State* L, int index);

} // namespace Quorvale
