// libFuzzer target: any text is read as a hexadecimal id and as hex bytes, and an id that
// was read writes itself back as text that reads as the same id.
#include "schema/Id96.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace Quorvale;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    Id96 id = Id96::FromHex(text.c_str());
    if (Id96::FromHex(id.ToHex().c_str()) != id)
        __builtin_trap();
    (void)HexToBytes(text.c_str());
    uint8_t bytes[Id96::kByteSize];
    Id96::FromBytes(data, int32_t(size)).ToBytes(bytes);
    return 0;
}
