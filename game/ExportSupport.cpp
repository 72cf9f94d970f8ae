// The game-aware export helpers: how an export finds its game and enters it.
#include "game/ExportSupport.h"

#include "game/Object.h"
#include "game/ObjectRef.h"
#include "script/Environment.h"

#include <memory>

namespace Quorvale::Exports {

using Lua::VM;

lua_State* LogStateOf(const Game* game)
{
    return game != nullptr ? game->MainState() : nullptr;
}

Game* GameOfObject(const Object* object)
{
    if (object == nullptr || !object->IsAttached())
        return nullptr;
    const std::shared_ptr<Lua::Environment>& environment = object->GetCreationEnvironment();
    VM* vm = environment->GetVM();
    return vm != nullptr ? vm->GetGame() : nullptr;
}

Game* GameOfRef(const ObjectRef* ref)
{
    return ref != nullptr ? GameOfObject(ref->object.get()) : nullptr;
}

void Enter(Game* game)
{
    if (game != nullptr)
        game->ProcessReleasedObjects();
}

Game* EnterState(lua_State* L)
{
    VM* vm = VM::TryFromState(L);
    Game* game = vm != nullptr ? vm->GetGame() : nullptr;
    Enter(game);
    return game;
}

} // namespace Quorvale::Exports
