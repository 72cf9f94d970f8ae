// Builders for the appearance side of the world-server tests: join envelopes whose user
// wears an outfit and brings a pet, appearance changes with or without their parts,
// finished ClothingNftData buffers, and the script-side helpers (Lua string literals of
// raw bytes, literals written and read back through the game's safe literal reader,
// native objects handed to scripts).
#pragma once

#include "tests/server/ServerHost.h"

#include "game/core/Object.h"
#include "schema/ClothingNftData.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quorvale::Test {

struct PetOptions
{
    std::string skeletonId;
    std::string detailsId;
    std::string name;
    bool withDetails = true;
    // metadata with entry2: the pet is an NFT
    bool nft = false;
};

// A join whose user wears clothing items with these ids (none: no outfit table) and
// brings the pet when one is given.
Bytes JoinWithAppearance(uint32_t id, const std::optional<std::vector<std::string>>& clothing,
                         const std::optional<PetOptions>& pet);
// An AppearanceChanged envelope; an absent part leaves its field out.
Bytes AppearanceUpdate(uint32_t id, const std::optional<std::vector<std::string>>& clothing,
                       const std::optional<PetOptions>& pet);

// NFT data with entry2 (texts a, b) when withEntry2; the other arguments fill entries
// that do not identify an item (entry3's text, entry4's flag, entry7's flag).
ClothingNftData NftData(bool withEntry2, const std::string& entry3Text = "", uint8_t entry4Flag = 0,
                        bool entry7Flag = false);
// A Lua string literal holding the bytes, each as a \ddd escape.
std::string LuaBytes(const Bytes& bytes);

// The literal the value of a script expression writes (Lua::ToLiteral).
std::string LiteralOf(ServerHost& host, const std::string& expression);
// Reads text through the game's safe literal reader into the global name (of _G, which
// the scripts' sandbox reads through); false when the reader refused it.
bool ReadLiteralInto(ServerHost& host, const std::string& text, const char* name);
// Hands a native object to the fixture's scripts as a global of _G.
void SetScriptGlobal(ServerHost& host, const char* name, const std::shared_ptr<Object>& object);

} // namespace Quorvale::Test
