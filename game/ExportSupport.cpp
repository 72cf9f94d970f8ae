// The game-aware export helpers: how an export finds its game and enters it.
#include "game/ExportSupport.h"

#include "game/core/Game.h"
#include "game/core/Object.h"
#include "game/core/ObjectRef.h"
#include "game/core/ObjectRegistry.h"
#include "script/Environment.h"
#include "script/VM.h"

#include <memory>

namespace Quorvale::Exports {

// Every Guarded export on a game logs through this state. A null game gives null, and so does a
// game whose main state is not set up.
lua_State* LogStateOf(const Game* game)
{
    return game != nullptr ? game->MainState() : nullptr;
}

// The game is found through the environment the object was created in, not through any registry. A
// null ref, a ref whose object was moved out, and a detached object all give null.
Game* GameOfRef(const ObjectRef* ref)
{
    const Object* object = ref != nullptr ? ref->object.get() : nullptr;
    if (object == nullptr || !object->IsAttached())
        return nullptr;
    return Game::TryOf(object->GetCreationEnvironment().get());
}

// Gives null when the game has no registry or the object is detached. Otherwise the registry makes
// the handle.
ObjectRef* NewHostRef(Game& game, Object& object, int32_t ownedByLua)
{
    const std::shared_ptr<ObjectRegistry>& registry = game.GetRegistry();
    if (!registry || !object.IsAttached())
        return nullptr;
    return registry->CreateObjectRef(&object, ownedByLua);
}

// A null, empty or detached handle, or one of this same game, is not foreign and reports nothing.
// A live object whose game differs from game is reported on L's VM.
bool IsForeignHandle(lua_State* L, const Game* game, const ObjectRef* ref)
{
    if (ref == nullptr || !ref->object || !ref->object->IsAttached() || GameOfRef(ref) == game)
        return false;
    Lua::VM::FromState(L).ReportFailure(L, kHandleOfAnotherGame);
    return true;
}

// A null game does nothing, so exports can call this before checking their game.
void Enter(Game* game)
{
    if (game != nullptr)
        game->ProcessReleasedObjects();
}

Game* EnterState(lua_State* L)
{
    Game* game = Game::TryOf(L);
    Enter(game);
    return game;
}

} // namespace Quorvale::Exports
