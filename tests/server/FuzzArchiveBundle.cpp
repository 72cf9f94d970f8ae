// libFuzzer target: any bytes opened as a bundle (archive, or zip when the magic is
// missing); every entry's data is read and must lie inside the bytes, and the lookups run.
// Its mutator knows the archive format: an archive the reader lists entries of is
// changed one record at a time and written again with the archive writer, so the runs
// reach the record checks instead of stopping at a broken head.
#include "game/streams/MemoryStream.h"
#include "server/bundle/ArchiveBundle.h"
#include "server/bundle/InvalidDataException.h"
#include "tools/worldpack/BundleWriter.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace Quorvale;

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

using Bytes = std::vector<uint8_t>;

// An entry record as the writer takes it; dataSize and skipSize are what the head
// declares, which a mutation may set apart from the data written.
struct Record
{
    Id96 id;
    uint8_t kind = 0;
    std::string path;
    Bytes data;
    int32_t dataSize = 0;
    int32_t skipSize = 0;
    int32_t extra = 0;
};

struct Archive
{
    std::vector<Record> records;
    Bytes tail; // what follows the last entry's record: the end head, or whatever was there
};

// The archive's entries as the reader lists them; false when the bytes are no archive.
bool ReadArchive(const uint8_t* data, size_t size, Archive& archive)
{
    Bytes bytes(data, data + size);
    MemoryStream stream(bytes.data(), uint32_t(bytes.size()), false);
    if (!ArchiveBundle::IsArchive(stream))
        return false;
    auto bundle = std::make_shared<ArchiveBundle>();
    try
    {
        bundle->Load(stream);
    }
    catch (const InvalidDataException&)
    {
        return false;
    }
    size_t end = std::min<size_t>(size, ArchiveBundle::kHeaderSize);
    for (const auto& entry : bundle->Entries())
    {
        Record record{entry->id,       entry->kind,     entry->path, bundle->ReadEntryData(entry),
                      entry->dataSize, entry->skipSize, entry->extra};
        archive.records.push_back(std::move(record));
        size_t step = size_t(entry->skipSize != 0 ? entry->skipSize : entry->dataSize);
        end = std::min(size, size_t(entry->dataOffset) + step);
    }
    archive.tail.assign(data + end, data + size);
    return true;
}

Bytes WriteArchive(const Archive& archive)
{
    Tools::BundleWriter writer;
    for (const Record& record : archive.records)
    {
        writer.AddEntryHead(record.id, record.kind, record.path, record.dataSize, record.skipSize, record.extra);
        writer.AddBytes(record.data);
        // Padding up to the declared step, as the writer leaves it, but never much of it.
        int64_t padding = int64_t(record.skipSize) - int64_t(record.data.size());
        if (padding > 0)
            writer.AddBytes(Bytes(size_t(std::min<int64_t>(padding, 64)), 0));
    }
    Bytes bytes = writer.Written();
    bytes.insert(bytes.end(), archive.tail.begin(), archive.tail.end());
    return bytes;
}

// Bytes changed by libFuzzer's own mutations, with room to grow by extra.
Bytes Mutated(Bytes bytes, size_t extra)
{
    size_t size = bytes.size();
    bytes.resize(size + extra);
    bytes.resize(LLVMFuzzerMutate(bytes.data(), size, bytes.size()));
    return bytes;
}

int32_t SizeNear(std::minstd_rand& random, int32_t size)
{
    const int32_t choices[] = {0, -1, size - 1, size + 1, size + int32_t(random() % 64), 0x7FFFFFFF, int32_t(random())};
    return choices[random() % std::size(choices)];
}

void MutateRecord(std::minstd_rand& random, Archive& archive, Record& record)
{
    static const char* const kPaths[] = {"__types.script", "Scripts/__types.script", "World/Main.world",
                                         "Scenes/Lobby.scene", "p/Door.prefab", "a\\b:c.d", ""};
    static const uint8_t kKinds[] = {0, 1, 2, 3, 5, 21, 4, 255};
    switch (random() % 7)
    {
    case 0:
        if (random() % 2)
            record.path = kPaths[random() % std::size(kPaths)];
        else
        {
            Bytes path = Mutated(Bytes(record.path.begin(), record.path.end()), 16);
            record.path.assign(path.begin(), path.end());
        }
        break;
    case 1:
        record.kind = kKinds[random() % std::size(kKinds)];
        break;
    case 2:
        record.id = archive.records[random() % archive.records.size()].id;
        if (random() % 2)
            record.id = Id96::FromWords(int32_t(random()), int32_t(random() % 4), int32_t(random() % 16));
        break;
    case 3:
        record.data = Mutated(record.data, 64);
        record.dataSize = int32_t(record.data.size());
        break;
    case 4:
        record.dataSize = SizeNear(random, int32_t(record.data.size()));
        break;
    case 5:
        record.skipSize = SizeNear(random, int32_t(record.data.size()));
        break;
    default:
        record.extra = int32_t(random());
        break;
    }
}

void MutateArchive(std::minstd_rand& random, Archive& archive)
{
    if (archive.records.empty() || random() % 8 == 0)
    {
        Record record{Id96::FromWords(0, 0, int32_t(random() % 8)), uint8_t(random() % 2 ? 3 : 2), "Scenes/New.scene",
                      Bytes{1, 2, 3}, 3, 0, 0};
        archive.records.insert(archive.records.begin() + std::ptrdiff_t(random() % (archive.records.size() + 1)),
                               std::move(record));
        return;
    }
    size_t index = random() % archive.records.size();
    switch (random() % 6)
    {
    case 0:
        std::swap(archive.records[index], archive.records[random() % archive.records.size()]);
        break;
    case 1:
        archive.records.erase(archive.records.begin() + std::ptrdiff_t(index));
        break;
    case 2:
        archive.records.push_back(archive.records[index]);
        break;
    case 3:
    {
        // The list's end: the end head, a record of another code, nothing, or other bytes.
        Tools::BundleWriter ending;
        if (random() % 2)
            ending.AddHead(uint8_t(2 + random() % 200), 3, 0).AddBytes({0, 0, 0});
        Bytes written = random() % 2 ? ending.Finish() : ending.Written();
        archive.tail.assign(written.begin() + ArchiveBundle::kHeaderSize, written.end());
        if (random() % 2)
            archive.tail = Mutated(archive.tail, 32);
        break;
    }
    default:
        MutateRecord(random, archive, archive.records[index]);
        break;
    }
}

} // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    std::minstd_rand random(seed);
    Archive archive;
    // A share of byte mutations even on archives, for the damage no record edit makes.
    if (random() % 4 == 0 || !ReadArchive(data, size, archive))
        return LLVMFuzzerMutate(data, size, maxSize);
    MutateArchive(random, archive);
    Bytes bytes = WriteArchive(archive);
    if (bytes.size() > maxSize)
        return LLVMFuzzerMutate(data, size, maxSize);
    std::memcpy(data, bytes.data(), bytes.size());
    return bytes.size();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    MemoryStream stream(bytes.data(), uint32_t(bytes.size()), false);
    std::shared_ptr<Bundle> bundle;
    try
    {
        bundle = Bundle::Open(stream);
    }
    catch (const InvalidDataException&)
    {
        return 0;
    }
    catch (const nlohmann::json::exception&)
    {
        return 0;
    }
    for (const auto& entry : bundle->Entries())
    {
        std::vector<uint8_t> read = bundle->ReadEntryData(entry);
        if (dynamic_cast<ArchiveBundle*>(bundle.get()) &&
            (read.size() != size_t(entry->dataSize) || uint64_t(entry->dataOffset) + read.size() > size))
            __builtin_trap();
        (void)bundle->FindEntryById(entry->id);
        (void)bundle->FindEntryByName(entry->kind, entry->name.c_str());
    }
    (void)bundle->GetEntryOfKind(Bundle::Scene, 1);
    (void)bundle->GetMemoryUsage();
    return 0;
}
