// Clothing items and outfits: construction from scripts and from the host's tables,
// hashing, equality, the literal text and the script types.
#include "server/players/CharacterOutfit.h"

#include "game/core/Game.h"
#include "game/core/ObjectChecks.h"
#include "game/core/ObjectRegistry.h"
#include "game/network/MemoryEstimates.h"
#include "script/Literal.h"
#include "script/VM.h"

#include <lualib.h>

namespace Quorvale::Server {

const TypeName CharacterClothing::typeName("CharacterClothing");
const TypeName CharacterOutfit::typeName("CharacterOutfit");

namespace {

// Items made without a color, including those made from plain strings or numbers in an outfit
// table, get this value.
constexpr int32_t kNoColor = -1;

// Each byte as a backslash and three decimal digits, so any bytes read back unchanged.
void AppendEscapedBytes(std::string& out, const std::vector<uint8_t>& bytes)
{
    out += '"';
    for (uint8_t byte : bytes)
    {
        out += '\\';
        // Always three digits, so an escape never runs into a following digit: byte 7 is written
        // as \007 and byte 200 as \200.
        out += char('0' + byte / 100);
        out += char('0' + byte / 10 % 10);
        out += char('0' + byte % 10);
    }
    out += '"';
}

template <class T> std::shared_ptr<T> TryGetLive(lua_State* L, int index)
{
    std::shared_ptr<T> object = ObjectAs<T>(GetObjectArg(L, index));
    // A disposed object counts as absent, so __eq with a disposed operand yields false.
    return object && object->IsAttached() ? object : nullptr;
}

// Objects scripts make live in the environment of the game's own object, which the
// world's type declarations run before.
std::shared_ptr<Lua::Environment> GameEnvironment(lua_State* L)
{
    const std::shared_ptr<Object>& self = Game::Of(L).GetSelf();
    std::shared_ptr<Lua::Environment> environment = self ? self->GetEnvironment() : nullptr;
    // luaL_error raises a Lua error and does not return.
    if (!environment)
        luaL_error(L, "%s", Lua::kMissingEnvironment);
    return environment;
}

} // namespace

// CharacterClothing

CharacterClothing::CharacterClothing(std::shared_ptr<Lua::Environment> environment, std::string itemId,
                                     int32_t itemColor, int32_t itemValue, std::unique_ptr<ClothingNftData> nft)
    : Object(std::move(environment), typeName, nullptr, 0)
    , id(std::move(itemId))
    , color(itemColor)
    , value(itemValue)
    , nftData(std::move(nft))
{
}

// Entries from the host's tables: a missing id becomes an empty string, missing nft data becomes
// null, and the color is cast to int32_t.
CharacterClothing::CharacterClothing(std::shared_ptr<Lua::Environment> environment,
                                     const Wire::ClothingEntryTable& entry)
    : CharacterClothing(std::move(environment), entry.id() != nullptr ? entry.id()->c_str() : "",
                        int32_t(entry.color()), entry.value(),
                        entry.nft_data() != nullptr ? ClothingNftData::UnPack(entry.nft_data()) : nullptr)
{
}

uint32_t CharacterClothing::GetMemoryUsage()
{
    // The estimate is a fixed 192 bytes plus the id's bytes plus the nft subrecord's estimated
    // size; for example, a 10-character id with no nft data gives 202.
    return 192 + uint32_t(id.size()) + (nftData ? EstimateNativeSubrecordSize(*nftData) : 0);
}

// Entries 3, 4 and 7 describe how an item looks, not which item it is: they take no part.
void CharacterClothing::Hash(Fnv1aHasher& hasher) const
{
    // The order of the fields is part of the hash. For entry2, text1 is added before text0, and
    // entry1 contributes only a marker byte showing that it is present.
    hasher.AddString(std::string_view(id));
    hasher.AddInt32(color);
    hasher.AddInt32(value);
    if (!nftData)
        return;
    if (nftData->entry2)
    {
        hasher.AddString(std::string_view(nftData->entry2->text1));
        hasher.AddString(std::string_view(nftData->entry2->text0));
    }
    if (nftData->entry1)
        hasher.AddByte(1);
    if (nftData->entry0)
    {
        hasher.AddString(std::string_view(nftData->entry0->text0));
        hasher.AddInt32(nftData->entry0->value);
        hasher.AddString(std::string_view(nftData->entry0->text1));
    }
    if (nftData->entry5)
        hasher.AddString(std::string_view(nftData->entry5->text));
    if (nftData->entry6)
        hasher.AddString(std::string_view(nftData->entry6->text));
}

std::string CharacterClothing::ToLiteral() const
{
    // The text calls CharacterClothing.new with the same arguments. Nft data is appended as its
    // serialized buffer, which NewClothing verifies again when the literal is run.
    std::string out = "CharacterClothing.new(";
    Lua::AppendLiteralString(out, id.data(), id.size());
    out += ',';
    out += std::to_string(color);
    out += ',';
    out += std::to_string(value);
    if (nftData)
    {
        out += ',';
        AppendEscapedBytes(out, nftData->ToBuffer());
    }
    out += ')';
    return out;
}

std::shared_ptr<CharacterClothing> CharacterClothing::Check(lua_State* L, int index)
{
    return CheckObjectOf<CharacterClothing>(L, index);
}

std::shared_ptr<CharacterClothing> CharacterClothing::TryGet(lua_State* L, int index)
{
    return TryGetLive<CharacterClothing>(L, index);
}

// CharacterOutfit

CharacterOutfit::CharacterOutfit(std::shared_ptr<Lua::Environment> environment,
                                 std::vector<std::shared_ptr<CharacterClothing>> items, std::string outfitText,
                                 bool outfitFlag)
    : Object(std::move(environment), typeName, nullptr, 0)
    , clothing(std::move(items))
    , text(std::move(outfitText))
    , flag(outfitFlag)
{
}

// Outfits built from the host's list get empty text and flag true. A null list gives no items, and
// null entries are skipped.
CharacterOutfit::CharacterOutfit(std::shared_ptr<Lua::Environment> environment, const Wire::ClothingListTable* list)
    : Object(environment, typeName, nullptr, 0)
    , flag(true)
{
    if (list == nullptr || list->clothing() == nullptr)
        return;
    for (const Wire::ClothingEntryTable* entry : *list->clothing())
    {
        if (entry != nullptr)
            clothing.push_back(std::make_shared<CharacterClothing>(environment, *entry));
    }
}

// Items scripts hold are counted on their own.
uint32_t CharacterOutfit::GetMemoryUsage()
{
    // The estimate is a fixed 152 bytes plus the text's bytes, before the items are counted.
    uint32_t size = 152 + uint32_t(text.size());
    const std::shared_ptr<ObjectRegistry>& registry = GetRegistry();
    for (const std::shared_ptr<CharacterClothing>& item : clothing)
    {
        // An item the registry references is held by a script and is counted there, so it is added
        // only when unreferenced or when there is no registry.
        if (!registry || !registry->IsReferenced(item.get()))
            size += item->GetMemoryUsage();
    }
    return size;
}

uint64_t CharacterOutfit::GetHash()
{
    // Zero means not yet computed, so an outfit whose hash happens to be 0 hashes again on every
    // call.
    if (hash != 0)
        return hash;
    Fnv1aHasher hasher;
    // The flag is hashed first, then each item in order. Reordered items therefore hash
    // differently, and the text is not hashed, so outfits that differ only in text compare equal.
    hasher.AddByte(flag ? 1 : 0);
    for (const std::shared_ptr<CharacterClothing>& item : clothing)
        item->Hash(hasher);
    hash = hasher.Value();
    return hash;
}

std::string CharacterOutfit::ToLiteral() const
{
    std::string out = "CharacterOutfit.new({";
    // Each item ends with a comma; Lua table constructors accept the trailing one.
    for (const std::shared_ptr<CharacterClothing>& item : clothing)
    {
        out += item->ToLiteral();
        out += ',';
    }
    out += "},";
    Lua::AppendLiteralString(out, text.data(), text.size());
    out += ',';
    out += flag ? "true" : "false";
    out += ')';
    return out;
}

bool CharacterOutfit::ContainsNftItem() const
{
    for (const std::shared_ptr<CharacterClothing>& item : clothing)
    {
        // The search stops at the first NFT item.
        if (item->IsNft())
            return true;
    }
    return false;
}

std::shared_ptr<CharacterOutfit> CharacterOutfit::Check(lua_State* L, int index)
{
    return CheckObjectOf<CharacterOutfit>(L, index);
}

std::shared_ptr<CharacterOutfit> CharacterOutfit::TryGet(lua_State* L, int index)
{
    return TryGetLive<CharacterOutfit>(L, index);
}

// The script type CharacterClothing

namespace {

// (id, color = -1, value = 0, nft = ""): the nft bytes come from scripts, so they are
// verified as a whole ClothingNftData buffer of exactly their length before anything
// reads them.
int NewClothing(lua_State* L)
{
    const char* id = luaL_checkstring(L, 1);
    // The Lua integer is truncated to 32 bits.
    int32_t color = int32_t(luaL_optinteger(L, 2, kNoColor));
    int32_t value = int32_t(luaL_optinteger(L, 3, 0));
    size_t length = 0;
    const char* nft = luaL_optlstring(L, 4, "", &length);
    std::unique_ptr<ClothingNftData> nftData;
    // An empty string, including the default, means the item has no nft data.
    if (length > 0)
    {
        nftData = ClothingNftData::FromBuffer(reinterpret_cast<const uint8_t*>(nft), length);
        // luaL_argerror raises a Lua error, so no item is made from bytes that fail to verify.
        if (!nftData)
            luaL_argerror(L, 4, kInvalidNftData);
    }
    // The environment is fetched only after every argument has passed its check.
    auto item = std::make_shared<CharacterClothing>(GameEnvironment(L), id, color, value, std::move(nftData));
    item->Push(L, false);
    return 1;
}

int GetClothingId(lua_State* L)
{
    const std::string& id = CharacterClothing::Check(L, 1)->GetId();
    lua_pushlstring(L, id.data(), id.size());
    return 1;
}

int GetClothingIsNft(lua_State* L)
{
    lua_pushboolean(L, CharacterClothing::Check(L, 1)->IsNft());
    return 1;
}

int GetClothingColor(lua_State* L)
{
    // Pushed as a number; kNoColor shows up as -1.
    lua_pushnumber(L, CharacterClothing::Check(L, 1)->GetColor());
    return 1;
}

int ClothingToLiteral(lua_State* L)
{
    std::string text = CharacterClothing::Check(L, 1)->ToLiteral();
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

int ClothingEquals(lua_State* L)
{
    std::shared_ptr<CharacterClothing> a = CharacterClothing::TryGet(L, 1);
    std::shared_ptr<CharacterClothing> b = CharacterClothing::TryGet(L, 2);
    // Equality compares the two hashes, so distinct objects with the same id, color, value and
    // hashed nft fields compare equal. A disposed operand, or one that is not clothing, gives
    // false.
    bool equal = false;
    if (a && b)
    {
        Fnv1aHasher first;
        Fnv1aHasher second;
        a->Hash(first);
        b->Hash(second);
        equal = first.Value() == second.Value();
    }
    lua_pushboolean(L, equal);
    return 1;
}

const TypeMember clothingStaticMethods[] = {
    {"new", NewClothing},
    {nullptr, nullptr},
};

const TypeMember clothingGetters[] = {
    {"id", GetClothingId},
    {"isNFT", GetClothingIsNft},
    {"color", GetClothingColor},
    {nullptr, nullptr},
};

const TypeMember clothingMetaMethods[] = {
    {"__toliteral", ClothingToLiteral},
    {"__eq", ClothingEquals},
    {nullptr, nullptr},
};

// The script type CharacterOutfit

// (table [, text [, flag]]): clothing objects are shared, strings and numbers become new
// items. Every value is checked before anything is made, so nothing is created on error.
int NewOutfit(lua_State* L)
{
    // luaL_argerror raises a Lua error and does not return.
    if (!lua_istable(L, 1))
        luaL_argerror(L, 1, kTableExpected);
    lua_checkstack(L, 3);
    // This first pass only validates the values; lua_next leaves the key on the stack for the next
    // step.
    lua_pushnil(L);
    while (lua_next(L, 1) != 0)
    {
        int type = lua_type(L, -1);
        // A number is accepted here and becomes an item id in the second pass.
        if (!CharacterClothing::TryGet(L, -1) && type != LUA_TSTRING && type != LUA_TNUMBER)
            luaL_argerror(L, 1, kTableMustContainClothing);
        lua_pop(L, 1);
    }
    // Read only after the table passed, so a bad table is reported before any bad text or flag;
    // the flag defaults to true.
    std::string text = luaL_optstring(L, 2, "");
    bool flag = luaL_optboolean(L, 3, true);
    std::shared_ptr<Lua::Environment> environment = GameEnvironment(L);
    std::vector<std::shared_ptr<CharacterClothing>> items;
    // Items are added in the order lua_next visits them, and Lua does not fix that order for keys
    // outside the array part.
    lua_pushnil(L);
    while (lua_next(L, 1) != 0)
    {
        if (std::shared_ptr<CharacterClothing> item = CharacterClothing::TryGet(L, -1))
        {
            items.push_back(std::move(item));
        }
        else
        {
            // A copy, so that a number in the table is not converted in place.
            lua_pushvalue(L, -1);
            const char* id = lua_tostring(L, -1);
            items.push_back(std::make_shared<CharacterClothing>(environment, id, kNoColor, 0, nullptr));
            // Pops the converted copy.
            lua_pop(L, 1);
        }
        // Pops the value and keeps the key for lua_next.
        lua_pop(L, 1);
    }
    auto outfit = std::make_shared<CharacterOutfit>(environment, std::move(items), std::move(text), flag);
    outfit->Push(L, false);
    return 1;
}

int GetOutfitClothing(lua_State* L)
{
    std::shared_ptr<CharacterOutfit> outfit = CharacterOutfit::Check(L, 1);
    const std::vector<std::shared_ptr<CharacterClothing>>& clothing = outfit->GetClothing();
    // The result is a new 1-based sequence, sized in advance.
    lua_createtable(L, int(clothing.size()), 0);
    for (size_t i = 0; i < clothing.size(); ++i)
    {
        clothing[i]->Push(L, false);
        lua_rawseti(L, -2, int(i + 1));
    }
    return 1;
}

int GetOutfitContainsNftItem(lua_State* L)
{
    lua_pushboolean(L, CharacterOutfit::Check(L, 1)->ContainsNftItem());
    return 1;
}

int OutfitToLiteral(lua_State* L)
{
    std::string text = CharacterOutfit::Check(L, 1)->ToLiteral();
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

int OutfitEquals(lua_State* L)
{
    std::shared_ptr<CharacterOutfit> a = CharacterOutfit::TryGet(L, 1);
    std::shared_ptr<CharacterOutfit> b = CharacterOutfit::TryGet(L, 2);
    // GetHash caches its result, so repeated comparisons hash each outfit only once.
    lua_pushboolean(L, a && b && a->GetHash() == b->GetHash());
    return 1;
}

// "CreateInstance" is a second name for the same constructor.
const TypeMember outfitStaticMethods[] = {
    {"new", NewOutfit},
    {"CreateInstance", NewOutfit},
    {nullptr, nullptr},
};

const TypeMember outfitGetters[] = {
    {"clothing", GetOutfitClothing},
    {"containsNFTItem", GetOutfitContainsNftItem},
    {nullptr, nullptr},
};

const TypeMember outfitMetaMethods[] = {
    {"__toliteral", OutfitToLiteral},
    {"__eq", OutfitEquals},
    {nullptr, nullptr},
};

} // namespace

void CharacterClothing::Register(lua_State* L)
{
    TypeDescriptor descriptor{};
    descriptor.name = typeName.name.c_str();
    // Both script types derive from Object rather than Component, so they are plain values that
    // are not attached to a game object.
    descriptor.baseCode = Object::typeName.code;
    descriptor.staticMethods = clothingStaticMethods;
    descriptor.getters = clothingGetters;
    descriptor.metaMethods = clothingMetaMethods;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

void CharacterOutfit::Register(lua_State* L)
{
    TypeDescriptor descriptor{};
    descriptor.name = typeName.name.c_str();
    descriptor.baseCode = Object::typeName.code;
    descriptor.staticMethods = outfitStaticMethods;
    descriptor.getters = outfitGetters;
    descriptor.metaMethods = outfitMetaMethods;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

} // namespace Quorvale::Server
