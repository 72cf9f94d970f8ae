// Pets: their data from the host's tables, the id, the cycle-breaking rule and the
// script type Pet.
#include "server/players/Pet.h"

#include "game/core/ObjectChecks.h"
#include "game/core/ObjectRegistry.h"
#include "game/network/MemoryEstimates.h"
#include "game/network/Player.h"
#include "script/VM.h"

#include <lualib.h>

#include <string_view>

namespace Quorvale::Server {

// The name scripts see for this type, as passed to the VM in Register.
const TypeName Pet::typeName("Pet");

namespace {

std::string_view TextOf(const flatbuffers::String* text)
{
    // An absent flatbuffers string reads as an empty view, so in IsSamePet a missing id equals an
    // empty one.
    return text != nullptr ? text->string_view() : std::string_view();
}

} // namespace

std::shared_ptr<Pet> Pet::Create(std::shared_ptr<Lua::Environment> environment, std::shared_ptr<Player> owner)
{
    // The new pet has no data and an empty id until ApplyJoinData or ApplyOutfitUpdate runs.
    return std::make_shared<Pet>(std::move(environment), std::move(owner));
}

Pet::Pet(std::shared_ptr<Lua::Environment> environment, std::shared_ptr<Player> petOwner)
    : Object(std::move(environment), typeName, nullptr, 0)
    , owner(std::move(petOwner))
{
}

Pet::~Pet()
{
    // The destructor and Dispose both release, but ReleaseMembers acts only while the pet is
    // attached.
    ReleaseMembers();
}

void Pet::Dispose()
{
    ReleaseMembers();
    Object::Dispose();
}

void Pet::OnUnreferenced()
{
    const std::shared_ptr<ObjectRegistry>& registry = GetRegistry();
    // The owner is dropped only once it has disconnected and scripts no longer reference it. This
    // breaks the pet–player cycle; a connected owner is always kept.
    if (registry && owner && owner->IsDisconnected() && !registry->IsReferenced(owner.get()))
        owner.reset();
}

uint32_t Pet::GetMemoryUsage()
{
    // A fixed 136 bytes, plus the id's bytes, plus the record's estimate when data is present.
    return 136 + uint32_t(id.size()) + (data ? EstimatePetDataSize(*data) : 0);
}

void Pet::ApplyOutfitUpdate(const Wire::OutfitUpdateData* update)
{
    // UnPack copies the table into an owned PetData, so the pet does not depend on the message
    // buffer staying alive.
    SetData(update != nullptr && update->pet() != nullptr ? PetData::UnPack(update->pet()) : nullptr);
}

void Pet::ApplyJoinData(const Wire::PlayerJoinedEnvelope* joined)
{
    const Wire::UserTable* user = joined != nullptr ? joined->user() : nullptr;
    SetData(user != nullptr && user->pet() != nullptr ? PetData::UnPack(user->pet()) : nullptr);
}

// A pet without details has an empty details id: its id ends in "_".
void Pet::SetData(std::unique_ptr<PetData> value)
{
    // For example, skeleton "cat" with details id "blue" gives "cat_blue"; with no appearance it
    // gives "cat_"; with no data the id stays "".
    data = std::move(value);
    id.clear();
    if (!data)
        return;
    id = data->skeletonId;
    id += '_';
    if (data->appearance)
        id += data->appearance->id;
}

bool Pet::IsSamePet(const Wire::PetDataTable* table) const
{
    if (table == nullptr)
        return false;
    // With no data both ids compare as empty, so a table with no skeleton id and no details id
    // counts as the same pet.
    std::string_view skeletonId = data ? std::string_view(data->skeletonId) : std::string_view();
    std::string_view detailsId = data && data->appearance ? std::string_view(data->appearance->id) : std::string_view();
    const Wire::PetAppearanceTable* details = table->appearance();
    return TextOf(table->skeleton_id()) == skeletonId &&
           TextOf(details != nullptr ? details->id() : nullptr) == detailsId;
}

void Pet::ReleaseMembers()
{
    if (!IsAttached())
        return;
    data.reset();
    owner.reset();
}

std::shared_ptr<Pet> CheckPet(lua_State* L, int index)
{
    return CheckObjectOf<Pet>(L, index);
}

// The script type Pet

namespace {

int PushText(lua_State* L, std::string_view text)
{
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

int GetPetId(lua_State* L)
{
    return PushText(L, CheckPet(L, 1)->GetId());
}

int GetPetName(lua_State* L)
{
    const PetData* data = CheckPet(L, 1)->GetData();
    // The name is empty when the pet has no data or no appearance.
    return PushText(L, data && data->appearance ? std::string_view(data->appearance->name) : std::string_view());
}

int GetPetOwner(lua_State* L)
{
    // This is nil once OnUnreferenced or ReleaseMembers has dropped the owner.
    PushObjectOrNil(L, CheckPet(L, 1)->GetOwner());
    return 1;
}

int GetPetSkeletonId(lua_State* L)
{
    const PetData* data = CheckPet(L, 1)->GetData();
    return PushText(L, data ? std::string_view(data->skeletonId) : std::string_view());
}

int GetPetIsNft(lua_State* L)
{
    lua_pushboolean(L, CheckPet(L, 1)->IsNft());
    return 1;
}

// Only getters are registered; scripts cannot change a pet.
const TypeMember petGetters[] = {
    {"id", GetPetId},
    {"name", GetPetName},
    {"owner", GetPetOwner},
    {"skeletonId", GetPetSkeletonId},
    {"isNFT", GetPetIsNft},
    {nullptr, nullptr},
};

} // namespace

void Pet::Register(lua_State* L)
{
    TypeDescriptor descriptor{};
    descriptor.name = typeName.name.c_str();
    descriptor.baseCode = Object::typeName.code;
    descriptor.getters = petGetters;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

} // namespace Quorvale::Server
