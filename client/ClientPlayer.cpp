// The client's player and its script getter isLocal.
#include "client/ClientPlayer.h"

#include "game/core/ObjectChecks.h"
#include "script/Type.h"
#include "script/VM.h"

namespace Quorvale::Client {
namespace {

// The isLocal getter checks that argument 1 is a ClientPlayer, raising otherwise, and returns its
// flag as one boolean.
int GetIsLocal(lua_State* L)
{
    // On a client every Player is a ClientPlayer; anything else is refused as not one.
    std::shared_ptr<ClientPlayer> player = CheckObjectOf<ClientPlayer>(L, 1);
    lua_pushboolean(L, player->IsLocal());
    return 1;
}

// The {nullptr, nullptr} entry ends the list.
const TypeMember clientPlayerGetters[] = {
    {"isLocal", GetIsLocal},
    {nullptr, nullptr},
};

} // namespace

// Player takes the data flag as an integer, so true becomes 1 and false 0.
ClientPlayer::ClientPlayer(std::shared_ptr<Lua::Environment> environment, uint32_t id,
                           const Wire::UserTable* userTable, bool local, const PlayerRoleTables* roleTables,
                           bool dataFlag)
    : Player(std::move(environment), id, userTable, roleTables, dataFlag ? 1 : 0), isLocal(local)
{
}

std::shared_ptr<ClientPlayer> ClientPlayer::FromJoin(std::shared_ptr<Lua::Environment> environment,
                                                     const Wire::PlayerJoined& joined, bool isLocal)
{
    // Any nonzero data_flag counts as set.
    return std::make_shared<ClientPlayer>(std::move(environment), joined.player_id(), joined.user(), isLocal,
                                          joined.roles(), joined.data_flag() != 0);
}

uint32_t ClientPlayer::GetMemoryUsage()
{
    return Player::GetMemoryUsage() + 8;
}

void ClientPlayer::RegisterMembers(lua_State* L)
{
    TypeDescriptor members{};
    members.getters = clientPlayerGetters;
    // The merge goes into the Player type already registered, found by its code, so Player must be
    // registered before this runs; no ClientPlayer type of its own is made.
    Lua::VM& vm = Lua::VM::FromState(L);
    vm.FindType(Player::typeName.code)->Merge(L, members);
}

} // namespace Quorvale::Client
