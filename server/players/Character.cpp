// Characters: taking and leaving anchors, the AnchorChanged event, the release rules and
// the script type Character.
#include "server/players/Character.h"

#include "game/core/Game.h"
#include "game/core/ObjectChecks.h"
#include "game/core/ObjectRegistry.h"
#include "game/core/ServerSide.h"
#include "game/network/Event.h"
#include "script/VM.h"
#include "server/objects/GameObject.h"
#include "server/objects/ReleaseScope.h"
#include "server/players/Anchor.h"

#include <lualib.h>

namespace Quorvale::Server {

const TypeName Character::typeName("Character");

namespace {

constexpr const char* kAnchorChangedName = "AnchorChanged";

} // namespace

std::shared_ptr<Character> Character::Create(lua_State* L, const std::shared_ptr<GameObject>& gameObject,
                                              uint32_t networkId)
{
    return AttachComponent<Character>(L, gameObject, networkId);
}

std::shared_ptr<Character> Character::Check(lua_State* L, int index)
{
    return CheckObjectOf<Character>(L, index);
}

Character::Character(std::shared_ptr<Lua::Environment> environment)
    : Object(std::move(environment), typeName, nullptr, 0)
{
    componentPart.Init();
}

Character::~Character()
{
    ReleaseMembers();
    componentPart.Release();
}

void Character::Dispose()
{
    // LeaveAnchorNow runs first so that, outside a release, Exited fires while the character is
    // still attached; when it returns early the anchor stays recorded and ReleaseMembers hands it
    // to ExitLater instead.
    LeaveAnchorNow();
    ReleaseMembers();
    Object::Dispose();
}

void Character::LeaveAnchorNow()
{
    std::shared_ptr<Anchor> held = anchor.lock();
    // Nothing to leave when the anchor is gone or detached, and no script may run inside an open
    // release scope or on a detached character, so those cases fall through to the deferred path
    // in ReleaseMembers.
    if (!held || !held->IsAttached() || !IsAttached() || ReleaseScope::IsOpen())
        return;
    // A game that is tearing down runs no script: its objects go as releases do.
    Game* game = Game::TryOf(GetEnvironment().get());
    // The anchor is left recorded here, so ReleaseMembers still clears it and calls ExitLater.
    if (game == nullptr || !game->GetRegistry() || game->GetRegistry()->IsTornDown())
        return;
    // Connections may release the character's members while they run.
    std::shared_ptr<Object> keepAlive = shared_from_this();
    // Cleared before Exit, so a connection that reads character.anchor during Exited already sees
    // no anchor.
    anchor.reset();
    held->Exit(game->MainState());
}

Object* Character::Cast(const TypeName& name)
{
    std::shared_ptr<GameObject> gameObject = GetGameObject();
    Object* answer = CastInterface(*this, gameObject.get(), name, true);
    return answer != nullptr ? answer : Object::Cast(name);
}

std::shared_ptr<Anchor> Character::GetAnchor() const
{
    std::shared_ptr<Anchor> held = anchor.lock();
    // A script may keep a disposed anchor alive through its own reference; such an anchor is
    // reported as none.
    return held && held->IsAttached() ? held : nullptr;
}

void Character::SetAnchor(lua_State* L, const std::shared_ptr<Anchor>& value)
{
    std::shared_ptr<Anchor> old = GetAnchor();
    // Compared after GetAnchor's filtering: with a disposed anchor stored, old is empty, so
    // assigning nil returns here and fires nothing.
    if (value == old)
        return;
    // Connections may release the character's members while they run.
    std::shared_ptr<Object> keepAlive = shared_from_this();
    // Stored before Exit and Enter run, so their connections already read the new anchor from the
    // character.
    anchor = value;
    if (old)
        old->Exit(L);
    if (value)
        value->Enter(L, std::static_pointer_cast<Character>(keepAlive));
    if (!anchorChanged)
        return;
    // A local copy, because a connection may run ReleaseMembers, which moves anchorChanged out and
    // disposes it while Invoke is still running.
    std::shared_ptr<Event> event = anchorChanged;
    lua_checkstack(L, 2);
    // Arguments are (new, old); either may be nil.
    PushObjectOrNil(L, value);
    PushObjectOrNil(L, old);
    event->Invoke(L, 2, -1);
}

const std::shared_ptr<Event>& Character::GetAnchorChanged()
{
    // Not networked: the event has no owner, so its network id stays 0.
    if (!anchorChanged && IsAttached())
        anchorChanged = Event::Create(GetEnvironment(), nullptr, kAnchorChangedName, nullptr);
    return anchorChanged;
}

void Character::ReleaseMembers()
{
    if (!IsAttached())
        return;
    std::shared_ptr<Anchor> held = anchor.lock();
    // Reset first; ExitLater only schedules Exited, so nothing fires during the release itself.
    anchor.reset();
    if (held && held->IsAttached())
        held->ExitLater();
    if (anchorChanged)
    {
        // Moved out before Dispose, so the member is already empty while the event is being
        // disposed.
        std::shared_ptr<Event> event = std::move(anchorChanged);
        event->Dispose();
    }
}

// The script type Character

namespace {

int GetCharacterAnchor(lua_State* L)
{
    PushObjectOrNil(L, Character::Check(L, 1)->GetAnchor());
    return 1;
}

// Any value that is no Anchor, nil included, means no anchor.
int SetCharacterAnchor(lua_State* L)
{
    std::shared_ptr<Character> character = Character::Check(L, 1);
    character->SetAnchor(L, ObjectAs<Anchor>(GetObjectArg(L, 2)));
    return 0;
}

int GetCharacterPlayer(lua_State* L)
{
    std::shared_ptr<Character> character = Character::Check(L, 1);
    // The character argument is checked before the server-side check, and the player is then
    // looked up from the character's owner id.
    CheckServerSide(L);
    Game::Of(L).PushPlayer(L, character->GetOwnerId());
    return 1;
}

int GetAnchorChangedEvent(lua_State* L)
{
    PushObjectOrNil(L, Character::Check(L, 1)->GetAnchorChanged());
    return 1;
}

const TypeMember characterGetters[] = {
    {"anchor", GetCharacterAnchor},
    {"player", GetCharacterPlayer},
    {"AnchorChanged", GetAnchorChangedEvent},
    {nullptr, nullptr},
};

const TypeMember characterSetters[] = {
    {"anchor", SetCharacterAnchor},
    {nullptr, nullptr},
};

} // namespace

// The base is Component. "anchor" is listed in both the getters and the setters, so scripts can
// read and write it; "player" and "AnchorChanged" can only be read.
void Character::Register(lua_State* L)
{
    TypeDescriptor descriptor{};
    descriptor.name = typeName.name.c_str();
    descriptor.baseCode = Component::typeName.code;
    descriptor.getters = characterGetters;
    descriptor.setters = characterSetters;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

} // namespace Quorvale::Server
