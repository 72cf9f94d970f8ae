// ObjectHost: what the object tree asks of the world server it runs in: the bundle its
// chunks name entries of, the world's script classes, the network-id counter, assets,
// and the unloading of a scene a script destroys. The server sits above the object tree
// and implements this; only the world server does.
#pragma once

#include "server/bundle/Bundle.h"

#include <lua.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace Quorvale {
class Type;
struct TypeName;
} // namespace Quorvale

namespace Quorvale::Server {

class ObjectScene;

// A chunk function that puts a component of a group above the object tree on a game
// object (OP_C a character, OP_A an anchor); the host names them, and a chunk sees them
// beside the object tree's own OP_ functions.
struct ChunkFunction
{
    const char* name;
    lua_CFunction function;
};

class ObjectHost
{
public:
    // The host of the game L runs in; raises "not supported on client" in any other game.
    static ObjectHost& Check(lua_State* L);

    virtual const std::shared_ptr<Bundle>& GetBundle() const = 0;
    // The world class a script entry names, derived from base; raises for any other name.
    virtual Type* CheckScriptClass(lua_State* L, const std::string& name, const TypeName& base) const = 0;
    virtual uint32_t TakeNetworkId() = 0;
    virtual uint32_t PeekNetworkId() const = 0;
    // The asset an OP_AS reference names, pushed; false, with nothing pushed, for none.
    virtual bool PushAsset(lua_State* L, int index) = 0;
    virtual std::span<const ChunkFunction> GetChunkComponents() const = 0;
    virtual void DestroyScene(const std::shared_ptr<ObjectScene>& scene) = 0;

protected:
    ~ObjectHost() = default;
};

} // namespace Quorvale::Server
