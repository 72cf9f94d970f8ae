// ArchiveBundle: reading the archive format, checking each record against the stream.
#include "server/bundle/ArchiveBundle.h"

#include "game/streams/Stream.h"
#include "game/streams/StreamReader.h"
#include "server/bundle/InvalidDataException.h"
#include "server/bundle/PathStem.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace Quorvale {
namespace {

int32_t Int32At(const uint8_t* bytes)
{
    return int32_t(uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24);
}

} // namespace

ArchiveBundle::ArchiveBundle() = default;
ArchiveBundle::~ArchiveBundle() = default;

bool ArchiveBundle::IsArchive(Stream& stream)
{
    uint8_t header[kHeaderSize];
    int32_t got = stream.Read(header, 0, kHeaderSize);
    // Back by what was read, so a short stream is left exactly where it started.
    stream.Seek(-got, 1);
    return got >= 4 && std::memcmp(header, kArchiveMagic, 4) == 0;
}

void ArchiveBundle::Load(Stream& source)
{
    stream = &source;
    reader = std::make_unique<StreamReader>(stream);
    uint8_t header[kHeaderSize];
    int32_t got = reader->Read(header, 0, kHeaderSize);
    if (got < 4 || std::memcmp(header, kArchiveMagic, 4) != 0)
        throw InvalidDataException();
    if (got != int32_t(kHeaderSize))
        throw InvalidDataException(kArchiveHeaderCut);
    while (auto entry = ReadEntry())
        AddEntry(entry);
}

uint32_t ArchiveBundle::Remaining() const
{
    return stream->GetLength() - stream->GetPosition();
}

std::shared_ptr<Bundle::Entry> ArchiveBundle::ReadEntry()
{
    uint8_t head[kHeadSize];
    int32_t got = reader->Read(head, 0, kHeadSize);
    if (got == 0 || (got == int32_t(kHeadSize) && head[0] == kEndCode))
        return nullptr;
    if (got != int32_t(kHeadSize))
        throw InvalidDataException(kArchiveRecordCut);
    int32_t dataSize = Int32At(head + 1);
    int32_t skipSize = Int32At(head + 5);
    if (dataSize < 0 || skipSize < 0)
        throw InvalidDataException(kArchiveNegativeSize);
    int32_t advance = skipSize != 0 ? skipSize : dataSize;
    if (head[0] != kEntryCode)
    {
        stream->Seek(advance, 1);
        return nullptr;
    }

    uint8_t block[kBlockSize];
    if (reader->Read(block, 0, kBlockSize) != int32_t(kBlockSize) || Remaining() < 2)
        throw InvalidDataException(kArchiveRecordCut);
    // The path's length is checked here rather than left to ReadString, which would
    // quietly shorten a path cut off by the end of the stream.
    uint16_t pathLength = reader->ReadUInt16();
    if (Remaining() < pathLength)
        throw InvalidDataException(kArchiveRecordCut);
    std::string path(pathLength, '\0');
    reader->Read(path.data(), 0, pathLength);
    path.resize(std::strlen(path.c_str())); // the text ends at its first zero byte

    // Every record has consumed its 25-byte head by now, so the list always moves forward;
    // what is left to check is that the data stays inside.
    uint32_t remaining = Remaining();
    if (uint32_t(dataSize) > remaining)
        throw InvalidDataException(kArchiveRecordCut);

    auto entry = std::make_shared<Entry>();
    entry->id = Id96::FromBytes(block, Id96::kByteSize);
    entry->kind = block[12];
    entry->extra = Int32At(block + 13);
    entry->path = std::move(path);
    entry->name = PathStem(entry->path);
    entry->dataOffset = stream->GetPosition();
    entry->dataSize = dataSize;
    entry->skipSize = skipSize;
    // Padding that runs past the end takes nothing from the entry's whole data: the entry
    // stays and is the last one, the step landing at the end of the stream.
    stream->Seek(int32_t(std::min(uint32_t(advance), remaining)), 1);
    return entry;
}

std::vector<uint8_t> ArchiveBundle::ReadEntryData(const std::shared_ptr<Entry>& entry)
{
    if (!entry || !stream || entry->dataSize <= 0 || entry->dataOffset > uint32_t(std::numeric_limits<int32_t>::max()))
        return {};
    if (stream->Seek(int32_t(entry->dataOffset), 0) != entry->dataOffset || Remaining() < uint32_t(entry->dataSize))
        return {};
    std::vector<uint8_t> data(size_t(entry->dataSize));
    if (stream->Read(data.data(), 0, uint32_t(data.size())) != entry->dataSize)
        return {};
    return data;
}

uint32_t ArchiveBundle::GetMemoryUsage()
{
    return Bundle::GetMemoryUsage() + 16;
}

} // namespace Quorvale
