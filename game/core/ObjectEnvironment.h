// ObjectEnvironment: the sandbox of one script instance (a behaviour or a scriptable
// object). It knows the object it belongs to (the script's global self), sends globals
// named with one leading underscore to that object, and keeps the objects its scripts
// create alive until it is released, when it disposes them.
#pragma once

#include "script/Environment.h"

#include <memory>
#include <unordered_map>

namespace Quorvale {

class Object;

class ObjectEnvironment : public Lua::Environment
{
public:
    static const TypeName typeName;

    explicit ObjectEnvironment(Lua::VM* vm);
    ~ObjectEnvironment() override;

    void Release() override;
    bool IsOwner(lua_State* L, int index) override;
    void GetGlobal(lua_State* L, const char* name) override;
    void SetGlobal(lua_State* L, const char* name) override;

    // Only the first call binds; it also sets the script's global self.
    void SetOwner(const std::shared_ptr<Object>& object);
    std::shared_ptr<Object> GetOwner() const { return owner.lock(); }

    // Keep obj alive until its environment (an object environment) is released.
    static void TrackObject(Object* object);
    static void UntrackObject(Object* object);

    size_t TrackedCount() const { return trackedObjects.size(); }
    // The objects kept alive here, in no particular order.
    const std::unordered_map<Object*, std::shared_ptr<Object>>& GetTracked() const { return trackedObjects; }

private:
    std::weak_ptr<Object> owner;
    Object* ownerRaw = nullptr; // identity only: non-null once an owner was bound
    std::unordered_map<Object*, std::shared_ptr<Object>> trackedObjects;
};

std::shared_ptr<ObjectEnvironment> AsObjectEnvironment(const std::shared_ptr<Lua::Environment>& environment);
std::shared_ptr<ObjectEnvironment> GetObjectEnvironment(const std::shared_ptr<Object>& object);

} // namespace Quorvale
