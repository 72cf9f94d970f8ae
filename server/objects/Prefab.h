// Prefab: one compiled prefab or scene chunk of the bundle. A chunk does not describe its
// objects as data: it rebuilds the object tree by calling the OP_ functions, then returns
// the root and the table of the behaviours it made. Instantiate runs it in a sandbox of
// its own under a parent object, then brings the behaviours to life: every script runs
// before any Awake, every Awake and OnEnable before any Start.
#pragma once

#include "game/core/Object.h"
#include "game/core/ObjectChecks.h"
#include "server/bundle/Bundle.h"
#include "server/objects/GameObject.h"

#include <lua.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace Quorvale {
class Player;
}

namespace Quorvale::Server {

class GameObject;

class Prefab final : public Object
{
public:
    static const TypeName typeName; // "Prefab"
    static void Register(lua_State* L);

    // Reads the entry's bytes once.
    Prefab(std::shared_ptr<Lua::Environment> environment, std::shared_ptr<Bundle::Entry> entry);
    ~Prefab() override;

    uint32_t GetMemoryUsage() override;

    // Runs the chunk under parent; raises a Luau error when it fails. The root is both
    // returned and stored in out.
    std::shared_ptr<GameObject> Instantiate(std::shared_ptr<GameObject>& out, lua_State* L,
                                            const std::shared_ptr<Object>& parent,
                                            const std::shared_ptr<Player>& owner);

    const std::shared_ptr<Bundle::Entry>& GetEntry() const { return entry; }

private:
    std::shared_ptr<Bundle::Entry> entry;
    std::vector<uint8_t> bytes;
};

// The asset reference of chunks (OP_AS), pushed as a C function for scriptable-object
// chunks too.
int PushAssetFunction(lua_State* L);

inline constexpr const char* kFailedToInstantiatePrefab = "failed to instantiate prefab '%s'";
// Chunk input that names nothing usable: raised, never dereferenced.
inline constexpr const char* kUnknownScriptEntry = "no script entry with id '%s' in the bundle";
// The host's walks of the tree (the memory estimate, the state dump) descend one call per
// level, so a chunk may nest its objects only this deep: a deeper one would overflow the
// native stack instead of failing. The searches scripts make keep stacks of their own.
inline constexpr int32_t kMaxHierarchyDepth = 1000;
inline constexpr const char* kHierarchyTooDeep = "game objects may be nested at most %d levels deep";

// OP_C(gameObject, networkId) and OP_A(...): a component of class T (a character, an
// anchor) on the object; the host lists them among its chunk components.
template <class T> int CreateChunkComponent(lua_State* L)
{
    std::shared_ptr<GameObject> gameObject = CheckObjectOf<GameObject>(L, 1);
    T::Create(L, gameObject, ReadNetworkId(L, 2))->Push(L, false);
    return 1;
}

} // namespace Quorvale::Server
