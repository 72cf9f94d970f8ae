// STUB: replaced by the object-tree work.
#include "server/Scene.h"

#include "script/VM.h"

namespace Quorvale::Server {

const TypeName Scene::typeName("Scene");

void Scene::Register(lua_State* L)
{
    TypeDescriptor descriptor{};
    descriptor.name = typeName.name.c_str();
    descriptor.baseCode = Object::typeName.code;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

// STUB (avatars): the key function and the other overrides, so the class has its type
// information (the sanitizer tree checks the dynamic type of every member call).
Scene::~Scene() = default;
void Scene::Dispose() { Object::Dispose(); }
uint32_t Scene::GetMemoryUsage() { return 0; }

// STUB (avatars): the players, then the spectators.
std::vector<uint32_t> Scene::GetPlayerIds(uint32_t excludeId) const
{
    std::vector<uint32_t> ids;
    for (uint32_t playerId : playerIds)
    {
        if (playerId != excludeId || excludeId == 0)
            ids.push_back(playerId);
    }
    ids.insert(ids.end(), spectatorIds.begin(), spectatorIds.end());
    return ids;
}

} // namespace Quorvale::Server
