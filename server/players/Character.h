// Character: the component that stands for an avatar in the world. It can hold one
// anchor, tells the anchors it leaves and takes, and reports each change through its
// AnchorChanged event. Its player is the one whose id it carries as owner id (set when a
// player takes it as its character). A character that is disposed (its player leaves or
// changes scene, a script destroys it) leaves its anchor at once; only a release defers
// the anchor's Exited to the next safe point.
#pragma once

#include "game/core/Object.h"
#include "server/objects/Component.h"

#include <lua.h>

#include <cstdint>
#include <memory>

namespace Quorvale {
class Event;
}

namespace Quorvale::Server {

class Anchor;
class GameObject;

class Character final : public Object, public Component
{
public:
    static const TypeName typeName; // "Character"
    static void Register(lua_State* L);

    // A new character in the game object's environment, attached to it; networkId 0
    // leaves it not networked.
    static std::shared_ptr<Character> Create(lua_State* L, const std::shared_ptr<GameObject>& gameObject,
                                             uint32_t networkId);
    static std::shared_ptr<Character> Check(lua_State* L, int index);

    explicit Character(std::shared_ptr<Lua::Environment> environment);
    ~Character() override;

    void Dispose() override;
    Object* Cast(const TypeName& name) override;

    // Leaves the old anchor, takes the new one (either may be empty), then fires
    // AnchorChanged(new, old) when it exists. The same anchor again changes nothing,
    // and an anchor that is gone counts as none.
    void SetAnchor(lua_State* L, const std::shared_ptr<Anchor>& value);
    // The anchor held, empty when none or gone (a script may still hold a disposed one).
    std::shared_ptr<Anchor> GetAnchor() const;
    const std::shared_ptr<Event>& GetAnchorChanged();
    // Lets go of the anchor (its Exited waits for the next safe point) and the event,
    // firing nothing.
    void ReleaseMembers();

private:
    // A disposal outside any release: the anchor's Exited fires at once, while the
    // character is still whole for its connections.
    void LeaveAnchorNow();

    std::weak_ptr<Anchor> anchor;
    std::shared_ptr<Event> anchorChanged;
};

} // namespace Quorvale::Server
