// ServerPlayer: the world server's player. Beside what every Player holds it keeps the
// two user-id lists the host sent with its join, which decide the listed flags of the
// PlayerJoined messages that pair it with other players; its link to the scene it is
// in or moving to is the ScenePlayer's.
#pragma once

#include "schema/Wire.h"
#include "server/scenes/ScenePlayer.h"

#include <lua.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

namespace Quorvale::Server {

using UserIdList = flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>;

class Character;
class CharacterOutfit;
class Pet;

class ServerPlayer : public ScenePlayer
{
public:
    // Either list may be absent (an empty set).
    ServerPlayer(std::shared_ptr<Lua::Environment> environment, uint32_t id, const Wire::UserTable* user,
                 const PlayerRoleTables* roles, uint8_t dataFlag, const UserIdList* firstList,
                 const UserIdList* secondList);

    // Merges the server's members into the script type Player: activeChannel, hasPet,
    // pet, outfit and the character setter.
    static void Register(lua_State* L);

    uint32_t GetMemoryUsage() override;
    void OnUnreferenced() override;
    void SetCharacter(lua_State* L, std::shared_ptr<Object> character, bool fire) override;
    void SetDisconnected() override;
    void ReleaseMembers() override;

    // Right after construction: the pet (when the user has one) and the outfit.
    void ApplyJoinData(const Wire::PlayerJoinedEnvelope* joined);
    // The same pet is kept and refreshed, a different one replaces it, none drops it;
    // the outfit and the user's appearance are replaced.
    void ApplyOutfitUpdate(const Wire::OutfitUpdateData* update);
    // The character when it is a Character component, else empty.
    std::shared_ptr<Character> GetCharacterComponent() const;
    const std::shared_ptr<Pet>& GetPet() const { return pet; }
    const std::shared_ptr<CharacterOutfit>& GetOutfit() const { return outfit; }

    // Whether the other player's user id is on this player's lists; exact text equality.
    bool FirstListContains(const Player& other) const;
    bool SecondListContains(const Player& other) const;

    // Set while the client has not reported the scene it was told to load.
    bool sceneLoadPending = false;

private:
    std::unordered_set<std::string> firstList;
    std::unordered_set<std::string> secondList;
    std::shared_ptr<Pet> pet;
    std::shared_ptr<CharacterOutfit> outfit;
};

// Raised when a game object given as a character has no Character component.
inline constexpr const char* kMissingComponent = "missing component '%s'";

} // namespace Quorvale::Server
