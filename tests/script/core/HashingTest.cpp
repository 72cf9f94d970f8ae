// Type codes, call signatures, identifiers and the small text helpers.
#include "quorvale/script.h"
#include "schema/Id96.h"
#include "script/CStringBuffer.h"
#include "script/Fnv1aHasher.h"
#include "script/SplitString.h"

#include <gtest/gtest.h>

using namespace Quorvale;

TEST(Hashing, TypeCodesSignExtendTextBytes)
{
    struct Case
    {
        const char* name;
        TypeCode code;
    } cases[] = {
        {"abc", 0xe71fa2190541574bull},
        {"\xC3\xA9", 0x080d7307b4cc3001ull},
        {"", 0xcbf29ce484222325ull},
        {nullptr, 0xaf63bd4c8601b7dfull},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qv_Lua_GetTypeCode(c.name), c.code) << (c.name ? c.name : "null");
    // The constexpr HashTypeName agrees at compile time with what the runtime export returns for
    // the same name.
    static_assert(HashTypeName("abc") == 0xe71fa2190541574bull);
}

TEST(Hashing, FoldAndSignatures)
{
    Fnv1aHasher hasher;
    // The hasher is folded through a copy, so the 64-bit state of hasher itself is not touched by
    // the fold.
    hasher.AddString("abc");
    EXPECT_EQ(Fnv1aHasher(hasher).Fold32(), 0xe25ef552u);

    // An empty parameter list gives the same value as the empty name above, so a signature with no
    // parameters starts from the hasher's starting value.
    EXPECT_EQ(qv_Lua_GenerateCallSignature(nullptr, 0), 0xcbf29ce484222325ull);
    TypeCode abc = qv_Lua_GetTypeCode("abc");
    // A one-code signature differs from the code it hashes, so signatures and type codes are
    // distinct values.
    EXPECT_EQ(qv_Lua_GenerateCallSignature(&abc, 1), 0x5ebd3f84d60614b0ull);
}

TEST(Hashing, IntegerStepsAreLittleEndianBytes)
{
    Fnv1aHasher words;
    // 0x01020304 is mixed in as the bytes 04, 03, 02, 01 in that order, least significant first.
    words.AddInt32(0x01020304);
    Fnv1aHasher bytes;
    for (uint8_t b : {4, 3, 2, 1})
        bytes.AddByte(b);
    EXPECT_EQ(words.Value(), bytes.Value());

    Fnv1aHasher id;
    // An Id96 hashes as its three words in order, and Id96Hash gives that same value cast to
    // size_t.
    id.AddId96(Id96::FromWords(1, 2, 3));
    Fnv1aHasher three;
    three.AddInt32(1);
    three.AddInt32(2);
    three.AddInt32(3);
    EXPECT_EQ(id.Value(), three.Value());
    EXPECT_EQ(Id96Hash{}(Id96::FromWords(1, 2, 3)), size_t(three.Value()));
}

TEST(Hashing, HexToBytes)
{
    // An odd count of digits is read as if it had a leading zero: "abc" becomes 0A BC. Upper and
    // lower case are both accepted.
    EXPECT_EQ(HexToBytes("abc"), (std::vector<uint8_t>{0x0A, 0xBC}));
    EXPECT_EQ(HexToBytes("0A0b"), (std::vector<uint8_t>{0x0A, 0x0B}));
    // One bad digit anywhere empties the whole result rather than stopping at it.
    EXPECT_TRUE(HexToBytes("0g").empty());
    EXPECT_TRUE(HexToBytes("").empty());
    EXPECT_TRUE(HexToBytes(nullptr).empty());
}

TEST(Hashing, Id96Forms)
{
    // FromHex needs 24 digits (12 bytes). Shorter text, a bad digit, empty text or null all give
    // the all-zero id.
    EXPECT_EQ(Id96::FromHex("000000010000000200000003"), Id96::FromWords(1, 2, 3));
    EXPECT_EQ(Id96::FromHex("0102"), Id96{});
    EXPECT_EQ(Id96::FromHex("00000001000000020000000z"), Id96{});
    EXPECT_EQ(Id96::FromHex(""), Id96{});
    EXPECT_EQ(Id96::FromHex(nullptr), Id96{});
    // Extra bytes are ignored.
    EXPECT_EQ(Id96::FromHex("000000010000000200000003ff"), Id96::FromWords(1, 2, 3));

    Id96 id = Id96::FromWords(int32_t(0x80000000u), -1, 0x12345678);
    EXPECT_EQ(id.ToHex(), "80000000ffffffff12345678");
    EXPECT_EQ(Id96::FromHex(id.ToHex().c_str()), id);
    uint8_t short_[11] = {};
    // Fewer than 12 bytes give the zero id instead of a partial one.
    EXPECT_EQ(Id96::FromBytes(short_, 11), Id96{});
}

TEST(Hashing, SplitStringDropsEmptyPieces)
{
    // Runs of separators and separators at either end yield no empty pieces, so "/a//b/" gives
    // just "a" and "b".
    EXPECT_EQ(SplitString("/a//b/", '/'), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(SplitString("abc", '/'), (std::vector<std::string>{"abc"}));
    EXPECT_TRUE(SplitString("", '/').empty());
    EXPECT_TRUE(SplitString("///", '/').empty());
}

TEST(Hashing, CStringBufferCountsItsTerminator)
{
    CStringBuffer empty("");
    // length includes the terminating zero: "" has length 1 and "json" has length 5.
    EXPECT_EQ(empty.length, 1);
    EXPECT_STREQ(empty.data, "");
    CStringBuffer text("json");
    EXPECT_EQ(text.length, 5);
    EXPECT_STREQ(text.data, "json");
}
