// Anchors: occupancy, the Entered and Exited events, the release rules and the script
// type Anchor.
#include "server/players/Anchor.h"

#include "game/core/Game.h"
#include "game/core/ObjectChecks.h"
#include "game/network/Event.h"
#include "script/Environment.h"
#include "script/VM.h"
#include "server/objects/GameObject.h"
#include "server/players/Character.h"

#include <lualib.h>

namespace Quorvale::Server {

const TypeName Anchor::typeName("Anchor");

namespace {

constexpr const char* kEnteredName = "Entered";
constexpr const char* kExitedName = "Exited";
constexpr const char* kDeferredExitName = "Anchor.Exited";

// Runs at the game's safe point: upvalue 1 is the anchor, upvalue 2 the character that
// was its occupant when the character was released (pushed then, so scripts see the
// very value they knew, even when the character has been disposed since).
int FireDeferredExit(lua_State* L)
{
    std::shared_ptr<Anchor> anchor = ObjectAs<Anchor>(GetObjectArg(L, lua_upvalueindex(1)));
    if (!anchor || !anchor->IsAttached())
        return 0;
    // An anchor released meanwhile has no event left to fire.
    std::shared_ptr<Event> event = anchor->GetExitedIfAny();
    if (!event)
        return 0;
    lua_checkstack(L, 2);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushvalue(L, lua_upvalueindex(2));
    event->Invoke(L, 2, -1);
    return 0;
}

} // namespace

std::shared_ptr<Anchor> Anchor::Create(lua_State* L, const std::shared_ptr<GameObject>& gameObject,
                                        uint32_t networkId)
{
    return AttachComponent<Anchor>(L, gameObject, networkId);
}

std::shared_ptr<Anchor> Anchor::Check(lua_State* L, int index)
{
    return CheckObjectOf<Anchor>(L, index);
}

Anchor::Anchor(std::shared_ptr<Lua::Environment> environment)
    : Object(std::move(environment), typeName, nullptr, 0)
{
    componentPart.Init();
}

Anchor::~Anchor()
{
    ReleaseMembers();
    componentPart.Release();
}

void Anchor::Dispose()
{
    ReleaseMembers();
    Object::Dispose();
}

Object* Anchor::Cast(const TypeName& name)
{
    std::shared_ptr<GameObject> gameObject = GetGameObject();
    Object* answer = CastInterface(*this, gameObject.get(), name, true);
    return answer != nullptr ? answer : Object::Cast(name);
}

// The occupant is recorded and cleared whether or not a script listens, so isOccupied
// tells the truth for anchors nobody watches.
void Anchor::Enter(lua_State* L, std::shared_ptr<Character> character)
{
    if (!character)
        return;
    occupant = character;
    if (entered)
        Fire(L, entered, character);
}

void Anchor::Exit(lua_State* L)
{
    std::shared_ptr<Character> left = occupant.lock();
    occupant.reset();
    if (left && exited)
        Fire(L, exited, left);
}

void Anchor::ExitLater()
{
    std::shared_ptr<Character> left = occupant.lock();
    occupant.reset();
    Game* game = Game::TryOf(GetEnvironment().get());
    if (!left || !left->IsAttached() || !exited || game == nullptr)
        return;
    lua_State* L = game->MainState();
    lua_checkstack(L, 3);
    Push(L, false);
    left->Push(L, false);
    lua_pushcclosure(L, FireDeferredExit, kDeferredExitName, 2);
    game->Defer(lua_ref(L, -1));
    lua_pop(L, 1);
}

void Anchor::Fire(lua_State* L, const std::shared_ptr<Event>& event, const std::shared_ptr<Character>& character)
{
    // Connections may release the anchor's members while they run.
    std::shared_ptr<Event> keptEvent = event;
    std::shared_ptr<Object> keepAlive = shared_from_this();
    lua_checkstack(L, 2);
    Push(L, false);
    character->Push(L, false);
    keptEvent->Invoke(L, 2, -1);
}

void Anchor::ReleaseMembers()
{
    if (!IsAttached())
        return;
    occupant.reset();
    if (entered)
    {
        std::shared_ptr<Event> event = std::move(entered);
        event->Dispose();
    }
    if (exited)
    {
        std::shared_ptr<Event> event = std::move(exited);
        event->Dispose();
    }
}

const std::shared_ptr<Event>& Anchor::GetEntered()
{
    if (!entered && IsAttached())
        entered = Event::Create(GetEnvironment(), nullptr, kEnteredName, nullptr);
    return entered;
}

const std::shared_ptr<Event>& Anchor::GetExited()
{
    if (!exited && IsAttached())
        exited = Event::Create(GetEnvironment(), nullptr, kExitedName, nullptr);
    return exited;
}

// The script type Anchor

namespace {

int GetIsOccupied(lua_State* L)
{
    std::shared_ptr<Character> occupant = Anchor::Check(L, 1)->GetOccupant();
    lua_pushboolean(L, occupant && occupant->IsAttached());
    return 1;
}

int GetOccupant(lua_State* L)
{
    PushObjectOrNil(L, Anchor::Check(L, 1)->GetOccupant());
    return 1;
}

int GetEnteredEvent(lua_State* L)
{
    PushObjectOrNil(L, Anchor::Check(L, 1)->GetEntered());
    return 1;
}

int GetExitedEvent(lua_State* L)
{
    PushObjectOrNil(L, Anchor::Check(L, 1)->GetExited());
    return 1;
}

const TypeMember anchorGetters[] = {
    {"isOccupied", GetIsOccupied},
    {"occupant", GetOccupant},
    {"Entered", GetEnteredEvent},
    {"Exited", GetExitedEvent},
    {nullptr, nullptr},
};

} // namespace

void Anchor::Register(lua_State* L)
{
    TypeDescriptor descriptor{};
    descriptor.name = typeName.name.c_str();
    descriptor.baseCode = Component::typeName.code;
    descriptor.getters = anchorGetters;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

} // namespace Quorvale::Server
