// The wallet snapshot and its script type.
#include "server/rpc/WalletState.h"

#include "game/core/ObjectChecks.h"
#include "server/rpc/ServiceSupport.h"

#include <lualib.h>

#include <utility>

namespace Quorvale::Server::RPC {

const TypeName WalletState::typeName("WalletState");

namespace {

// What the heap walk counts for one wallet state, the object and its two fields.
constexpr uint32_t kWalletStateMemoryUsage = 88;

} // namespace

WalletState::WalletState(std::shared_ptr<Lua::Environment> environment,
                         const Wire::rpc::wallet::WorldWalletTable& table)
    : Object(std::move(environment), typeName, nullptr, 0)
    , gold(table.gold())
    , earnedGold(table.earned_gold())
{
}

uint32_t WalletState::GetMemoryUsage()
{
    return kWalletStateMemoryUsage;
}

std::shared_ptr<WalletState> WalletState::Check(lua_State* L, int index)
{
    return CheckObjectOf<WalletState>(L, index);
}

namespace {

template <uint32_t (WalletState::*Get)() const> int GetAmount(lua_State* L)
{
    lua_pushnumber(L, double((*WalletState::Check(L, 1).*Get)()));
    return 1;
}

const TypeMember getters[] = {
    {"gold", GetAmount<&WalletState::GetGold>},
    {"earnedGold", GetAmount<&WalletState::GetEarnedGold>},
    {nullptr, nullptr},
};

} // namespace

void WalletState::Register(lua_State* L)
{
    RegisterObjectType(L, typeName, getters);
}

} // namespace Quorvale::Server::RPC
