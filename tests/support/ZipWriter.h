// ZipWriter: zip archives made in memory by minizip's own zip writer, for zip bundles in
// tests, seeds and sample worlds. Add files (deflated or stored), or raw deflate data
// under a declared size and checksum of the caller's choosing to build archives that lie.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Quorvale::Test {

class ZipWriter
{
public:
    using Bytes = std::vector<uint8_t>;

    ZipWriter();
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // level 0 stores the file; 1-9 deflate it.
    ZipWriter& Add(const std::string& name, const Bytes& data, int level = 6);
    ZipWriter& Add(const std::string& name, std::string_view text, int level = 6);
    // Raw bytes recorded as they are, with the sizes and checksum given: raw deflate
    // data, or with method 0 the stored bytes.
    ZipWriter& AddRaw(const std::string& name, const Bytes& deflated, uint32_t declaredSize, uint32_t crc,
                      int method = 8);

    // The archive's bytes; no file can be added after this.
    Bytes Finish();

    // The zip bundle of these files in this order, with manifest as its ".id" file first.
    static Bytes Bundle(std::string_view manifest, const std::vector<std::pair<std::string, Bytes>>& files);

private:
    struct Buffer
    {
        Bytes bytes;
        size_t position = 0;
    };

    Buffer buffer;
    void* zip = nullptr; // the open zipFile until Finish
};

// Raw deflate (no zlib header) of size zero bytes, made in pieces so a large size costs
// only time, not memory.
ZipWriter::Bytes DeflateZeros(uint64_t size);
uint32_t Crc32(const ZipWriter::Bytes& data);

} // namespace Quorvale::Test
