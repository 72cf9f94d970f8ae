// The shared block's layout after a write: text, terminator, the untouched rest, counter.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "launcher/DeepLinkBlock.h"

namespace Quorvale {
namespace {

// The fill value is neither zero nor a letter LinkOfLength makes, so any byte a write touches
// stands out.
constexpr std::uint8_t Stale = 0xEE;

std::array<std::uint8_t, DeepLinkBlockSize> StaleBlock()
{
    std::array<std::uint8_t, DeepLinkBlockSize> block;
    block.fill(Stale);
    // The counter is preset to 7, so one write must leave it at 8.
    block[DeepLinkCounterOffset] = 7;
    return block;
}

// Letters a to z repeat, so a link never holds a zero byte that could pass for a terminator.
std::string LinkOfLength(std::size_t length)
{
    std::string link;
    for (std::size_t index = 0; index < length; ++index)
        link += static_cast<char>('a' + index % 26);
    return link;
}

std::string TextOf(const std::array<std::uint8_t, DeepLinkBlockSize>& block, std::size_t begin, std::size_t end)
{
    return std::string(block.begin() + begin, block.begin() + end);
}

TEST(LauncherDeepLinkBlock, WriteStoresTextTerminatorAndBumpsCounter)
{
    struct Case
    {
        std::size_t linkLength;
        std::size_t textBytes; // link bytes in the block
        bool terminatedInText; // a zero byte right behind them, inside the text area
    };
    // The text area holds up to 254 link bytes. At 253 a zero still fits right behind the link. At
    // 254 the area is full, and the only zero is the one at DeepLinkTerminatorOffset. A 300-byte
    // link is cut to 254.
    const Case cases[] = {
        {0, 0, true},
        {10, 10, true},
        {253, 253, true},
        {254, 254, false},
        {300, 254, false},
    };
    for (const Case& item : cases)
    {
        SCOPED_TRACE(item.linkLength);
        const std::string link = LinkOfLength(item.linkLength);
        auto block = StaleBlock();

        WriteDeepLink(DeepLinkBlock(block), link);

        EXPECT_EQ(TextOf(block, 0, item.textBytes), link.substr(0, item.textBytes));
        std::size_t written = item.textBytes;
        if (item.terminatedInText)
        {
            EXPECT_EQ(block[written], 0);
            ++written;
        }
        // The write does not clear the rest of the text area, so everything between the text and
        // the terminator offset keeps the stale fill.
        for (std::size_t offset = written; offset < DeepLinkTerminatorOffset; ++offset)
            ASSERT_EQ(block[offset], Stale) << "offset " << offset;
        EXPECT_EQ(block[DeepLinkTerminatorOffset], 0);
        EXPECT_EQ(block[DeepLinkCounterOffset], 8);
    }
}

// The counter is one byte and wraps: 255 plus one gives 0, then 1.
TEST(LauncherDeepLinkBlock, CounterWrapsFrom255To0)
{
    auto block = StaleBlock();
    block[DeepLinkCounterOffset] = 255;

    WriteDeepLink(DeepLinkBlock(block), "link");
    EXPECT_EQ(block[DeepLinkCounterOffset], 0);
    WriteDeepLink(DeepLinkBlock(block), "link");
    EXPECT_EQ(block[DeepLinkCounterOffset], 1);
}

// The second write covers only bytes 0 to 5. Bytes 6 to 18 keep the first link's tail, byte 19
// keeps its terminator, and byte 20 was never written. Two writes take the counter from 7 to 9.
TEST(LauncherDeepLinkBlock, ShortLinkAfterLongOneLeavesOldTail)
{
    auto block = StaleBlock();

    WriteDeepLink(DeepLinkBlock(block), "qv://world/abcdefgh");
    WriteDeepLink(DeepLinkBlock(block), "qv://");

    EXPECT_EQ(TextOf(block, 0, 5), "qv://");
    EXPECT_EQ(block[5], 0);
    EXPECT_EQ(TextOf(block, 6, 19), "orld/abcdefgh");
    EXPECT_EQ(block[19], 0);
    EXPECT_EQ(block[20], Stale);
    EXPECT_EQ(block[DeepLinkCounterOffset], 9);
}

// High and control bytes are copied as they are, with no change of encoding, followed by a zero.
TEST(LauncherDeepLinkBlock, BytesAreStoredWithoutConversion)
{
    auto block = StaleBlock();
    const std::string link = "qv://\xC3\xA9t\xE9\x01\x7F\xFF";

    WriteDeepLink(DeepLinkBlock(block), link);

    EXPECT_EQ(TextOf(block, 0, link.size()), link);
    EXPECT_EQ(block[link.size()], 0);
}

} // namespace
} // namespace Quorvale
