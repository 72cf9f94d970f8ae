// CharacterClothing and CharacterOutfit: what an avatar wears. A clothing item is an id,
// a colour index, a second integer and optionally an NFT block; an outfit is a fixed
// list of items with a text and a flag. Both are immutable once built, compare by hash
// and write themselves as Lua source (__toliteral), which is how scripts store and send
// them. The server builds a player's outfit from the clothing list the host sends.
#pragma once

#include "game/core/Object.h"
#include "schema/ClothingNftData.h"
#include "schema/Wire.h"
#include "script/Fnv1aHasher.h"

#include <lua.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Quorvale::Server {

class CharacterClothing final : public Object
{
public:
    static const TypeName typeName; // "CharacterClothing"
    static void Register(lua_State* L);
    static std::shared_ptr<CharacterClothing> Check(lua_State* L, int index);
    // The live item at index, or empty without an error.
    static std::shared_ptr<CharacterClothing> TryGet(lua_State* L, int index);

    // nftData empty: the item carries no NFT data.
    CharacterClothing(std::shared_ptr<Lua::Environment> environment, std::string id, int32_t color, int32_t value,
                      std::unique_ptr<ClothingNftData> nftData);
    // From the host's table: id, colour (a signed byte), value and the NFT block.
    CharacterClothing(std::shared_ptr<Lua::Environment> environment, const Wire::ClothingEntryTable& entry);

    uint32_t GetMemoryUsage() override;

    // Feeds id, colour, value and the NFT entries that identify an item.
    void Hash(Fnv1aHasher& hasher) const;
    // CharacterClothing.new("id",color,value[,"nft bytes"]), the bytes as \ddd escapes.
    std::string ToLiteral() const;
    // Carries NFT data that holds its entry2.
    bool IsNft() const { return nftData && nftData->entry2; }

    const std::string& GetId() const { return id; }
    int32_t GetColor() const { return color; }
    int32_t GetValue() const { return value; }
    const ClothingNftData* GetNftData() const { return nftData.get(); }

private:
    std::string id;
    int32_t color;
    int32_t value;
    std::unique_ptr<ClothingNftData> nftData;
};

class CharacterOutfit final : public Object
{
public:
    static const TypeName typeName; // "CharacterOutfit"
    static void Register(lua_State* L);
    static std::shared_ptr<CharacterOutfit> Check(lua_State* L, int index);
    static std::shared_ptr<CharacterOutfit> TryGet(lua_State* L, int index);

    CharacterOutfit(std::shared_ptr<Lua::Environment> environment,
                    std::vector<std::shared_ptr<CharacterClothing>> clothing, std::string text, bool flag);
    // One new item per entry of the list, in order; text "" and flag true. An absent
    // list gives an empty outfit.
    CharacterOutfit(std::shared_ptr<Lua::Environment> environment, const Wire::ClothingListTable* list);

    uint32_t GetMemoryUsage() override;

    // The flag, then every item in order; computed once, since an outfit never changes.
    uint64_t GetHash();
    std::string ToLiteral() const;
    bool ContainsNftItem() const;

    const std::vector<std::shared_ptr<CharacterClothing>>& GetClothing() const { return clothing; }
    const std::string& GetText() const { return text; }
    bool GetFlag() const { return flag; }

private:
    std::vector<std::shared_ptr<CharacterClothing>> clothing;
    std::string text;
    bool flag;
    uint64_t hash = 0;
};

// The system's argument errors of the constructors.
inline constexpr const char* kTableExpected = "table expected";
inline constexpr const char* kTableMustContainClothing = "table must contain either strings or CharacterClothing objects";
// Raised for an nft argument that is no complete ClothingNftData buffer.
inline constexpr const char* kInvalidNftData = "invalid NFT data";

} // namespace Quorvale::Server
