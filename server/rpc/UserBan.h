// UserBan: one ban of the world as GetBannedUsers hands it to scripts: the banned user,
// the user who banned (or none), the message and the start and end of the ban. Scripts
// only read it.
#pragma once

#include "game/core/Object.h"
#include "game/network/Player.h"
#include "schema/Wire.h"

#include <lua.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Quorvale::Server {

class UserBan : public Object
{
public:
    static const TypeName typeName;
    static void Register(lua_State* L);

    // A table without its user, or without who banned, leaves that user null (nil to
    // scripts).
    UserBan(std::shared_ptr<Lua::Environment> environment, const Wire::rpc::moderation::UserBanTable& table);

    const std::string& GetMessage() const { return message; }
    int64_t GetCreatedAt() const { return createdAt; }
    int64_t GetExpiresAt() const { return expiresAt; }
    const std::shared_ptr<User>& GetUser() const { return user; }
    const std::shared_ptr<User>& GetBannedBy() const { return bannedBy; }

private:
    std::string message;
    // Milliseconds.
    int64_t createdAt = 0;
    int64_t expiresAt = 0;
    // Null when the ban did not name the user.
    std::shared_ptr<User> user;
    // Null when no user banned.
    std::shared_ptr<User> bannedBy;
};

std::shared_ptr<UserBan> CheckUserBan(lua_State* L, int index);

} // namespace Quorvale::Server
