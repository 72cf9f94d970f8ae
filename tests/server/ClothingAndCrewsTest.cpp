// Clothing items, outfits and crews as world scripts make them: construction and its
// errors, equality, the NFT block from script bytes, and the literals written and read
// back through the game's safe literal reader.
#include "tests/server/AppearanceFixture.h"

#include "script/VM.h"
#include "server/players/CharacterOutfit.h"

#include <gtest/gtest.h>

namespace Quorvale::Test {
namespace {

// A server host built from the archive world, with one Update in its constructor before any test
// runs a script. The last test shows that constructors only work once the game object exists and
// the host has updated.
struct World
{
    ServerHost host{ArchiveWorld()};
    World() { host.Update(); }
    // Runs the source and expects the run to fail with a line holding message.
    void ExpectError(const std::string& source, const std::string& message)
    {
        // The server log keeps lines from earlier runs, so a test that expects several errors
        // clears it between them. Otherwise an earlier matching line could satisfy this check.
        EXPECT_FALSE(host.Run(source)) << source;
        EXPECT_TRUE(LogContains(message)) << message;
    }
};

// Serialises the NFT data and writes the bytes as a script literal, so a script can pass it as the
// fourth argument of CharacterClothing.new.
std::string NftLiteral(const ClothingNftData& data)
{
    return LuaBytes(data.ToBuffer());
}

TEST(Clothing, ItemsFromScriptsTakeTheirDefaultsAndTellNftItems)
{
    World world;
    std::string withEntry2 = NftLiteral(NftData(true));
    std::string withoutEntry2 = NftLiteral(NftData(false));
    EXPECT_TRUE(world.host.Run(R"(
        local plain = CharacterClothing.new("hat")
        assert(plain.id == "hat" and plain.color == -1 and not plain.isNFT)
        assert(not CharacterClothing.new("hat", 2, 5, "").isNFT)
        assert(CharacterClothing.new("hat\0tail").id == "hat")
        local nft = CharacterClothing.new("hat", 2, 5, )" + withEntry2 + R"()
        assert(nft.isNFT and nft.color == 2)
        local notNft = CharacterClothing.new("hat", 2, 5, )" + withoutEntry2 + R"()
        assert(not notNft.isNFT)
        assert(not CharacterOutfit.new({notNft, "shoes"}).containsNFTItem)
        assert(CharacterOutfit.new({notNft, nft}).containsNFTItem)
    )"));
}

// Script bytes are checked as a whole ClothingNftData buffer before anything reads them.
TEST(Clothing, NftBytesThatAreNoBufferAreRefused)
{
    World world;
    Bytes valid = NftData(true).ToBuffer();
    // Keeps only the first half of a valid buffer.
    Bytes truncated(valid.begin(), valid.begin() + std::ptrdiff_t(valid.size() / 2));
    Bytes badOffset = valid;
    // Keeps the full length but changes the first byte, where reading the buffer begins.
    badOffset[0] = 0xF0;
    // Three inputs are refused the same way: three bytes too short for any buffer, the half buffer
    // and the changed head.
    for (const Bytes& bytes : {Bytes{1, 2, 3}, truncated, badOffset})
    {
        ServerLog().clear();
        world.ExpectError("CharacterClothing.new('hat', 1, 0, " + LuaBytes(bytes) + ")", Server::kInvalidNftData);
    }
    ServerLog().clear();
    // A table where the id string belongs fails the argument check itself, before any NFT bytes
    // are looked at.
    world.ExpectError("CharacterClothing.new({})", "string expected");
}

TEST(Clothing, EqualityFollowsTheFieldsThatIdentifyAnItem)
{
    World world;
    std::string base = NftLiteral(NftData(true));
    // Each case holds two script expressions and whether == between them should be true.
    struct Case
    {
        const char* what;
        std::string left;
        std::string right;
        bool equal;
    };
    // Differences in entry3, entry4 and entry7 are ignored, but a missing entry2 is not. Value and
    // colour always count. Outfits compare their items in order and their flag, but not their
    // text. An outfit never equals an item.
    const Case cases[] = {
        {"entry3 differs", "CharacterClothing.new('a', 1, 2, " + base + ")",
         "CharacterClothing.new('a', 1, 2, " + NftLiteral(NftData(true, "other")) + ")", true},
        {"entry4 differs", "CharacterClothing.new('a', 1, 2, " + base + ")",
         "CharacterClothing.new('a', 1, 2, " + NftLiteral(NftData(true, "", 1)) + ")", true},
        {"entry7 differs", "CharacterClothing.new('a', 1, 2, " + base + ")",
         "CharacterClothing.new('a', 1, 2, " + NftLiteral(NftData(true, "", 0, true)) + ")", true},
        {"entry2 missing", "CharacterClothing.new('a', 1, 2, " + base + ")",
         "CharacterClothing.new('a', 1, 2, " + NftLiteral(NftData(false)) + ")", false},
        {"value differs", "CharacterClothing.new('a', 1, 2)", "CharacterClothing.new('a', 1, 3)", false},
        {"colour differs", "CharacterClothing.new('a', 1, 2)", "CharacterClothing.new('a', 0, 2)", false},
        {"same items, other order", "CharacterOutfit.new({'a', 'b'})", "CharacterOutfit.new({'b', 'a'})", false},
        {"text differs", "CharacterOutfit.new({'a'}, 'x')", "CharacterOutfit.new({'a'}, 'y')", true},
        {"flag differs", "CharacterOutfit.new({'a'}, 'x', true)", "CharacterOutfit.new({'a'}, 'x', false)", false},
        {"outfit and item", "CharacterOutfit.new({'a'})", "CharacterClothing.new('a')", false},
    };
    for (const Case& c : cases)
    {
        std::string expected = c.equal ? "true" : "false";
        // Wrapping the comparison in assert makes a wrong result fail the Run, and c.what names
        // the failing case in the output.
        EXPECT_TRUE(world.host.Run("assert((" + c.left + " == " + c.right + ") == " + expected + ")")) << c.what;
    }
}

TEST(Clothing, OutfitsAreBuiltFromItemsStringsAndNumbers)
{
    World world;
    // Item objects passed in are kept as the same objects. Strings become default items, and the
    // number 42 becomes id "42". Each read of .clothing builds a new table around the same items.
    // An empty CreateInstance equals an outfit whose flag is true.
    EXPECT_TRUE(world.host.Run(R"(
        local hat = CharacterClothing.new("hat", 4, 1)
        local outfit = CharacterOutfit.new({hat, "shoes", 42})
        local items = outfit.clothing
        assert(#items == 3)
        assert(rawequal(items[1], hat))
        assert(items[2].id == "shoes" and items[2].color == -1 and not items[2].isNFT)
        assert(items[3].id == "42")
        local again = outfit.clothing
        assert(not rawequal(items, again) and rawequal(again[2], items[2]))
        local empty = CharacterOutfit.CreateInstance({})
        assert(#empty.clothing == 0 and empty == CharacterOutfit.new({}, "", true))
    )"));
    // A non-table argument and a table holding something other than items, strings or numbers fail
    // with different messages.
    world.ExpectError("CharacterOutfit.new('hat')", Server::kTableExpected);
    world.ExpectError("CharacterOutfit.new({'hat', true})", Server::kTableMustContainClothing);
    world.ExpectError("CharacterOutfit.new({'hat', Color.new(1, 1, 1)})", Server::kTableMustContainClothing);
}

TEST(Clothing, LiteralsReadBackThroughTheSafeReader)
{
    World world;
    // LiteralOf returns the text the safe reader accepts. Outfit items each end with a comma
    // inside the braces, the last one included.
    EXPECT_EQ(LiteralOf(world.host, "CharacterClothing.new('hat', -1, 0)"), R"(CharacterClothing.new("hat",-1,0))");
    EXPECT_EQ(LiteralOf(world.host, "CharacterOutfit.new({'a', CharacterClothing.new('b', 3, 7)}, 'look', false)"),
              R"(CharacterOutfit.new({CharacterClothing.new("a",-1,0),CharacterClothing.new("b",3,7),},"look",false))");

    // Quotes, backslashes and newlines in texts, and every byte of an NFT block.
    std::string nft = NftLiteral(NftData(true, "frame"));
    ASSERT_TRUE(world.host.Run(R"(
        item = CharacterClothing.new("say \"hi\" \\ now\n", 7, -3, )" + nft + R"()
        outfit = CharacterOutfit.new({item, "plain"}, "the \"best\"\\look", false)
    )"));
    std::string itemText = LiteralOf(world.host, "item");
    // Checks that the NFT block follows a comma as a quoted string that opens with an escape, so
    // raw bytes never appear in the text.
    EXPECT_NE(itemText.find(",\"\\"), std::string::npos) << itemText;
    // The literal is parsed back by the reader and stored under the given global. False means the
    // reader refused it.
    ASSERT_TRUE(ReadLiteralInto(world.host, itemText, "itemBack"));
    ASSERT_TRUE(ReadLiteralInto(world.host, LiteralOf(world.host, "outfit"), "outfitBack"));
    // The read-back objects are new, yet equal to the originals. Escaped quotes, backslashes and
    // newlines in the id survive the round trip.
    EXPECT_TRUE(world.host.Run(R"(
        assert(not rawequal(itemBack, item) and itemBack == item)
        assert(itemBack.id == item.id and itemBack.color == 7 and itemBack.isNFT)
        assert(outfitBack == outfit and #outfitBack.clothing == 2)
        assert(outfitBack.clothing[1] == item and outfitBack.clothing[1].id == "say \"hi\" \\ now\n")
        assert(outfitBack.containsNFTItem)
    )"));
    // The same text with a call the reader does not know is refused, not run.
    EXPECT_FALSE(ReadLiteralInto(world.host, "CharacterClothing.new(print('x'))", "refused"));
}

TEST(Crews, CrewsFlagsAndRulesCarryTheirData)
{
    World world;
    // The flag copies its colours: changing a read-out emblemColor leaves the flag red. Changing
    // only the sixth colour from red to blue turns hasGradientBackground on. Two crews are equal
    // when their ids match exactly, with "c1" differing from "C1", whatever else differs. A flag
    // or rules argument of the wrong type leaves that field nil.
    EXPECT_TRUE(world.host.Run(R"(
        local red, blue = Color.new(1, 0, 0, 1), Color.new(0, 0, 1, 1)
        local flag = CrewFlag.new("star", red, 3, blue, red, red, 2)
        assert(flag.emblem == "star" and flag.patternIndex == 3 and flag.gradientDirection == 2)
        assert(flag.baseColor == flag.backgroundColor and not flag.hasGradientBackground)
        assert(CrewFlag.new("star", red, 3, blue, red, blue, 2).hasGradientBackground)
        local copy = flag.emblemColor
        copy.g = 1
        assert(flag.emblemColor == red)
        local rules = CrewRules.new("be kind")
        local crew = Crew.new("c1", "Crew One", flag, 3, 10, true, false, "C1", "fun", 12, rules)
        assert(crew.id == "c1" and crew.name == "Crew One" and crew.membersCount == 3 and crew.maxMembers == 10)
        assert(crew.isPublic and not crew.isInviteOnly and crew.tag == "C1" and crew.applyReason == "fun")
        assert(crew.trophies == 12 and rawequal(crew.flag, flag) and rawequal(crew.rules, rules))
        assert(Crew.new("c1", "Other", nil, 0, 0, false, false, "", "", 0, nil) == crew)
        assert(Crew.new("C1", "Crew One", flag, 3, 10, true, false, "C1", "fun", 12, rules) ~= crew)
        local bare = Crew.new("c2", "Two", 5, 0, 0, false, true, "", "", 0, "rules")
        assert(bare.flag == nil and bare.rules == nil)
    )"));
    // nil is not accepted where a boolean is expected, and a number where a Color belongs produces
    // an error naming Color.
    world.ExpectError("Crew.new('c', 'n', nil, 1, 2, nil, false, '', '', 0, nil)", "boolean expected");
    world.ExpectError("CrewFlag.new('star', 1, 3, Color.new(1,1,1), Color.new(1,1,1), Color.new(1,1,1), 2)",
                      "Color");
}

TEST(Crews, LiteralsReadBackThroughTheSafeReader)
{
    World world;
    EXPECT_EQ(LiteralOf(world.host, "Crew.new('c', 'n', nil, 1, 2, true, false, 't', 'r', 3, nil)"),
              R"(Crew.new("c", "n",nil,1,2,true,false,"t","r",3,nil))");
    EXPECT_EQ(LiteralOf(world.host, "CrewRules.new('a\"b')"), R"(CrewRules.new("a\"b"))");
    // Quotes and newlines in the flag, crew and rules texts are escaped in the literal and must
    // come back unchanged.
    ASSERT_TRUE(world.host.Run(R"(
        flag = CrewFlag.new("st\"ar", Color.new(0.1, 0.2, 0.3, 1), 3, Color.new(1, 0, 0, 1),
                            Color.new(0, 1, 0, 1), Color.new(0, 0, 1, 0.5), 2)
        crew = Crew.new("c1", "Crew \"One\"", flag, 3, 10, true, false, "C1", "line\nbreak", 12,
                        CrewRules.new("say \"hi\"\nthen go"))
    )"));
    // The read-back crew is a new object whose rules are a new object too, yet it equals the
    // original.
    ASSERT_TRUE(ReadLiteralInto(world.host, LiteralOf(world.host, "crew"), "crewBack"));
    EXPECT_TRUE(world.host.Run(R"(
        assert(crewBack == crew and not rawequal(crewBack, crew))
        assert(crewBack.name == crew.name and crewBack.applyReason == "line\nbreak")
        assert(crewBack.rules.text == "say \"hi\"\nthen go" and not rawequal(crewBack.rules, crew.rules))
        local f = crewBack.flag
        assert(f.emblem == "st\"ar" and f.emblemColor == flag.emblemColor and f.patternIndex == 3)
        assert(f.backgroundGradientColor == flag.backgroundGradientColor and f.hasGradientBackground)
    )"));
}

// The world's type declarations run before the game's own object exists, the home of
// everything these constructors make: they raise, and the server is made all the same.
TEST(Crews, ConstructorsRaiseWhileTheTypesAreDeclared)
{
    // Each pair is a label and the argument list of a pcall, with the constructor first.
    const std::pair<const char*, const char*> calls[] = {
        {"clothing", "CharacterClothing.new, 'hat'"},
        {"outfit", "CharacterOutfit.new, {'hat'}"},
        {"rules", "CrewRules.new, 'be kind'"},
        {"crew", "Crew.new, 'c1', 'One', nil, 3, 10, true, false, 'C1', 'fun', 12, nil"},
        {"flag", "CrewFlag.new, 'star', Color.new(1, 0, 0, 1), 3, Color.new(1, 0, 0, 1), Color.new(1, 0, 0, 1), "
                 "Color.new(1, 0, 0, 1), 2"},
    };
    std::string types;
    for (const auto& [name, call] : calls)
        types += "print('" + std::string(name) + "', select(2, pcall(" + call + ")))\n";
    ServerLog().clear();
    // These lines run while the world's types are declared, before the game object exists. Each
    // constructor should raise the missing-environment error.
    ServerHost host(ArchiveWorld(types));
    for (const auto& [name, call] : calls)
        EXPECT_TRUE(LogContains(std::string(name) + " " + Lua::kMissingEnvironment)) << name;
    // The raised errors do not stop the server from being made. After an Update the same
    // constructors succeed.
    ASSERT_NE(host.Game(), nullptr);
    host.Update();
    EXPECT_TRUE(host.Run("assert(CharacterClothing.new('hat').id == 'hat' and CrewRules.new('x').text == 'x')"));
}

} // namespace
} // namespace Quorvale::Test
