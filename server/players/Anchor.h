// Anchor: a spot on a game object that a character can take, such as a seat. The
// character's anchor setter tells the anchor it was left or taken; the anchor remembers
// the character that entered last and reports both through its Entered and Exited events,
// which fire on the world server only (they have no owner, so no network id). The anchor
// enforces nothing: several characters may name it, and the latest to enter occupies it.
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

class Character;
class GameObject;

class Anchor final : public Object, public Component
{
public:
    static const TypeName typeName; // "Anchor"
    static void Register(lua_State* L);

    // A new anchor in the game object's environment, attached to it; networkId 0 leaves
    // it not networked.
    static std::shared_ptr<Anchor> Create(lua_State* L, const std::shared_ptr<GameObject>& gameObject,
                                          uint32_t networkId);
    static std::shared_ptr<Anchor> Check(lua_State* L, int index);

    explicit Anchor(std::shared_ptr<Lua::Environment> environment);
    ~Anchor() override;

    void Dispose() override;
    Object* Cast(const TypeName& name) override;

    // The character becomes the occupant (an earlier one is replaced without Exited);
    // Entered fires when a script has made the event.
    void Enter(lua_State* L, std::shared_ptr<Character> character);
    // Clears whatever occupant there is; Exited fires when that occupant is alive.
    void Exit(lua_State* L);
    // Exit for a character that is being released: clears the occupant at once and fires
    // Exited at the game's next safe point, since a release may run where no script may.
    void ExitLater();
    void ReleaseMembers();

    std::shared_ptr<Character> GetOccupant() const { return occupant.lock(); }
    const std::shared_ptr<Event>& GetEntered();
    const std::shared_ptr<Event>& GetExited();
    // The event as it is, without making it.
    const std::shared_ptr<Event>& GetExitedIfAny() const { return exited; }

private:
    void Fire(lua_State* L, const std::shared_ptr<Event>& event, const std::shared_ptr<Character>& character);

    std::weak_ptr<Character> occupant;
    std::shared_ptr<Event> entered;
    std::shared_ptr<Event> exited;
};

} // namespace Quorvale::Server
