// The world server's player: its join lists, its pet and outfit, its character, the
// cycle-breaking rules, its memory estimate and its members of the script type Player.
#include "server/players/ServerPlayer.h"

#include "game/core/Game.h"
#include "game/core/Message.h"
#include "game/core/ObjectChecks.h"
#include "game/core/ObjectRegistry.h"
#include "game/core/ServerSide.h"
#include "schema/WireBuilder.h"
#include "script/VM.h"
#include "server/chat/ServerChat.h"
#include "server/objects/GameObject.h"
#include "server/players/Character.h"
#include "server/players/CharacterOutfit.h"
#include "server/players/Pet.h"
#include "server/scenes/Scene.h"

#include <lualib.h>

namespace Quorvale::Server {
namespace {

void Fill(std::unordered_set<std::string>& set, const UserIdList* list)
{
    if (list == nullptr)
        return;
    for (const flatbuffers::String* text : *list)
    {
        if (text != nullptr)
            set.insert(text->str());
    }
}

bool Contains(const std::unordered_set<std::string>& set, const Player& other)
{
    const std::shared_ptr<User>& user = other.GetUser();
    return user && set.contains(user->GetId());
}

uint32_t SetUsage(const std::unordered_set<std::string>& set)
{
    uint32_t total = 0;
    for (const std::string& text : set)
        total += uint32_t(text.size()) + 32;
    return total;
}

} // namespace

ServerPlayer::ServerPlayer(std::shared_ptr<Lua::Environment> environment, uint32_t id, const Wire::UserTable* user,
                           const PlayerRoleTables* roles, uint8_t dataFlag, const UserIdList* first,
                           const UserIdList* second)
    : ScenePlayer(std::move(environment), id, user, roles, dataFlag)
{
    Fill(firstList, first);
    Fill(secondList, second);
}

// Objects scripts hold are counted on their own.
uint32_t ServerPlayer::GetMemoryUsage()
{
    uint32_t size = Player::GetMemoryUsage() + 216 + SetUsage(firstList) + SetUsage(secondList);
    const std::shared_ptr<ObjectRegistry>& registry = GetRegistry();
    if (!registry)
        return size;
    if (pet && !registry->IsReferenced(pet.get()))
        size += pet->GetMemoryUsage();
    if (outfit && !registry->IsReferenced(outfit.get()))
        size += outfit->GetMemoryUsage();
    return size;
}

void ServerPlayer::OnUnreferenced()
{
    const std::shared_ptr<ObjectRegistry>& registry = GetRegistry();
    if (registry && IsDisconnected() && pet && !registry->IsReferenced(pet.get()))
        pet.reset();
}

void ServerPlayer::SetDisconnected()
{
    Player::SetDisconnected();
    const std::shared_ptr<ObjectRegistry>& registry = GetRegistry();
    if (registry && pet && !registry->IsReferenced(this) && !registry->IsReferenced(pet.get()))
        pet.reset();
}

void ServerPlayer::ReleaseMembers()
{
    if (IsAttached())
    {
        pet.reset();
        outfit.reset();
    }
    Player::ReleaseMembers();
}

// A character replaced by another takes its game object with it.
void ServerPlayer::SetCharacter(lua_State* L, std::shared_ptr<Object> character, bool fire)
{
    // A player who has left plays nothing again (a storage answer may come after the
    // leave): the character given goes as the player's own went at the leave, destroyed
    // with its game object, and nobody is told. One that a connected player owns is that
    // player's, and stays.
    if (IsDisconnected())
    {
        std::shared_ptr<Character> given = ObjectAs<Character>(character);
        std::shared_ptr<GameObject> gameObject = given ? given->GetGameObject() : nullptr;
        if (gameObject && given->GetOwnerId() == 0 && gameObject->GetOwnerId() == 0)
            gameObject->Dispose();
        return;
    }
    std::shared_ptr<Character> current = GetCharacterComponent();
    if (static_cast<Object*>(current.get()) == character.get())
        return;
    if (current)
    {
        if (std::shared_ptr<GameObject> gameObject = current->GetGameObject())
            gameObject->Dispose();
    }
    Player::SetCharacter(L, std::move(character), fire);
}

std::shared_ptr<Character> ServerPlayer::GetCharacterComponent() const
{
    return ObjectAs<Character>(GetCharacter());
}

void ServerPlayer::ApplyJoinData(const Wire::PlayerJoinedEnvelope* joined)
{
    std::shared_ptr<Lua::Environment> environment = GetEnvironment();
    if (joined == nullptr || !environment)
        return;
    const Wire::UserTable* user = joined->user();
    if (user != nullptr && user->pet() != nullptr)
    {
        pet = Pet::Create(environment, std::static_pointer_cast<Player>(shared_from_this()));
        pet->ApplyJoinData(joined);
    }
    // A user without an outfit wears an empty one.
    outfit = std::make_shared<CharacterOutfit>(environment, user != nullptr ? user->outfit() : nullptr);
}

void ServerPlayer::ApplyOutfitUpdate(const Wire::OutfitUpdateData* update)
{
    std::shared_ptr<Lua::Environment> environment = GetEnvironment();
    if (update == nullptr || !environment)
        return;
    const Wire::PetDataTable* petTable = update->pet();
    if (petTable == nullptr)
        pet.reset();
    else if (!pet || !pet->IsSamePet(petTable))
        pet = Pet::Create(environment, std::static_pointer_cast<Player>(shared_from_this()));
    // A kept pet is refreshed too: its name or looks may have changed.
    if (pet)
        pet->ApplyOutfitUpdate(update);
    // An update without an outfit leaves the player in an empty one.
    outfit = std::make_shared<CharacterOutfit>(environment, update->outfit());
    if (const std::shared_ptr<User>& user = GetUser())
        user->ApplyAppearanceUpdate(update);
}

bool ServerPlayer::FirstListContains(const Player& other) const
{
    return Contains(firstList, other);
}

bool ServerPlayer::SecondListContains(const Player& other) const
{
    return Contains(secondList, other);
}

// The server's members of the script type Player

namespace {

// A player whose members have been released is no player any more.
std::shared_ptr<Player> CheckLivePlayer(lua_State* L, int index)
{
    std::shared_ptr<Player> player = CheckPlayer(L, index);
    if (!player->GetUser())
        luaL_error(L, Lua::kExpectedGotNil, Player::typeName.name.c_str());
    return player;
}

std::shared_ptr<ServerPlayer> CheckServerPlayer(lua_State* L, int index)
{
    return std::dynamic_pointer_cast<ServerPlayer>(CheckLivePlayer(L, index));
}

int GetHasPet(lua_State* L)
{
    std::shared_ptr<ServerPlayer> player = CheckServerPlayer(L, 1);
    lua_pushboolean(L, player && player->GetPet());
    return 1;
}

int GetPlayerPet(lua_State* L)
{
    std::shared_ptr<ServerPlayer> player = CheckServerPlayer(L, 1);
    PushObjectOrNil(L, player ? player->GetPet() : nullptr);
    return 1;
}

int GetPlayerOutfit(lua_State* L)
{
    std::shared_ptr<ServerPlayer> player = CheckServerPlayer(L, 1);
    PushObjectOrNil(L, player ? player->GetOutfit() : nullptr);
    return 1;
}

// The Character component of a game object given as a character.
std::shared_ptr<Character> CharacterOf(lua_State* L, const GameObject& gameObject)
{
    for (const std::shared_ptr<Object>& component : gameObject.GetComponents())
    {
        if (!component || !Type::IsA(component->GetType(), Character::typeName))
            continue;
        std::shared_ptr<Character> character = std::dynamic_pointer_cast<Character>(component);
        if (!character)
            RaiseNotOfClass(L, Character::typeName, *component);
        return character;
    }
    luaL_error(L, kMissingComponent, Character::typeName.name.c_str());
    return nullptr;
}

// Tells the players of the scene the character's game object is in; nobody when the
// player now has no character or its object is in no scene.
void SendCharacterChanged(lua_State* L, const Player& player, const std::shared_ptr<GameObject>& gameObject,
                          const std::shared_ptr<Character>& character)
{
    ServerSide& side = CheckServerSide(L);
    std::shared_ptr<Scene> scene = gameObject ? AsScene(gameObject->GetScene()) : nullptr;
    if (!scene)
        return;
    std::vector<uint32_t> ids = scene->GetPlayerIds(0);
    if (ids.empty())
        return;
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    uint32_t networkId = character ? character->GetNetworkId() : 0;
    auto changed = Wire::CreateCharacterChanged(builder, player.GetId(), networkId);
    side.SendToPlayers(GameMessage(FinishGameMessageBytes(builder, changed)), ids);
}

// (player, value): a game object stands for its Character component, nil for no
// character; anything else must be a Character.
int SetPlayerCharacter(lua_State* L)
{
    std::shared_ptr<Player> player = CheckLivePlayer(L, 1);
    std::shared_ptr<GameObject> gameObject = ObjectAs<GameObject>(GetObjectArg(L, 2));
    std::shared_ptr<Character> character;
    if (gameObject && gameObject->IsAttached())
        character = CharacterOf(L, *gameObject);
    else if (!lua_isnil(L, 2))
        character = Character::Check(L, 2);
    player->SetCharacter(L, character, true);
    if (player->IsDisconnected())
        return 0;
    if (!gameObject && character)
        gameObject = character->GetGameObject();
    if (gameObject)
        SendCharacterChanged(L, *player, gameObject, character);
    return 0;
}

const TypeMember serverPlayerGetters[] = {
    {"activeChannel", GetPlayerActiveChannel},
    {"hasPet", GetHasPet},
    {"pet", GetPlayerPet},
    {"outfit", GetPlayerOutfit},
    {nullptr, nullptr},
};

const TypeMember serverPlayerSetters[] = {
    {"character", SetPlayerCharacter},
    {nullptr, nullptr},
};

} // namespace

void ServerPlayer::Register(lua_State* L)
{
    TypeDescriptor descriptor{};
    descriptor.name = Player::typeName.name.c_str();
    descriptor.baseCode = Object::typeName.code;
    descriptor.getters = serverPlayerGetters;
    descriptor.setters = serverPlayerSetters;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

} // namespace Quorvale::Server
