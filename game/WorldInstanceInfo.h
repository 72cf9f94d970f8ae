// WorldInstanceInfo: the facts of the running world instance the host delivers (world
// and room ids, creator and owner, privacy, spectating, player limit, locale), shown
// read-only to scripts through the game's info once they have arrived.
#pragma once

#include "game/Object.h"
#include "schema/Wire.h"
#include "schema/WorldInstanceData.h"

#include <lua.h>

#include <memory>

namespace Quorvale {

class WorldInstanceInfo : public Object
{
public:
    static const TypeName typeName;

    explicit WorldInstanceInfo(std::shared_ptr<Lua::Environment> environment);

    // table is a WorldInfo game message or the host's world-instance envelope: both
    // keep the world-info table in field 0. Marks the facts received either way.
    void Apply(const flatbuffers::Table* table);
    // The same for the two carriers as their readers give them.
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
void RegisterWorldInstanceInfoType(lua_State* L);

} // namespace Quorvale
