// Pet: the pet a player is shown with, as world scripts see it. It belongs to one server
// player and owns the pet record the host sent. The player holds the pet and the pet its
// owner, so each keeps the other alive; once the owner has disconnected and scripts let
// go of one side, the rules in OnUnreferenced here and in the server player drop the
// link.
#pragma once

#include "game/core/Object.h"
#include "schema/AppearanceRecords.h"
#include "schema/Wire.h"

#include <lua.h>

#include <memory>
#include <string>

namespace Quorvale {
class Player;
}

namespace Quorvale::Server {

class Pet final : public Object
{
public:
    static const TypeName typeName; // "Pet"
    static void Register(lua_State* L);

    // A pet without data; the caller gives it its data at once.
    static std::shared_ptr<Pet> Create(std::shared_ptr<Lua::Environment> environment, std::shared_ptr<Player> owner);

    Pet(std::shared_ptr<Lua::Environment> environment, std::shared_ptr<Player> owner);
    ~Pet() override;

    void Dispose() override;
    void OnUnreferenced() override;
    uint32_t GetMemoryUsage() override;

    // The pet record of the update or of the joining user replaces the data (absent:
    // none), and the id is rebuilt.
    void ApplyOutfitUpdate(const Wire::OutfitUpdateData* update);
    void ApplyJoinData(const Wire::PlayerJoinedEnvelope* joined);
    // The same skeleton id and the same details id; an absent text reads as empty.
    bool IsSamePet(const Wire::PetDataTable* table) const;
    void ReleaseMembers();

    const std::string& GetId() const { return id; }
    const PetData* GetData() const { return data.get(); }
    const std::shared_ptr<Player>& GetOwner() const { return owner; }
    // The pet is an NFT when its metadata holds entry2.
    bool IsNft() const { return data && data->nftData && data->nftData->entry2; }

private:
    void SetData(std::unique_ptr<PetData> value);

    std::unique_ptr<PetData> data;
    std::shared_ptr<Player> owner;
    // skeleton id, "_", details id
    std::string id;
};

std::shared_ptr<Pet> CheckPet(lua_State* L, int index);

} // namespace Quorvale::Server
