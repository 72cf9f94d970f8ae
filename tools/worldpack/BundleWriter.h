// BundleWriter: writes archive bundles ("QVAB") record by record, for the world packer,
// tests and seeds. Entries are written as the reader expects them; the lower-level calls
// write heads with any sizes, so a test can build the malformed records it needs.
#pragma once

#include "schema/Id96.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace Quorvale::Tools {

class BundleWriter
{
public:
    using Bytes = std::vector<uint8_t>;

    // Starts with the 13-byte header: the magic and nine zero bytes.
    BundleWriter();

    // An entry record with its data; with a skipSize larger than the data, zero padding
    // fills the gap to the next record.
    BundleWriter& AddEntry(const Id96& id, uint8_t kind, std::string_view path, const Bytes& data, int32_t skipSize = 0,
                           int32_t extra = 0);
    // An entry record's head, id block and path, with whatever sizes are given and no data.
    BundleWriter& AddEntryHead(const Id96& id, uint8_t kind, std::string_view path, int32_t dataSize, int32_t skipSize,
                               int32_t extra = 0);
    // A bare 25-byte head (an end record, or a record of another code).
    BundleWriter& AddHead(uint8_t code, int32_t dataSize, int32_t skipSize);
    BundleWriter& AddBytes(const Bytes& bytes);

    // The bytes so far, and with the 0xFF head that ends the list.
    const Bytes& Written() const { return bytes; }
    Bytes Finish() const;

private:
    void AddInt32(int32_t value);

    Bytes bytes;
};

} // namespace Quorvale::Tools
