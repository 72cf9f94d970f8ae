// Players and users: construction from the host's tables, roles and ranks, the
// character and its change event, member release, memory estimates, and the script
// types Player and User.
#include "game/network/Player.h"

#include "game/core/ObjectChecks.h"
#include "game/core/ObjectRegistry.h"
#include "game/network/Event.h"
#include "game/network/MemoryEstimates.h"
#include "script/Type.h"
#include "script/VM.h"

#include <lualib.h>

#include <algorithm>
#include <climits>

namespace Quorvale {

const TypeName User::typeName("User");
const TypeName Player::typeName("Player");

namespace {

// The name given to the CharacterChanged event when GetCharacterChanged first creates it.
constexpr const char* kCharacterChangedName = "CharacterChanged";

uint32_t Length(const std::string& text)
{
    return uint32_t(text.size());
}

// An absent part counts 0; a present one counts 40 plus its field2.
uint32_t EstimateUserSubRecordPart(const std::unique_ptr<UserSubRecordPart>& part)
{
    return part ? 40 + Length(part->field2) : 0;
}

// The field-11 record with its nested entry, details and parts.
uint32_t EstimateUserSubRecord(const UserSubRecord& record)
{
    // Each level is added only when present, and counting stops at the first absent level. A
    // record without an entry is just 144 plus its four texts; details add 136, their two texts
    // and both optional parts.
    uint32_t size = 144 + Length(record.field0) + Length(record.field3) + Length(record.field4) + Length(record.field5);
    const UserSubRecordEntry* entry = record.entry.get();
    if (entry == nullptr)
        return size;
    size += 40 + Length(entry->field0);
    const UserSubRecordDetails* details = entry->details.get();
    if (details == nullptr)
        return size;
    size += 136 + Length(details->field12) + Length(details->field13);
    size += EstimateUserSubRecordPart(details->field0) + EstimateUserSubRecordPart(details->field3);
    return size;
}

// The smallest rank among the roles; a player without roles stands lowest.
int32_t HighestRank(const std::vector<PlayerRole>& roles)
{
    // A lower number is a higher rank, so the minimum wins: roles ranked 5 and 2 give 2. Starting
    // at INT_MAX makes an empty list rank below everyone.
    int32_t rank = INT_MAX;
    for (const PlayerRole& role : roles)
        rank = std::min(rank, role.roleRank);
    return rank;
}

// Objects no script holds any more are the player's to account for.
uint32_t UnreferencedUsage(Object* object)
{
    // A null object counts 0. An object whose registry still references it counts 0 as well; one
    // without a registry is counted.
    if (object == nullptr)
        return 0;
    const std::shared_ptr<ObjectRegistry>& registry = object->GetRegistry();
    if (registry && registry->IsReferenced(object))
        return 0;
    return object->GetMemoryUsage();
}

} // namespace

// User

User::User(std::shared_ptr<Lua::Environment> environment, const Wire::UserTable* table)
    : Object(std::move(environment), typeName, nullptr, 0)
{
    // A null table leaves the record default-constructed, so the id and name read as empty
    // strings.
    if (table != nullptr)
        UserRecord::UnPackTo(table, record);
}

uint32_t User::GetMemoryUsage()
{
    // The record's fixed 272 bytes and four texts, then the pet, outfit and sub-record, each only
    // when present.
    uint32_t size = 272 + Length(record.id) + Length(record.name) + Length(record.field8) + Length(record.field13);
    if (record.pet)
        size += EstimatePetDataSize(*record.pet);
    if (record.outfit)
        size += EstimateClothingListSize(*record.outfit);
    if (record.subRecord)
        size += EstimateUserSubRecord(*record.subRecord);
    return size;
}

void User::ApplyAppearanceUpdate(const Wire::OutfitUpdateData* update)
{
    // A null update changes nothing. Otherwise the whole update is unpacked into a temporary, only
    // its outfit and pet are moved into the record, and every other field of the record is left as
    // it was.
    if (update == nullptr)
        return;
    OutfitUpdateData unpacked;
    OutfitUpdateData::UnPackTo(update, unpacked);
    record.outfit = std::move(unpacked.outfit);
    record.pet = std::move(unpacked.pet);
}

// Player

Player::Player(std::shared_ptr<Lua::Environment> environment, uint32_t playerId, const Wire::UserTable* userTable,
               const PlayerRoleTables* roleTables, uint8_t flag)
    : Object(environment, typeName, nullptr, CombineNetworkId(playerId, kPlayerNetworkIdBase))
    , id(playerId)
    , user(std::make_shared<User>(environment, userTable))
{
    // The network id combines the player id with kPlayerNetworkIdBase. A User is made even from a
    // null table, and the roles are read last, from the tables and the flag.
    SetRoles(roleTables, flag);
}

Player::~Player()
{
    // The base release on purpose: a subclass's part is gone by now.
    if (IsAttached())
        Player::ReleaseMembers();
}

void Player::Dispose()
{
    // The members are released before Object::Dispose; ReleaseMembers does nothing on a detached
    // player.
    ReleaseMembers();
    Object::Dispose();
}

uint32_t Player::GetMemoryUsage()
{
    // The player's own 168 bytes, and for each role 120 plus its two texts, 4 per permission and
    // 32 plus the length of each listed string. A role with texts "a" and "bc", three permissions
    // and the list {"x"} adds 120 + 3 + 12 + 33 = 168.
    uint32_t size = 168;
    for (const PlayerRole& role : roles)
    {
        size += 120 + Length(role.firstString) + Length(role.secondString);
        size += uint32_t(4 * role.permissions.size());
        for (const std::string& text : role.stringList)
            size += 32 + Length(text);
    }
    // The user, the event and the character are added only while nothing else references them,
    // through UnreferencedUsage.
    size += UnreferencedUsage(user.get());
    size += UnreferencedUsage(characterChanged.get());
    size += UnreferencedUsage(character.get());
    return size;
}

void Player::SetCharacter(lua_State* L, std::shared_ptr<Object> newCharacter, bool fire)
{
    // Setting the same character does nothing and fires nothing. The old character's owner id is
    // reset to 0 and the new one's set to this player's id before any handler runs.
    if (newCharacter == character)
        return;
    std::shared_ptr<Object> old = std::move(character);
    if (old)
        old->SetOwnerId(0);
    character = std::move(newCharacter);
    if (character)
        character->SetOwnerId(id);
    // Firing never creates the event: a player whose CharacterChanged was never asked for, or was
    // released, skips it.
    if (!fire || !characterChanged)
        return;
    // Connections may release the player's members while they run.
    std::shared_ptr<Event> event = characterChanged;
    // The event and the player are held in locals so that neither is freed while its connections
    // run.
    std::shared_ptr<Object> keepAlive = shared_from_this();
    lua_checkstack(L, 3);
    // Handlers receive three arguments: the player, the new character and the old one, each nil
    // when absent.
    Push(L, false);
    PushObjectOrNil(L, character);
    PushObjectOrNil(L, old);
    event->Invoke(L, 3, -1);
}

void Player::SetDisconnected()
{
    // The flag is set even when no event exists.
    disconnected = 1;
    // A player that has left never changes character again, so its connections can never
    // run; the usual one names the player it watches, and kept it alive for good.
    if (characterChanged)
        characterChanged->DisconnectAll();
}

void Player::ReleaseMembers()
{
    // A detached player has nothing to release.
    if (!IsAttached())
        return;
    if (characterChanged)
    {
        // The event is moved out of the member before Dispose runs, so the member is already empty
        // while the event is being disposed.
        std::shared_ptr<Event> event = std::move(characterChanged);
        event->Dispose();
    }
    // After this GetUser is empty, so the name getters give nil or "".
    user.reset();
}

void Player::SetRoles(const PlayerRoleTables* roleTables, uint8_t flag)
{
    // The roles are replaced wholesale rather than merged with the previous ones.
    roles = ReadPlayerRoles(roleTables);
    dataFlag = flag;
}

bool Player::HasRolePermission(int32_t permission) const
{
    // True when any role lists the permission; a player without roles has none.
    return std::any_of(roles.begin(), roles.end(), [permission](const PlayerRole& role) {
        return std::find(role.permissions.begin(), role.permissions.end(), permission) != role.permissions.end();
    });
}

bool Player::HasHigherRankThan(const std::shared_ptr<Player>& other) const
{
    // A null other ranks like a player with no roles. Equal ranks give false, so two players
    // without roles never outrank each other.
    int32_t otherRank = other ? HighestRank(other->roles) : INT_MAX;
    return HighestRank(roles) < otherRank;
}

const char* Player::GetUserName() const
{
    // Empty text once the user has been released.
    return user ? user->GetName() : "";
}

const std::shared_ptr<Event>& Player::GetCharacterChanged()
{
    // Not networked: the event has no owner, so its network id stays 0.
    if (!characterChanged && IsAttached())
        characterChanged = Event::Create(GetEnvironment(), nullptr, kCharacterChangedName, nullptr);
    return characterChanged;
}

// Checks

std::shared_ptr<Player> CheckPlayer(lua_State* L, int index)
{
    return CheckObjectOf<Player>(L, index);
}

std::shared_ptr<Player> OptPlayer(lua_State* L, int index)
{
    // Unlike CheckPlayer, a non-Player argument gives an empty pointer.
    return ObjectAs<Player>(GetObjectArg(L, index));
}

std::shared_ptr<User> CheckUser(lua_State* L, int index)
{
    return CheckObjectOf<User>(L, index);
}

// The script type Player

namespace {

int GetPlayerName(lua_State* L)
{
    std::shared_ptr<Player> player = CheckPlayer(L, 1);
    // nil once the user has been released.
    if (player->GetUser())
        lua_pushstring(L, player->GetUser()->GetName());
    else
        lua_pushnil(L);
    return 1;
}

int GetPlayerId(lua_State* L)
{
    // Scripts see the id as a double, which holds every 32-bit id exactly.
    lua_pushnumber(L, double(CheckPlayer(L, 1)->GetId()));
    return 1;
}

int GetPlayerUser(lua_State* L)
{
    PushObjectOrNil(L, CheckPlayer(L, 1)->GetUser());
    return 1;
}

int GetPlayerCharacter(lua_State* L)
{
    PushObjectOrNil(L, CheckPlayer(L, 1)->GetCharacter());
    return 1;
}

int GetCharacterChangedOfPlayer(lua_State* L)
{
    PushObjectOrNil(L, CheckPlayer(L, 1)->GetCharacterChanged());
    return 1;
}

int GetPlayerIsSubscriber(lua_State* L)
{
    // false when the user has been released.
    const std::shared_ptr<User>& user = CheckPlayer(L, 1)->GetUser();
    lua_pushboolean(L, user && user->GetRecord().isSubscriber);
    return 1;
}

int GetPlayerIsAgeVerifiedAbove18(lua_State* L)
{
    const std::shared_ptr<User>& user = CheckPlayer(L, 1)->GetUser();
    lua_pushboolean(L, user && user->GetRecord().isAgeVerifiedAbove18);
    return 1;
}

int GetIsModerator(lua_State* L)
{
    // True when any role carries at least one permission, whichever permission it is.
    const std::vector<PlayerRole>& roles = CheckPlayer(L, 1)->GetRoles();
    lua_pushboolean(L, std::any_of(roles.begin(), roles.end(),
                                   [](const PlayerRole& role) { return !role.permissions.empty(); }));
    return 1;
}

int GetIsDisconnected(lua_State* L)
{
    lua_pushboolean(L, CheckPlayer(L, 1)->IsDisconnected());
    return 1;
}

// isDestroyed and isDisconnected read the same flag.
const TypeMember playerGetters[] = {
    {"name", GetPlayerName},
    {"id", GetPlayerId},
    {"user", GetPlayerUser},
    {"character", GetPlayerCharacter},
    {"CharacterChanged", GetCharacterChangedOfPlayer},
    {"isSubscriber", GetPlayerIsSubscriber},
    {"isAgeVerifiedAbove18", GetPlayerIsAgeVerifiedAbove18},
    {"isModerator", GetIsModerator},
    {"isDestroyed", GetIsDisconnected},
    {"isDisconnected", GetIsDisconnected},
    {nullptr, nullptr},
};

// The script type User

int GetUserName(lua_State* L)
{
    lua_pushstring(L, CheckUser(L, 1)->GetName());
    return 1;
}

int GetUserId(lua_State* L)
{
    lua_pushstring(L, CheckUser(L, 1)->GetId());
    return 1;
}

int GetUserIsSubscriber(lua_State* L)
{
    lua_pushboolean(L, CheckUser(L, 1)->GetRecord().isSubscriber);
    return 1;
}

int GetUserIsAgeVerifiedAbove18(lua_State* L)
{
    lua_pushboolean(L, CheckUser(L, 1)->GetRecord().isAgeVerifiedAbove18);
    return 1;
}

// Two users are the same account when their ids match, whatever objects carry them.
int UserEquals(lua_State* L)
{
    std::shared_ptr<User> a = CheckUser(L, 1);
    std::shared_ptr<User> b = CheckUser(L, 2);
    // Compares the id texts, so two distinct User objects for one account are equal.
    lua_pushboolean(L, a->GetRecord().id == b->GetRecord().id);
    return 1;
}

const TypeMember userGetters[] = {
    {"name", GetUserName},
    {"id", GetUserId},
    {"isSubscriber", GetUserIsSubscriber},
    {"isAgeVerifiedAbove18", GetUserIsAgeVerifiedAbove18},
    {nullptr, nullptr},
};

const TypeMember userMetaMethods[] = {
    {"__eq", UserEquals},
    {nullptr, nullptr},
};

} // namespace

void Player::Register(lua_State* L)
{
    TypeDescriptor descriptor{};
    descriptor.name = Player::typeName.name.c_str();
    descriptor.baseCode = Object::typeName.code;
    descriptor.getters = playerGetters;
    // Player is registered as a subtype of Object with getters only, so scripts cannot assign its
    // fields.
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

void User::Register(lua_State* L)
{
    TypeDescriptor descriptor{};
    descriptor.name = User::typeName.name.c_str();
    descriptor.baseCode = Object::typeName.code;
    descriptor.getters = userGetters;
    // User additionally gets __eq, so == in scripts compares account ids.
    descriptor.metaMethods = userMetaMethods;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

} // namespace Quorvale
