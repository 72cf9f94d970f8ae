// The ban record and its script type UserBan.
#include "server/rpc/UserBan.h"

#include "game/core/ObjectChecks.h"
#include "script/VM.h"
#include "server/rpc/ServiceSupport.h"

#include <lualib.h>

namespace Quorvale::Server {
namespace {

// Ban times are stored in milliseconds; the two time getters divide by this so scripts see
// seconds.
constexpr double kMillisecondsPerSecond = 1000.0;

int GetUser(lua_State* L)
{
    PushObjectOrNil(L, CheckUserBan(L, 1)->GetUser());
    return 1;
}

int GetBannedBy(lua_State* L)
{
    PushObjectOrNil(L, CheckUserBan(L, 1)->GetBannedBy());
    return 1;
}

int GetMessage(lua_State* L)
{
    const std::string& message = CheckUserBan(L, 1)->GetMessage();
    // Pushed with its length, so bytes after an embedded zero are kept.
    lua_pushlstring(L, message.data(), message.size());
    return 1;
}

int GetCreatedAt(lua_State* L)
{
    // Converted to double before dividing, so fractions of a second survive: 2500 ms gives 2.5,
    // not 2.
    lua_pushnumber(L, double(CheckUserBan(L, 1)->GetCreatedAt()) / kMillisecondsPerSecond);
    return 1;
}

int GetExpiresAt(lua_State* L)
{
    lua_pushnumber(L, double(CheckUserBan(L, 1)->GetExpiresAt()) / kMillisecondsPerSecond);
    return 1;
}

const TypeMember userBanGetters[] = {
    {"user", GetUser},
    {"bannedBy", GetBannedBy},
    {"message", GetMessage},
    {"createdAt", GetCreatedAt},
    {"expiresAt", GetExpiresAt},
    {nullptr, nullptr},
};

} // namespace

const TypeName UserBan::typeName("UserBan");

// The environment is copied into Object rather than moved, because the User objects below are
// built from it too.
UserBan::UserBan(std::shared_ptr<Lua::Environment> environment, const Wire::rpc::moderation::UserBanTable& table)
    : Object(environment, typeName, nullptr, 0)
    , message(RPC::TextOf(table.message()))
    , createdAt(table.created_at())
    , expiresAt(table.expires_at())
{
    if (table.user() != nullptr)
        user = std::make_shared<User>(environment, table.user());
    if (table.banned_by() != nullptr)
        bannedBy = std::make_shared<User>(environment, table.banned_by());
}

// Every getter fetches its ban through this, from argument 1.
std::shared_ptr<UserBan> CheckUserBan(lua_State* L, int index)
{
    return CheckObjectOf<UserBan>(L, index);
}

void UserBan::Register(lua_State* L)
{
    RPC::RegisterObjectType(L, typeName, userBanGetters);
}

} // namespace Quorvale::Server
