// ZipBundle: a bundle that is an ordinary zip archive of the world's assets plus a JSON
// manifest named ".id" mapping each asset's id (24 hex digits) to its path in the archive.
// The archive is read in place through the bundle's Stream; entry data is inflated on
// each read.
#pragma once

#include "server/bundle/Bundle.h"

#include <cstdint>
#include <map>
#include <unordered_map>
#include <string>
#include <vector>

namespace Quorvale {

inline constexpr const char* kZipManifestName = ".id";

class ZipBundle final : public Bundle
{
public:
    // The largest entry we inflate. A world's assets are far smaller; an entry declaring
    // more is refused before anything is allocated for it.
    static constexpr uint32_t kMaxEntrySize = 256u << 20;
    // Deflate cannot expand a byte to more than this many (258-byte matches in 2 bits), so
    // an entry declaring more per compressed byte lies about its size.
    static constexpr uint32_t kMaxInflationRatio = 1032;
    // Archive names are read into a buffer this large; a name that does not fit is skipped
    // rather than cut, since a cut name could match another file's manifest path.
    static constexpr uint32_t kNameBufferSize = 512;

    ZipBundle();
    ~ZipBundle() override;
    ZipBundle(const ZipBundle&) = delete;
    ZipBundle& operator=(const ZipBundle&) = delete;

    // Entries are the archive's files that the manifest names (exactly), in the archive's
    // own order. Bytes that are no zip archive, or have no (or an empty) manifest, give no
    // entries. Manifest errors throw nlohmann::json's exceptions: a parse error, 207 for a
    // top-level value other than an object or null, 302 for a value that is not a string.
    void Load(Stream& stream) override;
    // The bytes of the entry's archive file, as ReadFile reads them; found by the place
    // the load saw it at, so reading every entry costs no search through the directory.
    std::vector<uint8_t> ReadEntryData(const std::shared_ptr<Entry>& entry) override;
    uint32_t GetMemoryUsage() override;

    // Whether Load found a zip directory: its end record, located from the end of the
    // bytes, so an archive after leading bytes counts as much as one at the start.
    bool HasDirectory() const { return archive != nullptr; }

    // The bytes of the archive file of that name, matched ignoring the case of ASCII
    // letters. Empty when there is no such file or it cannot be read whole: it declares
    // more than kMaxEntrySize or than its compressed bytes can hold, it inflates to a
    // size other than the one declared, or its data is damaged (checksum included).
    std::vector<uint8_t> ReadFile(const char* name);

private:
    // Where a file stands in the archive's directory (minizip's file position).
    struct FilePosition
    {
        uint64_t directoryOffset;
        uint64_t fileNumber;
    };

    void AddArchiveFiles(std::map<std::string, std::shared_ptr<Entry>>& byPath);
    // Reads the archive's current file with every check of ReadFile.
    std::vector<uint8_t> ReadCurrentFile();

    std::unordered_map<const Entry*, FilePosition> positions; // entries live as long as the bundle

    Stream* stream = nullptr; // not owned: whoever opened the bundle keeps the stream for its life
    void* archive = nullptr;  // the open unzFile, closed by the destructor
};

} // namespace Quorvale
