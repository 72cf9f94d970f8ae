// Opening a 5 MB bundle and reading every entry, archive and zip, and creating a world
// server from the same bundles through the export, beside the same bytes copied out by a
// bare loop over the buffer (the floor: what reading the entries costs with no format at
// all). The zip bundle's members are stored and, separately, deflated.
#include "game/streams/MemoryStream.h"
#include "quorvale/quorvale.h"
#include "server/bundle/Bundle.h"
#include "tests/support/ZipWriter.h"
#include "tools/worldpack/BundleWriter.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace Quorvale::Test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kEntries = 80;
constexpr size_t kEntrySize = 64 * 1024; // 80 entries of 64 KiB: 5 MiB of data

// Entry contents that compress like compiled chunks do, not like zeros.
Bytes EntryData(int index)
{
    Bytes data(kEntrySize);
    uint32_t state = 2463534242u + uint32_t(index);
    for (size_t i = 0; i < data.size(); ++i)
    {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        data[i] = uint8_t("local function Update() end "[i % 28] ^ (state % 4 == 0 ? state >> 24 : 0));
    }
    return data;
}

std::string PathOf(int index)
{
    return "Scripts/Behaviour" + std::to_string(index) + ".script";
}

Bytes ArchiveBytes()
{
    Tools::BundleWriter writer;
    for (int i = 0; i < kEntries; ++i)
        writer.AddEntry(Id96::FromWords(0, 0, i + 1), Bundle::Script, PathOf(i), EntryData(i));
    return writer.Finish();
}

Bytes ZipBytes(int level)
{
    ZipWriter writer;
    std::string manifest = "{";
    for (int i = 0; i < kEntries; ++i)
        manifest += (i ? ",\"" : "\"") + Id96::FromWords(0, 0, i + 1).ToHex() + "\":\"" + PathOf(i) + "\"";
    writer.Add(".id", manifest + "}");
    for (int i = 0; i < kEntries; ++i)
        writer.Add(PathOf(i), EntryData(i), level);
    return writer.Finish();
}

void OpenAndReadAll(benchmark::State& state, const Bytes& bytes)
{
    for (auto _ : state)
    {
        MemoryStream stream(const_cast<uint8_t*>(bytes.data()), uint32_t(bytes.size()), false);
        auto bundle = Bundle::Open(stream);
        size_t total = 0;
        for (const auto& entry : bundle->Entries())
            total += bundle->ReadEntryData(entry).size();
        if (total != kEntries * kEntrySize)
            state.SkipWithError("a bundle entry did not read whole");
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kEntries * kEntrySize));
}

void BM_ArchiveBundle(benchmark::State& state)
{
    static const Bytes bytes = ArchiveBytes();
    OpenAndReadAll(state, bytes);
}

void BM_ZipBundleStored(benchmark::State& state)
{
    static const Bytes bytes = ZipBytes(0);
    OpenAndReadAll(state, bytes);
}

void BM_ZipBundleDeflated(benchmark::State& state)
{
    static const Bytes bytes = ZipBytes(6);
    OpenAndReadAll(state, bytes);
}

// qv_Game_CreateServer as a host calls it, then qv_Game_Destroy: the copy of the bytes,
// opening the bundle, the VM and the scripting set-up. No entry is read until the world
// loads, so this is what a host waits for before its first update.
void CreateServer(benchmark::State& state, const Bytes& bytes)
{
    QvGameServerBundle bundle{int32_t(bytes.size()), bytes.data()};
    QvGameServerCallbacks callbacks{nullptr, [](const char*) {}, nullptr};
    for (auto _ : state)
    {
        QvGame* server = qv_Game_CreateServer(&bundle, &callbacks);
        if (server == nullptr)
            state.SkipWithError("the world server could not be created");
        qv_Game_Destroy(server);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void BM_CreateServerArchive(benchmark::State& state)
{
    static const Bytes bytes = ArchiveBytes();
    CreateServer(state, bytes);
}

void BM_CreateServerZip(benchmark::State& state)
{
    static const Bytes bytes = ZipBytes(6);
    CreateServer(state, bytes);
}

// The same entry bytes copied out of one buffer into a vector each, with nothing to parse.
void BM_BareLoop(benchmark::State& state)
{
    static const Bytes bytes = ArchiveBytes();
    for (auto _ : state)
    {
        size_t total = 0;
        const uint8_t* at = bytes.data() + 13;
        for (int i = 0; i < kEntries; ++i)
        {
            Bytes copy(at, at + kEntrySize);
            total += copy.size();
            benchmark::DoNotOptimize(copy.data());
            at += kEntrySize;
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kEntries * kEntrySize));
}

BENCHMARK(BM_ArchiveBundle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZipBundleStored)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZipBundleDeflated)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CreateServerArchive)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CreateServerZip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareLoop)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace Quorvale::Test
