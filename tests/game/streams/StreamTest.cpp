// MemoryStream, StreamReader and StreamWriter: seeking, growth, borrowed bounds and the
// little-endian forms with uint16-length texts.
#include "game/streams/MemoryStream.h"
#include "game/streams/StreamReader.h"
#include "game/streams/StreamWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace Quorvale {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(MemoryStreamTest, SeekStaysWithinTheValidBytes)
{
    uint8_t bytes[10] = {};
    MemoryStream stream(bytes, 10, false);
    struct Case
    {
        uint32_t from;
        int32_t offset;
        int32_t origin;
        uint32_t expected;
    };
    // Origin 0 counts from the start, 1 from the current position and 2 backwards from the end.
    // Results clamp to 0..10, and an unknown origin such as 7 leaves the position unchanged. For
    // example, {0, 3, 2} lands at 10 - 3 = 7 and {0, -3, 2} would be 13, so it clamps to 10. With
    // {0, INT32_MIN, 2}, 10 - INT32_MIN overflows 32 bits, yet the result still clamps to 10.
    const Case cases[] = {
        {5, -5, 0, 0}, {5, 100, 0, 10}, {0, 3, 2, 7}, {8, 4, 1, 10}, {6, 2, 7, 6},
        {3, -4, 1, 0}, {0, -3, 2, 10}, {9, std::numeric_limits<int32_t>::min(), 1, 0},
        {9, std::numeric_limits<int32_t>::max(), 1, 10}, {0, std::numeric_limits<int32_t>::min(), 2, 10},
    };
    for (const Case& c : cases)
    {
        // Each case first seeks to its start position from the beginning.
        stream.Seek(int32_t(c.from), 0);
        EXPECT_EQ(stream.Seek(c.offset, c.origin), c.expected) << c.offset << " from " << c.origin;
        EXPECT_EQ(stream.GetPosition(), c.expected);
    }
}

TEST(MemoryStreamTest, OwnedStreamsGrowByDoubling)
{
    const uint8_t bytes[129] = {};
    MemoryStream empty(0);
    EXPECT_EQ(empty.GetCapacity(), 0u);
    EXPECT_EQ(empty.Write(bytes, 0, 5), 5);
    // Starting from zero capacity, a 5-byte write reserves 8 bytes rather than exactly 5.
    EXPECT_EQ(empty.GetCapacity(), 8u);
    EXPECT_EQ(empty.GetLength(), 5u);

    MemoryStream standard(128);
    EXPECT_EQ(standard.Write(bytes, 0, 129), 129);
    // Writing 129 bytes into a capacity of 128 doubles it to 256.
    EXPECT_EQ(standard.GetCapacity(), 256u);

    // Growth is computed in 64 bits and stops at 4 GiB instead of wrapping.
    EXPECT_EQ(MemoryStream::GrownCapacity(0x80000000u, 0x80000001u), 0xFFFFFFFFu);
    // Doubling 0xC0000000 would need 33 bits, so the result caps at 0xFFFFFFFF, which still covers
    // the request.
    EXPECT_EQ(MemoryStream::GrownCapacity(0xC0000000u, 0xFFFFFFFFu), 0xFFFFFFFFu);
    // A request of 0x100000000 cannot fit in 32 bits at all, so the result is 0.
    EXPECT_EQ(MemoryStream::GrownCapacity(0xFFFFFFFFu, 0x100000000ull), 0u);
    // From 3 the doubling goes 6, 12, 24, and 24 is the first size of at least 13.
    EXPECT_EQ(MemoryStream::GrownCapacity(3, 13), 24u);
}

TEST(MemoryStreamTest, NegativeCountsWriteNothing)
{
    const uint8_t byte = 1;
    MemoryStream stream(0);
    EXPECT_EQ(stream.Write(&byte, 0, 0), 0);
    // 0x80000000 as a signed 32-bit count is negative, so nothing is written and no capacity is
    // reserved.
    EXPECT_EQ(stream.Write(&byte, 0, 0x80000000u), 0);
    EXPECT_EQ(stream.GetCapacity(), 0u);
    EXPECT_EQ(stream.GetLength(), 0u);
}

TEST(MemoryStreamTest, BorrowedStreamsNeverGrow)
{
    uint8_t bytes[4] = {};
    const uint8_t six[6] = {1, 2, 3, 4, 5, 6};
    MemoryStream stream(bytes, 4, false);
    stream.Seek(2, 0);
    // Only the two bytes between position 2 and the borrowed end at 4 are written; the rest of six
    // is dropped.
    EXPECT_EQ(stream.Write(six, 0, 6), 2);
    EXPECT_EQ(bytes[2], 1);
    EXPECT_EQ(bytes[3], 2);
    // At the borrowed end no byte fits, and the Reserve below is ignored, so the capacity stays 4.
    EXPECT_EQ(stream.Write(six, 0, 6), 0);
    stream.Reserve(100);
    EXPECT_EQ(stream.GetCapacity(), 4u);
    EXPECT_TRUE(stream.IsBorrowed());
}

TEST(MemoryStreamTest, CopiesOwnTheirBytes)
{
    uint8_t bytes[3] = {7, 8, 9};
    // true asks for a copy, so changing bytes[0] afterwards does not reach the stream.
    MemoryStream stream(bytes, 3, true);
    bytes[0] = 0;
    EXPECT_EQ(stream.ToVector(), (Bytes{7, 8, 9}));
    EXPECT_FALSE(stream.IsBorrowed());
    // Origin 2 with offset 0 puts the position at the end, 3.
    stream.Seek(0, 2);
    EXPECT_EQ(stream.Write(bytes, 1, 2), 2); // grows a copy, not the caller's bytes
    EXPECT_EQ(stream.ToVector(), (Bytes{7, 8, 9, 8, 9}));
}

TEST(MemoryStreamTest, ReadsStopAtTheLength)
{
    uint8_t bytes[5] = {1, 2, 3, 4, 5};
    MemoryStream stream(bytes, 5, false);
    uint8_t out[8] = {};
    // Reads 3 bytes into out starting at index 2; the next 8-byte read gets only the 2 bytes left,
    // and the third read gets none.
    EXPECT_EQ(stream.Read(out, 2, 3), 3);
    EXPECT_EQ(out[2], 1);
    EXPECT_EQ(stream.Read(out, 0, 8), 2);
    EXPECT_EQ(stream.Read(out, 0, 8), 0);
    EXPECT_EQ(stream.GetPosition(), 5u);
}

TEST(MemoryStreamTest, OverwritingKeepsTheLength)
{
    const uint8_t bytes[3] = {1, 2, 3};
    MemoryStream stream(0);
    stream.Write(bytes, 0, 3);
    stream.Seek(0, 0);
    // Writes bytes[2], the value 3, over position 0. The length stays 3 because the write ends
    // inside the existing data.
    stream.Write(bytes, 2, 1);
    EXPECT_EQ(stream.ToVector(), (Bytes{3, 2, 3}));
    // Reserve grows the capacity without changing the bytes or the length.
    stream.Reserve(64);
    EXPECT_EQ(stream.GetCapacity(), 64u);
    EXPECT_EQ(stream.ToVector(), (Bytes{3, 2, 3}));
    // A capacity of 16 yields no bytes, because ToVector covers only the length.
    EXPECT_TRUE(MemoryStream(16).ToVector().empty());
}

TEST(StreamWriterTest, WritesLittleEndianForms)
{
    MemoryStream stream(0);
    StreamWriter writer(&stream);
    writer.WriteByte(0xAB);
    writer.WriteUInt16(0x1234);
    writer.WriteInt32(-2);
    writer.WriteUInt64(0x0102030405060708ull);
    writer.WriteDouble(1.0);
    writer.WriteString(std::string("a\0b", 3)); // zero bytes included
    writer.WriteCString("hi");
    writer.WriteString("");
    // The forms in order: 0xAB; 0x1234 as 34 12; -2 as FE FF FF FF; the uint64 low byte first; 1.0
    // as a double ending F0 3F. Each text is a uint16 length followed by its bytes, so "a\0b"
    // keeps its zero byte, "hi" written from a C string has no terminator, and the empty text is
    // just 00 00.
    Bytes expected = {0xAB, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 8, 7, 6, 5, 4, 3, 2, 1,
                      0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 3, 0, 'a', 0, 'b', 2, 0, 'h', 'i', 0, 0};
    EXPECT_EQ(stream.ToVector(), expected);
}

TEST(StreamWriterTest, LongTextsKeepTheirLengthModulo65536)
{
    MemoryStream stream(0);
    StreamWriter writer(&stream);
    std::string text(70000, 'x');
    writer.WriteString(text);
    // 70000 mod 65536 is 4464, so only a 2-byte length of 4464 and that many bytes are written.
    EXPECT_EQ(stream.GetLength(), 2u + 4464u);
    MemoryStream exact(0);
    StreamWriter(&exact).WriteCString(std::string(65536, 'y').c_str());
    // 65536 characters wrap to a length of 0, so only the two length bytes remain.
    EXPECT_EQ(exact.ToVector(), (Bytes{0, 0}));

    stream.Seek(0, 0);
    // Reading back gives the 4464 bytes that the wrapped length covers.
    EXPECT_EQ(StreamReader(&stream).ReadString(), std::string(4464, 'x'));
}

TEST(StreamReaderTest, ReadsWhatTheWriterWrote)
{
    MemoryStream stream(0);
    StreamWriter writer(&stream);
    writer.WriteByte(200);
    writer.WriteUInt16(65535);
    writer.WriteInt32(std::numeric_limits<int32_t>::min());
    writer.WriteUInt64(~0ull);
    writer.WriteDouble(-0.1);
    writer.WriteString("text");
    stream.Seek(0, 0);
    StreamReader reader(&stream);
    EXPECT_EQ(reader.ReadByte(), 200);
    EXPECT_EQ(reader.ReadUInt16(), 65535);
    EXPECT_EQ(reader.ReadInt32(), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(reader.ReadUInt64(), ~0ull);
    EXPECT_EQ(reader.ReadDouble(), -0.1);
    EXPECT_EQ(reader.ReadString(), "text");
    // Reading past the end gives 0 rather than failing.
    EXPECT_EQ(reader.ReadByte(), 0); // at the end
}

TEST(StreamReaderTest, ShortReadsGiveZero)
{
    struct Case
    {
        Bytes bytes;
        int which; // 0 byte, 1 uint16, 2 int32, 3 uint64, 4 double
    };
    // Every input is one byte short of its form, such as seven bytes for an eight-byte uint64 or
    // double, or the empty input for a byte.
    const Case cases[] = {{{}, 0}, {{1}, 1}, {{1, 2, 3}, 2}, {{1, 2, 3, 4, 5, 6, 7}, 3}, {{1, 2, 3, 4, 5, 6, 7}, 4}};
    for (const Case& c : cases)
    {
        Bytes bytes = c.bytes;
        MemoryStream stream(bytes.data(), uint32_t(bytes.size()), false);
        StreamReader reader(&stream);
        double value = c.which == 0 ? reader.ReadByte()
                     : c.which == 1 ? reader.ReadUInt16()
                     : c.which == 2 ? reader.ReadInt32()
                     : c.which == 3 ? double(reader.ReadUInt64())
                                    : reader.ReadDouble();
        EXPECT_EQ(value, 0) << c.which;
        // Even a short read moves the position to the stream end, consuming the partial bytes.
        EXPECT_EQ(stream.GetPosition(), bytes.size()) << c.which;
    }
}

TEST(StreamReaderTest, TextsEndAtZeroBytesAndAtTheStreamEnd)
{
    struct Case
    {
        Bytes bytes;
        std::string expected;
        uint32_t position;
    };
    // Texts are read as a uint16 length and then that many bytes. The position moves past all of
    // them, but the text stops at the first zero byte, so {3, 0, 'A', 0, 'B'} gives "A" at
    // position 5. A length cut to one byte gives "" at position 1.
    const Case cases[] = {
        {{3, 0, 'A', 0, 'B'}, "A", 5},
        {{5, 0, 'a', 'b'}, "ab", 4}, // cut short: only the bytes that were there
        {{5, 0}, "", 2},
        {{0, 0, 'a'}, "", 2},
        {{4}, "", 1},
        {{}, "", 0},
    };
    for (const Case& c : cases)
    {
        Bytes bytes = c.bytes;
        MemoryStream stream(bytes.data(), uint32_t(bytes.size()), false);
        EXPECT_EQ(StreamReader(&stream).ReadString(), c.expected);
        EXPECT_EQ(stream.GetPosition(), c.position);
    }
}

} // namespace
} // namespace Quorvale
