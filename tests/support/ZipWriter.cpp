// ZipWriter: minizip's zip writer over an in-memory file.
#include "tests/support/ZipWriter.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Quorvale::Test {
namespace {

// minizip calls this with the opaque pointer set in the constructor, so the handle every other
// callback receives is the writer's own Buffer; the file name and mode are ignored.
voidpf ZCALLBACK OpenFile(voidpf opaque, const char*, int)
{
    return opaque;
}

// An archive opened with APPEND_STATUS_CREATE is only written, so this never supplies any bytes.
uLong ZCALLBACK ReadFile(voidpf, voidpf, void*, uLong)
{
    return 0;
}

template <typename Buffer> uLong WriteFile(voidpf handle, const void* data, uLong size)
{
    auto* buffer = static_cast<Buffer*>(handle);
    // The vector grows only when a write runs past its end, so a write after a seek back
    // overwrites bytes in place; with 100 bytes held, position 90 and size 20, it becomes 110
    // bytes.
    if (buffer->bytes.size() < buffer->position + size)
        buffer->bytes.resize(buffer->position + size);
    std::memcpy(buffer->bytes.data() + buffer->position, data, size);
    buffer->position += size;
    return size;
}

template <typename Buffer> long TellFile(voidpf handle)
{
    return long(static_cast<Buffer*>(handle)->position);
}

template <typename Buffer> long SeekFile(voidpf handle, uLong offset, int origin)
{
    auto* buffer = static_cast<Buffer*>(handle);
    // Any origin other than SET or CUR is taken as END, measured from the vector's size.
    size_t base = origin == ZLIB_FILEFUNC_SEEK_SET   ? 0
                  : origin == ZLIB_FILEFUNC_SEEK_CUR ? buffer->position
                                                     : buffer->bytes.size();
    // A seek past the end does not grow the vector; the next write's resize fills the gap with
    // zero bytes.
    buffer->position = base + offset;
    return 0;
}

int ZCALLBACK CloseFile(voidpf, voidpf)
{
    return 0;
}

int ZCALLBACK FileError(voidpf, voidpf)
{
    return 0;
}

void Check(int status, const char* what)
{
    // Any minizip status other than ZIP_OK becomes an exception naming the failed step.
    if (status != ZIP_OK)
        throw std::runtime_error(std::string("zip writer failed: ") + what);
}

} // namespace

ZipWriter::ZipWriter()
{
    using Self = Buffer;
    zlib_filefunc_def callbacks{};
    callbacks.zopen_file = OpenFile;
    callbacks.zread_file = ReadFile;
    // Capture-less lambdas convert to the plain function pointers the struct holds, and they bind
    // the private Buffer type into the templates.
    callbacks.zwrite_file = [](voidpf, voidpf handle, const void* data, uLong size) -> uLong {
        return WriteFile<Self>(handle, data, size);
    };
    callbacks.ztell_file = [](voidpf, voidpf handle) -> long { return TellFile<Self>(handle); };
    callbacks.zseek_file = [](voidpf, voidpf handle, uLong offset, int origin) -> long {
        return SeekFile<Self>(handle, offset, origin);
    };
    callbacks.zclose_file = CloseFile;
    callbacks.zerror_file = FileError;
    // The buffer's address is handed to minizip, so it must stay fixed for the writer's whole
    // life.
    callbacks.opaque = &buffer;
    // The null path is never opened: OpenFile just returns the opaque buffer.
    zip = zipOpen2(nullptr, APPEND_STATUS_CREATE, nullptr, &callbacks);
    if (!zip)
        throw std::runtime_error("zip writer failed to open");
}

ZipWriter::~ZipWriter()
{
    if (zip)
        zipClose(zip, nullptr);
}

ZipWriter& ZipWriter::Add(const std::string& name, const Bytes& data, int level)
{
    zip_fileinfo info{};
    // Level 0 selects method 0, storing the bytes; any other level deflates at that level.
    Check(zipOpenNewFileInZip(
              zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, level == 0 ? 0 : Z_DEFLATED, level),
          "open");
    // An empty file is still opened and closed as an entry, with only the write skipped.
    if (!data.empty())
        Check(zipWriteInFileInZip(zip, data.data(), unsigned(data.size())), "write");
    Check(zipCloseFileInZip(zip), "close");
    return *this;
}

ZipWriter& ZipWriter::Add(const std::string& name, std::string_view text, int level)
{
    return Add(name, Bytes(text.begin(), text.end()), level);
}

ZipWriter& ZipWriter::AddRaw(const std::string& name, const Bytes& deflated, uint32_t declaredSize, uint32_t crc,
                             int method)
{
    zip_fileinfo info{};
    // The final 1 makes minizip take the bytes as already compressed, so zipCloseFileInZipRaw
    // records declaredSize and crc rather than values computed from the data.
    Check(zipOpenNewFileInZip2(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method, method == 0 ? 0 : 6, 1),
          "open");
    if (!deflated.empty())
        Check(zipWriteInFileInZip(zip, deflated.data(), unsigned(deflated.size())), "write");
    Check(zipCloseFileInZipRaw(zip, declaredSize, crc), "close");
    return *this;
}

ZipWriter::Bytes ZipWriter::Finish()
{
    Check(zipClose(zip, nullptr), "finish");
    // Nulled so the destructor does not close the archive a second time.
    zip = nullptr;
    return buffer.bytes;
}

ZipWriter::Bytes ZipWriter::Bundle(std::string_view manifest, const std::vector<std::pair<std::string, Bytes>>& files)
{
    ZipWriter writer;
    writer.Add(".id", manifest);
    for (const auto& [name, data] : files)
        writer.Add(name, data);
    return writer.Finish();
}

ZipWriter::Bytes DeflateZeros(uint64_t size)
{
    z_stream z{};
    // Window bits of -15 give raw deflate with no zlib header or trailer.
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // One shared megabyte of zeros is fed again and again; a size of 2.5 MiB goes in as pieces of
    // 1 MiB, 1 MiB, then 0.5 MiB with Z_FINISH.
    static const std::vector<uint8_t> zeros(1u << 20);
    ZipWriter::Bytes out;
    uint8_t chunk[1u << 16];
    uint64_t left = size;
    int status = Z_OK;
    while (status != Z_STREAM_END)
    {
        uint64_t piece = std::min<uint64_t>(left, zeros.size());
        z.next_in = const_cast<uint8_t*>(zeros.data());
        z.avail_in = uInt(piece);
        left -= piece;
        // A size of zero finishes at once, giving the deflate of an empty stream.
        int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        // Repeats while a full output chunk means more may be pending, or until finishing reaches
        // Z_STREAM_END.
        do
        {
            z.next_out = chunk;
            z.avail_out = sizeof chunk;
            status = deflate(&z, flush);
            out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
        } while (z.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    }
    deflateEnd(&z);
    return out;
}

uint32_t Crc32(const ZipWriter::Bytes& data)
{
    // Seeded with 0, zlib's crc32 gives the checksum a zip entry records.
    return uint32_t(crc32(0, data.data(), uInt(data.size())));
}

} // namespace Quorvale::Test
