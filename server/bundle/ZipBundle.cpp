// ZipBundle: minizip over the bundle's Stream, the manifest read with nlohmann::json, and
// each entry's kind and name derived from its path.
#include "server/bundle/ZipBundle.h"

#include "game/streams/Stream.h"

#include <nlohmann/json.hpp>
#include <unzip.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

namespace Quorvale {
namespace {

// The file callbacks minizip reads the archive through: the handle is the bundle's stream.
voidpf ZCALLBACK OpenStream(voidpf opaque, const char*, int)
{
    return opaque;
}

uLong ZCALLBACK ReadStream(voidpf, voidpf handle, void* buffer, uLong size)
{
    uint32_t count = uint32_t(std::min<uLong>(size, std::numeric_limits<uint32_t>::max()));
    int32_t got = static_cast<Stream*>(handle)->Read(buffer, 0, count);
    return got > 0 ? uLong(got) : 0;
}

long ZCALLBACK TellStream(voidpf, voidpf handle)
{
    return long(static_cast<Stream*>(handle)->GetPosition());
}

// A seek minizip asks for outside the stream fails instead of landing clamped somewhere
// else, so a damaged directory reads as an error rather than as other bytes.
long ZCALLBACK SeekStream(voidpf, voidpf handle, uLong offset, int origin)
{
    auto* stream = static_cast<Stream*>(handle);
    int64_t signedOffset = int64_t(offset);
    int64_t target;
    switch (origin)
    {
    case ZLIB_FILEFUNC_SEEK_SET:
        target = signedOffset;
        break;
    case ZLIB_FILEFUNC_SEEK_CUR:
        target = int64_t(stream->GetPosition()) + signedOffset;
        break;
    case ZLIB_FILEFUNC_SEEK_END:
        target = int64_t(stream->GetLength()) + signedOffset;
        break;
    default:
        return 0;
    }
    if (target < 0 || target > int64_t(stream->GetLength()) || target > std::numeric_limits<int32_t>::max())
        return -1;
    stream->Seek(int32_t(target), 0);
    return 0;
}

int ZCALLBACK CloseStream(voidpf, voidpf)
{
    return 0;
}

int ZCALLBACK StreamError(voidpf, voidpf)
{
    return 0;
}

bool EndsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Exact, case-sensitive endings, tested in this order.
uint8_t KindOfPath(std::string_view path)
{
    static constexpr std::pair<std::string_view, uint8_t> kEndings[] = {
        {".prefab", Bundle::Prefab},
        {".world", Bundle::World},
        {".scene", Bundle::Scene},
        {".script", Bundle::Script},
        {".scriptableobject", Bundle::ScriptableObject},
    };
    for (const auto& [ending, kind] : kEndings)
        if (EndsWith(path, ending))
            return kind;
    return Bundle::None;
}

// What the ECMAScript expression ".*/(.*)\.(.*)" captures first when it matches the whole
// path: the text between the last '/' that has a '.' after it and the last '.'; empty
// when it does not match ('.' matches no line terminator, so a path holding one never
// does). Written out because a backtracking regex engine recurses per character and a
// manifest path of any length comes from outside.
std::string NameOfPath(std::string_view path)
{
    if (path.find_first_of("\n\r") != std::string_view::npos)
        return {};
    size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    size_t slash = path.rfind('/', dot - 1);
    if (slash == std::string_view::npos)
        return {};
    return std::string(path.substr(slash + 1, dot - slash - 1));
}

int32_t ClampToInt32(uLong value)
{
    return int32_t(std::min<uLong>(value, uLong(std::numeric_limits<int32_t>::max())));
}

} // namespace

ZipBundle::ZipBundle() = default;

ZipBundle::~ZipBundle()
{
    if (archive)
        unzClose(archive);
}

void ZipBundle::Load(Stream& source)
{
    stream = &source;
    zlib_filefunc_def callbacks{};
    callbacks.zopen_file = OpenStream;
    callbacks.zread_file = ReadStream;
    callbacks.zwrite_file = nullptr;
    callbacks.ztell_file = TellStream;
    callbacks.zseek_file = SeekStream;
    callbacks.zclose_file = CloseStream;
    callbacks.zerror_file = StreamError;
    callbacks.opaque = stream;
    archive = unzOpen2(nullptr, &callbacks);
    unz_global_info info;
    if (!archive || unzGetGlobalInfo(archive, &info) != UNZ_OK)
        return;

    std::vector<uint8_t> text = ReadFile(kZipManifestName);
    if (text.empty())
        return;
    text.push_back(0);
    // The text up to its first zero byte; comments are not JSON.
    nlohmann::json manifest = nlohmann::json::parse(reinterpret_cast<const char*>(text.data()), nullptr, true, false);

    // Members come in ascending order of their ids; an id listed later for the same path
    // replaces the earlier one.
    std::map<std::string, std::shared_ptr<Entry>> byPath;
    for (auto member = manifest.begin(); member != manifest.end(); ++member)
    {
        const std::string& key = member.key(); // 207 unless the manifest is an object
        auto entry = std::make_shared<Entry>();
        entry->path = member.value().get<std::string>(); // 302 unless the value is a string
        entry->id = Id96::FromHex(key.c_str());
        entry->kind = KindOfPath(entry->path);
        entry->name = NameOfPath(entry->path);
        byPath[entry->path] = entry;
    }
    AddArchiveFiles(byPath);
}

// The longest name minizip's lookup by name can find.
constexpr size_t kLongestLocatableName = 255;

// Walks the archive in its own order, which is the bundle's entry order: the first World
// entry and the scene indexes follow how the archive was written, not the manifest.
void ZipBundle::AddArchiveFiles(std::map<std::string, std::shared_ptr<Entry>>& byPath)
{
    for (int status = unzGoToFirstFile(archive); status == UNZ_OK; status = unzGoToNextFile(archive))
    {
        char name[kNameBufferSize];
        unz_file_info info;
        if (unzGetCurrentFileInfo(archive, &info, name, kNameBufferSize - 1, nullptr, 0, nullptr, 0) != UNZ_OK)
            break;
        if (info.size_filename >= kNameBufferSize)
            continue;
        std::string fileName(name, info.size_filename);
        if (fileName == kZipManifestName)
            continue;
        auto found = byPath.find(fileName);
        if (found == byPath.end())
            continue;
        // Listed once even when the archive holds the name twice: the reads find the first.
        std::shared_ptr<Entry> entry = std::move(found->second);
        byPath.erase(found);
        entry->dataSize = ClampToInt32(info.uncompressed_size);
        entry->skipSize = ClampToInt32(info.compressed_size);
        // Reading by position must find what a lookup by name finds, and minizip's lookup
        // finds no name longer than its limit: such an entry keeps reading as nothing.
        unz_file_pos position{};
        if (fileName.size() <= kLongestLocatableName && unzGetFilePos(archive, &position) == UNZ_OK)
            positions[entry.get()] = {position.pos_in_zip_directory, position.num_of_file};
        AddEntry(entry);
    }
}

std::vector<uint8_t> ZipBundle::ReadEntryData(const std::shared_ptr<Entry>& entry)
{
    if (!entry || !archive)
        return {};
    auto found = positions.find(entry.get());
    if (found == positions.end())
        return ReadFile(entry->path.c_str());
    unz_file_pos position{uLong(found->second.directoryOffset), uLong(found->second.fileNumber)};
    if (unzGoToFilePos(archive, &position) != UNZ_OK)
        return {};
    return ReadCurrentFile();
}

std::vector<uint8_t> ZipBundle::ReadFile(const char* name)
{
    static constexpr int kIgnoreCase = 2;
    if (!archive || !name || unzLocateFile(archive, name, kIgnoreCase) != UNZ_OK)
        return {};
    return ReadCurrentFile();
}

std::vector<uint8_t> ZipBundle::ReadCurrentFile()
{
    unz_file_info info;
    if (unzGetCurrentFileInfo(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return {};
    uint64_t declared = info.uncompressed_size;
    if (declared == 0 || declared > kMaxEntrySize || info.compressed_size > stream->GetLength() ||
        declared > uint64_t(info.compressed_size) * kMaxInflationRatio)
        return {};
    if (unzOpenCurrentFile(archive) != UNZ_OK)
        return {};

    // The buffer grows with what inflation actually yields, never to the declared size up
    // front; one byte past the declared size is asked for to catch an entry that has more.
    static constexpr uint64_t kChunk = 64u << 10;
    std::vector<uint8_t> data;
    bool failed = false;
    while (data.size() <= declared)
    {
        size_t offset = data.size();
        uint64_t want = std::min<uint64_t>(kChunk, declared + 1 - offset);
        data.resize(offset + want);
        int got = unzReadCurrentFile(archive, data.data() + offset, unsigned(want));
        if (got < 0)
            failed = true;
        data.resize(offset + size_t(std::max(got, 0)));
        if (got <= 0)
            break;
    }
    // Closing checks the checksum once the whole file was read.
    if (unzCloseCurrentFile(archive) != UNZ_OK || failed || data.size() != declared)
        return {};
    return data;
}

uint32_t ZipBundle::GetMemoryUsage()
{
    return Bundle::GetMemoryUsage() + 16;
}

} // namespace Quorvale
