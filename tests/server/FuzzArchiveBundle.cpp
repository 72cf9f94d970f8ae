// libFuzzer target: any bytes opened as a bundle (archive, or zip when the magic is
// missing); every entry's data is read and must lie inside the bytes, and the lookups run.
#include "game/streams/MemoryStream.h"
#include "server/ArchiveBundle.h"
#include "server/InvalidDataException.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace Quorvale;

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
