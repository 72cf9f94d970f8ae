// libFuzzer target: any bytes loaded as a zip bundle; every entry and the manifest are
// read. Manifest errors are the only exceptions allowed out of Load.
#include "game/streams/MemoryStream.h"
#include "server/ZipBundle.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace Quorvale;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    MemoryStream stream(bytes.data(), uint32_t(bytes.size()), false);
    auto bundle = std::make_shared<ZipBundle>();
    try
    {
        bundle->Load(stream);
    }
    catch (const nlohmann::json::exception&)
    {
        return 0;
    }
    for (const auto& entry : bundle->Entries())
    {
        std::vector<uint8_t> read = bundle->ReadEntryData(entry);
        if (read.size() > ZipBundle::kMaxEntrySize)
            __builtin_trap();
    }
    (void)bundle->ReadFile(kZipManifestName);
    return 0;
}
