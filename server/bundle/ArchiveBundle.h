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

    // Throws InvalidDataException when the magic is missing. A record whose sizes do not
    // fit in the stream (negative, or data running past its end), or that is cut short,
    // ends the list: the entries before it stay, and every entry's data lies inside the
    // stream. An entry whose data is whole but whose padding runs past the end is kept as
    // the list's last.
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
