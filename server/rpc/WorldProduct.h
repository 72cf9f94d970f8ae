// WorldProduct and WorldProductPurchase: what a world sells and what a player bought, as
// the payments service hands them to scripts, made from the back end's product tables and
// the purchase tables of its answers and of the host's purchase notification. Scripts
// can neither create nor change them.
#pragma once

#include "game/core/Object.h"
#include "schema/Wire.h"

#include <lua.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Quorvale::Server {

class WorldProduct : public Object
{
public:
    static const TypeName typeName;
    static void Register(lua_State* L);

    WorldProduct(std::shared_ptr<Lua::Environment> environment, const Wire::rpc::payments::WorldProductTable& table);

    std::string id;
    std::string name;
    std::string description;
    int32_t price = 0;
    // Kept from the table; no script reads it.
    bool productFlag = false;
};

class WorldProductPurchase : public Object
{
public:
    static const TypeName typeName;
    static void Register(lua_State* L);

    WorldProductPurchase(std::shared_ptr<Lua::Environment> environment, const Wire::WorldProductPurchase& table);

    std::string id;
    std::string productId;
    std::string userId;
    // Milliseconds.
    int64_t purchaseDate = 0;
};

std::shared_ptr<WorldProductPurchase> MakeWorldProductPurchase(std::shared_ptr<Lua::Environment> environment,
                                                               const Wire::WorldProductPurchase& table);
std::shared_ptr<WorldProduct> CheckWorldProduct(lua_State* L, int index);
std::shared_ptr<WorldProductPurchase> CheckWorldProductPurchase(lua_State* L, int index);

} // namespace Quorvale::Server
