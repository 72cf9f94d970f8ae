// The product and purchase records and their script types.
#include "server/rpc/WorldProduct.h"

#include "game/core/ObjectChecks.h"
#include "script/VM.h"
#include "server/rpc/ServiceSupport.h"

#include <lualib.h>

namespace Quorvale::Server {
namespace {

// Turns the payments back end's product and purchase tables into read-only script objects: each
// constructor copies the table's text and numbers into plain fields when it is built, and each
// registered type exposes those fields through getter functions only. Every getter first checks
// that argument 1 is the right record type, then pushes one field. Register binds each getter
// table to its type name.
constexpr double kMillisecondsPerSecond = 1000.0;

// Pushes with the string's explicit length, so text holding zero bytes is not cut short; each
// getter returns this single value.
int PushText(lua_State* L, const std::string& text)
{
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

int GetProductId(lua_State* L)
{
    return PushText(L, CheckWorldProduct(L, 1)->id);
}

int GetProductName(lua_State* L)
{
    return PushText(L, CheckWorldProduct(L, 1)->name);
}

int GetProductDescription(lua_State* L)
{
    return PushText(L, CheckWorldProduct(L, 1)->description);
}

int GetProductPrice(lua_State* L)
{
    lua_pushnumber(L, CheckWorldProduct(L, 1)->price);
    return 1;
}

int GetPurchaseId(lua_State* L)
{
    return PushText(L, CheckWorldProductPurchase(L, 1)->id);
}

int GetPurchaseProductId(lua_State* L)
{
    return PushText(L, CheckWorldProductPurchase(L, 1)->productId);
}

int GetPurchaseUserId(lua_State* L)
{
    return PushText(L, CheckWorldProductPurchase(L, 1)->userId);
}

// The stored date is in milliseconds and scripts get seconds as a fraction, for example 1500 ms
// becomes 1.5.
int GetPurchaseDate(lua_State* L)
{
    lua_pushnumber(L, double(CheckWorldProductPurchase(L, 1)->purchaseDate) / kMillisecondsPerSecond);
    return 1;
}

const TypeMember productGetters[] = {
    {"id", GetProductId},
    {"name", GetProductName},
    {"description", GetProductDescription},
    {"price", GetProductPrice},
    {nullptr, nullptr},
};

// The purchase keys are snake_case, unlike the product keys; the null pair ends each list.
const TypeMember purchaseGetters[] = {
    {"id", GetPurchaseId},
    {"product_id", GetPurchaseProductId},
    {"user_id", GetPurchaseUserId},
    {"purchase_date", GetPurchaseDate},
    {nullptr, nullptr},
};

} // namespace

const TypeName WorldProduct::typeName("WorldProduct");
const TypeName WorldProductPurchase::typeName("WorldProductPurchase");

// Every field is copied out of the table, so the record does not depend on the wire buffer after
// construction; any nonzero product_flag reads as true.
WorldProduct::WorldProduct(std::shared_ptr<Lua::Environment> environment,
                           const Wire::rpc::payments::WorldProductTable& table)
    : Object(std::move(environment), typeName, nullptr, 0)
    , id(RPC::TextOf(table.id()))
    , name(RPC::TextOf(table.name()))
    , description(RPC::TextOf(table.description()))
    , price(table.price())
    , productFlag(table.product_flag() != 0)
{
}

WorldProductPurchase::WorldProductPurchase(std::shared_ptr<Lua::Environment> environment,
                                           const Wire::WorldProductPurchase& table)
    : Object(std::move(environment), typeName, nullptr, 0)
    , id(RPC::TextOf(table.id()))
    , productId(RPC::TextOf(table.product_id()))
    , userId(RPC::TextOf(table.user_id()))
    , purchaseDate(table.purchase_date())
{
}

// Gives code outside this file a shared purchase record, built by the constructor below.
std::shared_ptr<WorldProductPurchase> MakeWorldProductPurchase(std::shared_ptr<Lua::Environment> environment,
                                                               const Wire::WorldProductPurchase& table)
{
    return std::make_shared<WorldProductPurchase>(std::move(environment), table);
}

std::shared_ptr<WorldProduct> CheckWorldProduct(lua_State* L, int index)
{
    return CheckObjectOf<WorldProduct>(L, index);
}

std::shared_ptr<WorldProductPurchase> CheckWorldProductPurchase(lua_State* L, int index)
{
    return CheckObjectOf<WorldProductPurchase>(L, index);
}

void WorldProduct::Register(lua_State* L)
{
    RPC::RegisterObjectType(L, typeName, productGetters);
}

void WorldProductPurchase::Register(lua_State* L)
{
    RPC::RegisterObjectType(L, typeName, purchaseGetters);
}

} // namespace Quorvale::Server
