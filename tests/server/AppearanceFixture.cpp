// Appearance envelopes, NFT buffers and the literal and global helpers of the avatar
// tests.
#include "tests/server/AppearanceFixture.h"

#include "game/core/Game.h"
#include "schema/WireBuilder.h"
#include "script/Environment.h"
#include "script/Literal.h"
#include "script/Type.h"

#include <gtest/gtest.h>

namespace Quorvale::Test {
namespace {

// Tags the member with its envelope enum value from the traits, wraps it in the union table and
// finishes the whole builder into the returned bytes, so it must be the last thing built in the
// builder.
template <class Member> Bytes Envelope(flatbuffers::FlatBufferBuilder& builder, flatbuffers::Offset<Member> member)
{
    auto type = static_cast<uint8_t>(Wire::ServerEnvelopeTypeTraits<Member>::enum_value);
    return FinishBytes(builder, CreateUnionTable(builder, type, member.Union()));
}

flatbuffers::Offset<Wire::ClothingListTable> Clothing(flatbuffers::FlatBufferBuilder& builder,
                                                      const std::optional<std::vector<std::string>>& ids)
{
    // A null offset is returned for an absent list, and the caller's add_outfit then leaves the
    // field out.
    if (!ids)
        return 0;
    std::vector<flatbuffers::Offset<Wire::ClothingEntryTable>> entries;
    // Colors count up from 1 in list order, so {"a", "b"} gives a colored 1 and b colored 2.
    int8_t color = 1;
    for (const std::string& id : *ids)
        entries.push_back(Wire::CreateClothingEntryTable(builder, builder.CreateString(id), 0, color++));
    return Wire::CreateClothingListTable(builder, builder.CreateVector(entries));
}

flatbuffers::Offset<Wire::PetDataTable> Pet(flatbuffers::FlatBufferBuilder& builder, const std::optional<PetOptions>& pet)
{
    if (!pet)
        return 0;
    // Details and nft stay null offsets when not asked for, so their add_ calls below write
    // nothing.
    flatbuffers::Offset<Wire::PetAppearanceTable> details = 0;
    if (pet->withDetails)
        details = Wire::CreatePetAppearanceTable(builder, builder.CreateString(pet->detailsId),
                                                 builder.CreateString(pet->name));
    flatbuffers::Offset<Wire::ClothingNftData> nft = 0;
    if (pet->nft)
        nft = PackClothingNftData(builder, NftData(true));
    // Every string and nested table is made before the table builder starts, because a FlatBuffers
    // table under construction cannot have others built inside it.
    auto skeleton = builder.CreateString(pet->skeletonId);
    Wire::PetDataTableBuilder table(builder);
    table.add_skeleton_id(skeleton);
    table.add_nft_data(nft);
    table.add_appearance(details);
    return table.Finish();
}

} // namespace

Bytes JoinWithAppearance(uint32_t id, const std::optional<std::vector<std::string>>& clothing,
                         const std::optional<PetOptions>& pet)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    // Ids and names derive from the id, so id 3 gives "user3" and "name3".
    auto userId = builder.CreateString("user" + std::to_string(id));
    auto name = builder.CreateString("name" + std::to_string(id));
    auto outfit = Clothing(builder, clothing);
    auto petTable = Pet(builder, pet);
    // As in Pet, the strings, outfit and pet are all built before the user table begins.
    Wire::UserTableBuilder user(builder);
    user.add_id(userId);
    user.add_name(name);
    user.add_outfit(outfit);
    user.add_pet(petTable);
    auto userTable = user.Finish();
    return Envelope(builder, Wire::CreatePlayerJoinedEnvelope(builder, id, userTable));
}

Bytes AppearanceUpdate(uint32_t id, const std::optional<std::vector<std::string>>& clothing,
                       const std::optional<PetOptions>& pet)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    auto outfit = Clothing(builder, clothing);
    auto petTable = Pet(builder, pet);
    return Envelope(builder, Wire::CreateOutfitUpdateData(builder, id, outfit, petTable));
}

ClothingNftData NftData(bool withEntry2, const std::string& entry3Text, uint8_t entry4Flag, bool entry7Flag)
{
    ClothingNftData data;
    // Entry0 is always present with fixed values; the arguments only vary the other entries.
    data.entry0 = std::make_unique<NftEntry0>(NftEntry0{std::string("collection"), 9, std::string()});
    if (withEntry2)
        data.entry2 = std::make_unique<NftEntry2>(NftEntry2{std::string("a"), std::string("b")});
    data.entry3 = std::make_unique<NftEntry3>();
    data.entry3->text0 = entry3Text;
    data.entry4 = std::make_unique<NftEntry4>();
    data.entry4->flag = entry4Flag;
    data.entry7 = std::make_unique<NftEntry7>(NftEntry7{entry7Flag});
    return data;
}

std::string LuaBytes(const Bytes& bytes)
{
    std::string out = "\"";
    for (uint8_t byte : bytes)
    {
        // One backslash, three digits and the terminator; a byte never exceeds 255, so it fits.
        char escape[5];
        // Fixed three-digit escapes keep a following byte's digits from joining the escape: byte 7
        // becomes \007, byte 255 \255.
        std::snprintf(escape, sizeof(escape), "\\%03u", unsigned(byte));
        out += escape;
    }
    out += '"';
    return out;
}

std::string LiteralOf(ServerHost& host, const std::string& expression)
{
    // The expression is stored in a probe global so its value can be fetched back from the
    // sandbox.
    EXPECT_TRUE(host.Run("__literalProbe = " + expression));
    lua_State* T = host.ScriptThread();
    // The scripts' own globals live in their sandbox's table.
    Lua::Environment::Current(T).PushTable(T);
    lua_getfield(T, -1, "__literalProbe");
    std::string text = Lua::ToLiteral(T, -1);
    // Pops the probe value and the sandbox table pushed above.
    lua_pop(T, 2);
    return text;
}

bool ReadLiteralInto(ServerHost& host, const std::string& text, const char* name)
{
    lua_State* T = host.ScriptThread();
    // On refusal nothing is stored and the global keeps its earlier value.
    if (!host.Game()->LoadLiteral(T, "=literal", text))
        return false;
    // Stores the value read from the literal as the global of that name.
    Lua::NativeSetGlobal(T, name);
    return true;
}

void SetScriptGlobal(ServerHost& host, const char* name, const std::shared_ptr<Object>& object)
{
    lua_State* T = host.ScriptThread();
    // A null object becomes nil, so the global is cleared rather than left as it was.
    PushObjectOrNil(T, object);
    Lua::NativeSetGlobal(T, name);
}

} // namespace Quorvale::Test
