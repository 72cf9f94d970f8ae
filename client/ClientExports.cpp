// The client's own exports: creating a client, its script API version, the legacy
// network-id switch, and the host's handles of players and users. A client is a Game, so
// every qv_Game_ export works on it as well. Every body runs through the boundary guard;
// work that can raise runs protected, so a failure is logged and gives the failure value.
#include "quorvale/client.h"

#include "client/GameClient.h"
#include "game/ExportSupport.h"
#include "game/core/Object.h"
#include "game/core/SideGame.h"
#include "game/network/Player.h"
#include "script/Export.h"
#include "script/VM.h"

#include <exception>
#include <memory>
#include <new>

using namespace Quorvale;
using namespace Quorvale::Exports;
using Quorvale::Client::GameClient;

namespace {

inline constexpr const char* kMissingClientCallbacks = "a client needs its message and isNil callbacks";
inline constexpr const char* kVmHasGame = "the VM has a game already";

// The player of playerId on L's client, bound to hostObject, as a handle for the host;
// null for an unknown id. Raises "not supported on server" on any other game.
template <class Pick> ObjectRef* PlayerHandle(lua_State* L, uint32_t playerId, void* hostObject, Pick&& pick)
{
    EnterState(L);
    ObjectRef* result = nullptr;
    RunProtected(L, 0, [&](lua_State* S) {
        GameClient& client = SideGame<GameClient>(S);
        std::shared_ptr<Player> player = client.GetPlayer(playerId);
        Object* object = player ? pick(*player) : nullptr;
        if (object == nullptr)
            return;
        object->SetHostObject(hostObject);
        result = NewHostRef(client, *object, 0);
    });
    return result;
}

} // namespace

QV_EXPORT Game* qv_Game_CreateClient(lua_State* L, const QvGameClientCallbacks* callbacks)
{
    return GuardedState<Game*>(L, nullptr, [&]() -> Game* {
        Lua::VM* vm = Lua::VM::TryFromState(L);
        if (vm == nullptr)
            return nullptr;
        if (callbacks == nullptr || callbacks->messageCallback == nullptr || callbacks->isNilCallback == nullptr)
        {
            vm->ReportFailure(L, kMissingClientCallbacks);
            return nullptr;
        }
        if (Game::TryOf(L) != nullptr)
        {
            vm->ReportFailure(L, kVmHasGame);
            return nullptr;
        }
        // A client that fails leaves the VM to the host as it was, stack included.
        lua_State* main = vm->State();
        int top = lua_gettop(main);
        try
        {
            return new GameClient(L, *callbacks);
        }
        catch (const std::bad_alloc&)
        {
            lua_settop(main, top);
            vm->ReportFailure(L, Lua::kNotEnoughMemory);
        }
        catch (const std::exception& failure)
        {
            lua_settop(main, top);
            vm->ReportFailure(L, failure.what());
        }
        return nullptr;
    });
}

QV_EXPORT void qv_GameClient_SetAPIVersion(lua_State* L, int32_t major, int32_t minor, int32_t patch)
{
    GuardedState(L, [&] {
        EnterState(L);
        RunProtected(L, 0, [&](lua_State* S) { SideGame<GameClient>(S).SetApiVersion(major, minor, patch); });
    });
}

QV_EXPORT void qv_GameClient_EnableLegacyNetworkId(bool enable)
{
    Guarded(nullptr, [&] { SetLegacyNetworkIds(enable); });
}

QV_EXPORT ObjectRef* qv_GameClient_GetPlayer(lua_State* L, uint32_t playerId, void* hostObject)
{
    return GuardedState<ObjectRef*>(L, nullptr, [&] {
        return PlayerHandle(L, playerId, hostObject, [](Player& player) -> Object* { return &player; });
    });
}

QV_EXPORT ObjectRef* qv_GameClient_GetUser(lua_State* L, uint32_t playerId, void* hostObject)
{
    return GuardedState<ObjectRef*>(L, nullptr, [&] {
        return PlayerHandle(L, playerId, hostObject, [](Player& player) -> Object* { return player.GetUser().get(); });
    });
}
