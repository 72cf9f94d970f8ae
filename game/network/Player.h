// Player: one person connected to a game instance as scripts see it (its id, the User
// behind it, its roles in this world, its character and the event reporting character
// changes). The world server and the client derive their own players from it. User:
// the account record of a player, shown read-only to scripts.
#pragma once

#include "game/core/Object.h"
#include "schema/PlayerRole.h"
#include "schema/UserRecord.h"
#include "schema/Wire.h"

#include <lua.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace Quorvale {

class Event;

class User : public Object
{
public:
    static const TypeName typeName;
    static void Register(lua_State* L);

    User(std::shared_ptr<Lua::Environment> environment, const Wire::UserTable* table);

    uint32_t GetMemoryUsage() override;

    const char* GetId() const { return record.id.c_str(); }
    const char* GetName() const { return record.name.c_str(); }
    const UserRecord& GetRecord() const { return record; }
    // Replaces the clothing list and the pet record with the update's (absent: none).
    void ApplyAppearanceUpdate(const Wire::OutfitUpdateData* update);

private:
    UserRecord record;
};

using PlayerRoleTables = flatbuffers::Vector<flatbuffers::Offset<Wire::PlayerRoleTable>>;

class Player : public Object
{
public:
    static const TypeName typeName;
    static void Register(lua_State* L);

    // roleTables may be null (no roles), and so may userTable (an empty user record).
    Player(std::shared_ptr<Lua::Environment> environment, uint32_t id, const Wire::UserTable* userTable,
           const PlayerRoleTables* roleTables, uint8_t dataFlag);
    ~Player() override;

    void Dispose() override;
    uint32_t GetMemoryUsage() override;

    // The player's own virtual operations, after Object's.
    virtual void SetCharacter(lua_State* L, std::shared_ptr<Object> character, bool fire);
    virtual void SetDisconnected();
    virtual void ReleaseMembers();

    void SetRoles(const PlayerRoleTables* roleTables, uint8_t dataFlag);
    bool HasRolePermission(int32_t permission) const;
    bool HasHigherRankThan(const std::shared_ptr<Player>& other) const;
    const char* GetUserName() const;
    void SetSyncedState(int32_t state) { syncedState = state; }
    // The CharacterChanged event, created on first use (network id 0).
    const std::shared_ptr<Event>& GetCharacterChanged();

    uint32_t GetId() const { return id; }
    const std::shared_ptr<User>& GetUser() const { return user; }
    const std::shared_ptr<Object>& GetCharacter() const { return character; }
    const std::shared_ptr<Event>& GetCharacterChangedIfAny() const { return characterChanged; }
    const std::vector<PlayerRole>& GetRoles() const { return roles; }
    uint8_t GetDataFlag() const { return dataFlag; }
    bool IsDisconnected() const { return disconnected != 0; }
    int32_t GetSyncedState() const { return syncedState; }

private:
    uint32_t id;
    std::shared_ptr<User> user;
    std::shared_ptr<Event> characterChanged;
    std::shared_ptr<Object> character;
    std::vector<PlayerRole> roles;
    uint8_t dataFlag = 0;
    uint8_t disconnected = 0;
    int32_t syncedState = 0;
};

std::shared_ptr<Player> CheckPlayer(lua_State* L, int index);
// The player at index, or empty without an error.
std::shared_ptr<Player> OptPlayer(lua_State* L, int index);
std::shared_ptr<User> CheckUser(lua_State* L, int index);

} // namespace Quorvale
