// WalletState: a read-only snapshot of the world's wallet (its gold and the gold it has
// earned), as the wallet service's answers show it to scripts.
#pragma once

#include "game/core/Object.h"
#include "schema/Wire.h"
#include "schema/rpc/wallet_generated.h"

#include <lua.h>

#include <cstdint>
#include <memory>

namespace Quorvale::Server::RPC {

class WalletState final : public Object
{
public:
    static const TypeName typeName; // "WalletState"
    static void Register(lua_State* L);
    static std::shared_ptr<WalletState> Check(lua_State* L, int index);

    WalletState(std::shared_ptr<Lua::Environment> environment, const Wire::rpc::wallet::WorldWalletTable& table);

    uint32_t GetMemoryUsage() override;

    uint32_t GetGold() const { return gold; }
    uint32_t GetEarnedGold() const { return earnedGold; }

private:
    uint32_t gold;
    uint32_t earnedGold;
};

} // namespace Quorvale::Server::RPC
