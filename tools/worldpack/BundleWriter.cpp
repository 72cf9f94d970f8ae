// BundleWriter: the archive format written field by field.
#include "tools/worldpack/BundleWriter.h"

namespace Quorvale::Tools {

BundleWriter::BundleWriter()
    : bytes{'Q', 'V', 'A', 'B', 0, 0, 0, 0, 0, 0, 0, 0, 0}
{
}

// Writes the value low byte first, as four bytes; casting to unsigned before shifting keeps
// negative values defined, so -1 writes FF FF FF FF and 0x01020304 writes 04 03 02 01.
void BundleWriter::AddInt32(int32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(uint8_t(uint32_t(value) >> shift));
}

BundleWriter& BundleWriter::AddHead(uint8_t code, int32_t dataSize, int32_t skipSize)
{
    bytes.push_back(code);
    AddInt32(dataSize);
    AddInt32(skipSize);
    // A head is the code byte, the two sizes and these 16 zero bytes: 1 + 4 + 4 + 16 = 25 bytes.
    bytes.insert(bytes.end(), 16, 0);
    return *this;
}

BundleWriter& BundleWriter::AddEntryHead(const Id96& id, uint8_t kind, std::string_view path, int32_t dataSize,
                                         int32_t skipSize, int32_t extra)
{
    AddHead(1, dataSize, skipSize);
    // The id's three words, each big-endian (written here so that the writer needs
    // nothing of the library's code).
    for (int32_t word : {id.w0, id.w1, id.w2})
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(uint8_t(uint32_t(word) >> shift));
    bytes.push_back(kind);
    AddInt32(extra);
    // The path's length takes two bytes, low byte first, and the path's bytes follow it directly.
    bytes.push_back(uint8_t(path.size()));
    bytes.push_back(uint8_t(path.size() >> 8));
    bytes.insert(bytes.end(), path.begin(), path.end());
    return *this;
}

BundleWriter& BundleWriter::AddEntry(const Id96& id, uint8_t kind, std::string_view path, const Bytes& data,
                                     int32_t skipSize, int32_t extra)
{
    AddEntryHead(id, kind, path, int32_t(data.size()), skipSize, extra);
    AddBytes(data);
    // With a skipSize of 10 and 4 bytes of data, 6 zero bytes follow the data. The default of 0,
    // or any skipSize not above the data size, adds nothing.
    if (skipSize > int32_t(data.size()))
        bytes.insert(bytes.end(), size_t(skipSize) - data.size(), 0);
    return *this;
}

BundleWriter& BundleWriter::AddBytes(const Bytes& more)
{
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
}

BundleWriter::Bytes BundleWriter::Finish() const
{
    // Finish works on a copy, so the writer keeps its bytes without the end head and can still be
    // added to and finished again.
    BundleWriter ended = *this;
    ended.AddHead(0xFF, 0, 0);
    return ended.bytes;
}

} // namespace Quorvale::Tools
