// libFuzzer target: any bytes loaded as a zip bundle; every entry and the manifest are
// read. Manifest errors are the only exceptions allowed out of Load.
// Its mutator knows zips: an archive minizip opens is read member by member (name,
// method, declared size, checksum, raw bytes), one of them changed, and written again
// with minizip's writer, so the runs reach entry reading, inflation and the size checks
// instead of stopping at a damaged directory.
#include "game/streams/MemoryStream.h"
#include "server/bundle/ZipBundle.h"
#include "tests/support/ZipWriter.h"

#include <nlohmann/json.hpp>
#include <unzip.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <random>
#include <string>
#include <vector>

using namespace Quorvale;

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

using Bytes = std::vector<uint8_t>;

// Members larger than this are left as they are: the mutator inflates what it changes.
constexpr uLong kLargestMember = 1u << 20;

struct Member
{
    std::string name;
    int method = 0; // 0 stored, 8 deflated
    uint32_t declaredSize = 0;
    uint32_t crc = 0;
    Bytes raw; // as stored in the archive
};

// minizip reading the input bytes in place.
struct Input
{
    const uint8_t* data;
    size_t size;
    size_t position = 0;
};

voidpf ZCALLBACK OpenInput(voidpf opaque, const char*, int)
{
    return opaque;
}

uLong ZCALLBACK ReadInput(voidpf, voidpf handle, void* buffer, uLong size)
{
    auto* input = static_cast<Input*>(handle);
    size_t count = std::min<size_t>(size, input->size - input->position);
    std::memcpy(buffer, input->data + input->position, count);
    input->position += count;
    return uLong(count);
}

long ZCALLBACK TellInput(voidpf, voidpf handle)
{
    return long(static_cast<Input*>(handle)->position);
}

long ZCALLBACK SeekInput(voidpf, voidpf handle, uLong offset, int origin)
{
    auto* input = static_cast<Input*>(handle);
    size_t base = origin == ZLIB_FILEFUNC_SEEK_SET ? 0 : origin == ZLIB_FILEFUNC_SEEK_CUR ? input->position : input->size;
    if (offset > input->size - std::min(base, input->size))
        return -1;
    input->position = base + offset;
    return 0;
}

int ZCALLBACK CloseInput(voidpf, voidpf)
{
    return 0;
}

int ZCALLBACK InputError(voidpf, voidpf)
{
    return 0;
}

// The archive's members in order; false when minizip cannot open it or a member's raw
// bytes cannot be read.
bool ReadMembers(const uint8_t* data, size_t size, std::vector<Member>& members)
{
    Input input{data, size};
    zlib_filefunc_def callbacks{OpenInput, ReadInput, nullptr, TellInput, SeekInput, CloseInput, InputError, &input};
    unzFile archive = unzOpen2(nullptr, &callbacks);
    if (!archive)
        return false;
    bool read = true;
    for (int status = unzGoToFirstFile(archive); status == UNZ_OK && read; status = unzGoToNextFile(archive))
    {
        char name[512];
        unz_file_info info;
        int method = 0, level = 0;
        read = unzGetCurrentFileInfo(archive, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0) == UNZ_OK &&
               info.compressed_size <= kLargestMember && unzOpenCurrentFile2(archive, &method, &level, 1) == UNZ_OK;
        if (!read)
            break;
        Member member{std::string(name, std::min<size_t>(info.size_filename, sizeof name - 1)), method,
                      uint32_t(info.uncompressed_size), uint32_t(info.crc), Bytes(info.compressed_size)};
        int got = member.raw.empty() ? 0 : unzReadCurrentFile(archive, member.raw.data(), unsigned(member.raw.size()));
        read = size_t(got) == member.raw.size();
        unzCloseCurrentFile(archive);
        members.push_back(std::move(member));
    }
    unzClose(archive);
    return read;
}

// The member's plain bytes, when they are stored or inflate within the limit.
bool Plain(const Member& member, Bytes& plain)
{
    if (member.method == 0)
    {
        plain = member.raw;
        return true;
    }
    if (member.method != Z_DEFLATED)
        return false;
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return false;
    plain.resize(std::min<size_t>(member.declaredSize, kLargestMember) + 1);
    z.next_in = const_cast<uint8_t*>(member.raw.data());
    z.avail_in = uInt(member.raw.size());
    z.next_out = plain.data();
    z.avail_out = uInt(plain.size());
    int status = inflate(&z, Z_FINISH);
    plain.resize(plain.size() - z.avail_out);
    inflateEnd(&z);
    return status == Z_STREAM_END;
}

Bytes Deflated(const Bytes& plain)
{
    uLongf bound = compressBound(uLong(plain.size()));
    Bytes out(bound);
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    z.next_in = const_cast<uint8_t*>(plain.data());
    z.avail_in = uInt(plain.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// The member holding plain under method, its size and checksum true.
void Encode(Member& member, const Bytes& plain, int method)
{
    member.method = method;
    member.raw = method == 0 ? plain : Deflated(plain);
    member.declaredSize = uint32_t(plain.size());
    member.crc = uint32_t(crc32(0, plain.data(), uInt(plain.size())));
}

Bytes Mutated(Bytes bytes, size_t extra)
{
    size_t size = bytes.size();
    bytes.resize(size + extra);
    bytes.resize(LLVMFuzzerMutate(bytes.data(), size, bytes.size()));
    return bytes;
}

// A manifest that names members of the archive under small ids, so its paths find files.
std::string Manifest(std::minstd_rand& random, const std::vector<Member>& members)
{
    nlohmann::json manifest = nlohmann::json::object();
    for (const Member& member : members)
        if (member.name != kZipManifestName && random() % 4 != 0)
            manifest[Id96::FromWords(0, 0, int32_t(random() % 16)).ToHex()] = member.name;
    // Names cut or mutated into invalid UTF-8 are written with replacement characters.
    return manifest.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void MutateMember(std::minstd_rand& random, std::vector<Member>& members, Member& member)
{
    static const char* const kEndings[] = {".world", ".scene", ".script", ".prefab", ".scriptableobject", ""};
    Bytes plain;
    switch (random() % 7)
    {
    case 0:
        if (random() % 2)
            member.name = "Assets/" + std::to_string(random() % 8) + kEndings[random() % std::size(kEndings)];
        else
        {
            Bytes name = Mutated(Bytes(member.name.begin(), member.name.end()), 16);
            member.name.assign(name.begin(), name.end());
        }
        break;
    case 1:
    {
        const uint32_t choices[] = {0, member.declaredSize - 1, member.declaredSize + 1, ZipBundle::kMaxEntrySize + 1,
                                    uint32_t(random())};
        member.declaredSize = choices[random() % std::size(choices)];
        break;
    }
    case 2:
        member.crc ^= 1u << (random() % 32);
        break;
    case 3:
        if (Plain(member, plain))
            Encode(member, plain, member.method == 0 ? Z_DEFLATED : 0);
        break;
    case 4:
        if (Plain(member, plain))
            Encode(member, Mutated(plain, 64), member.method);
        break;
    case 5:
        member.raw = Mutated(member.raw, 16);
        break;
    default:
        // Another member's bytes under this name: the manifest's paths meet other data.
        member.raw = members[random() % members.size()].raw;
        break;
    }
}

void MutateArchive(std::minstd_rand& random, std::vector<Member>& members)
{
    auto manifest = std::find_if(members.begin(), members.end(),
                                 [](const Member& member) { return member.name == kZipManifestName; });
    size_t manifestAt = size_t(manifest - members.begin());
    if (manifestAt == members.size() || random() % 8 == 0)
    {
        if (manifestAt == members.size())
        {
            Member fresh;
            fresh.name = kZipManifestName;
            members.insert(members.begin(), fresh);
            manifestAt = 0;
        }
        std::string text = Manifest(random, members);
        Encode(members[manifestAt], Bytes(text.begin(), text.end()), Z_DEFLATED);
        return;
    }
    size_t index = random() % members.size();
    switch (random() % 5)
    {
    case 0:
        std::swap(members[index], members[random() % members.size()]);
        break;
    case 1:
        members.erase(members.begin() + std::ptrdiff_t(index));
        break;
    case 2:
        members.push_back(members[index]);
        if (random() % 2)
            members.back().name += char('a' + random() % 26);
        break;
    default:
        MutateMember(random, members, members[index]);
        break;
    }
}

Bytes WriteMembers(const std::vector<Member>& members)
{
    Test::ZipWriter writer;
    for (const Member& member : members)
        writer.AddRaw(member.name, member.raw, member.declaredSize, member.crc, member.method);
    return writer.Finish();
}

} // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    std::minstd_rand random(seed);
    std::vector<Member> members;
    // A share of byte mutations even on zips, for the damage no member edit makes.
    if (random() % 4 == 0 || !ReadMembers(data, size, members))
        return LLVMFuzzerMutate(data, size, maxSize);
    MutateArchive(random, members);
    Bytes bytes;
    try
    {
        bytes = WriteMembers(members);
    }
    catch (const std::exception&)
    {
        return LLVMFuzzerMutate(data, size, maxSize);
    }
    // Now and then bytes before the archive, which the reader finds it behind.
    if (random() % 16 == 0)
        bytes.insert(bytes.begin(), size_t(1 + random() % 32), uint8_t(random()));
    if (bytes.size() > maxSize)
        return LLVMFuzzerMutate(data, size, maxSize);
    std::memcpy(data, bytes.data(), bytes.size());
    return bytes.size();
}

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
