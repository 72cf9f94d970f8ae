// ArchiveBundle: the system's own single-file bundle format. A 13-byte header starting
// "QVAB", then records: a 25-byte head (code, dataSize, skipSize, 16 unread bytes); an
// entry record (code 1) goes on with id, kind and extra (17 bytes), a uint16-length path
// and the data. Code 0xFF ends the list; any other code ends it after its record.
// All integers little-endian except the id's three big-endian words.
#pragma once

#include "server/bundle/Bundle.h"

#include <memory>

namespace Quorvale {

class StreamReader;

inline constexpr char kArchiveMagic[4] = {'Q', 'V', 'A', 'B'};

// Why an archive is refused (InvalidDataException's reason).
inline constexpr const char* kArchiveHeaderCut = "the archive ends inside its header";
inline constexpr const char* kArchiveRecordCut = "the archive ends inside a record";
inline constexpr const char* kArchiveNegativeSize = "a record of the archive declares a negative size";

class ArchiveBundle final : public Bundle
{
public:
    static constexpr uint32_t kHeaderSize = 13;
    static constexpr uint32_t kHeadSize = 25;
    static constexpr uint32_t kBlockSize = 17;
    static constexpr uint8_t kEntryCode = 1;
    static constexpr uint8_t kEndCode = 0xFF;

    ArchiveBundle();
    ~ArchiveBundle() override;

    // Whether the stream's next bytes are the magic; the position is left where it was.
    static bool IsArchive(Stream& stream);

    // Throws InvalidDataException when the magic is missing, and with its reason when the
    // bytes are damaged: the header or a record (its head, id block, path or data) cut off
    // by the end of the stream, or a record declaring a negative size. Cut bytes are never
    // taken for a shorter world. The list may end without its end record where a record
    // ends, and the last entry's padding may run past the end (tools leave both off):
    // every entry's data lies whole inside the stream.
    void Load(Stream& stream) override;
    // Empty when the entry's bytes cannot be read whole (only when the stream has changed
    // since Load, which checked them).
    std::vector<uint8_t> ReadEntryData(const std::shared_ptr<Entry>& entry) override;
    uint32_t GetMemoryUsage() override;

private:
    // The next entry, or null at the end of the list.
    std::shared_ptr<Entry> ReadEntry();
    uint32_t Remaining() const;

    Stream* stream = nullptr; // not owned: whoever opened the bundle keeps the stream for its life
    std::unique_ptr<StreamReader> reader;
};

} // namespace Quorvale
