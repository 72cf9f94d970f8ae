// libFuzzer target: any source goes through qv_Lua_Parse as the host calls it; the
// result is read in full and released, and no error escapes the export.
#include "quorvale/script.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>


namespace {

void OnError(const char* message, int32_t, int32_t)
{
    (void)std::strlen(message);
}

size_t ReadAttributes(QvScriptAttribute* const* attributes, int32_t count)
{
    size_t length = 0;
    for (int32_t i = 0; i < count; ++i)
        length += std::strlen(attributes[i]->name) + std::strlen(attributes[i]->arguments);
    return length;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string source(reinterpret_cast<const char*>(data), size);
    QvParseResults* results = qv_Lua_Parse(source.c_str(), OnError);
    if (results != nullptr)
    {
        size_t length = ReadAttributes(results->attributes, results->attributeCount);
        for (int32_t i = 0; i < results->fieldCount; ++i)
            length += std::strlen(results->fields[i]->name) +
                      ReadAttributes(results->fields[i]->attributes, results->fields[i]->attributeCount);
        for (int32_t i = 0; i < results->dependencyCount; ++i)
            length += std::strlen(results->dependencies[i]);
        (void)length;
    }
    qv_Lua_FreeParseResults(results);
    return 0;
}
