// The stand-in back end's storage: an in-memory key-value store that answers get, set,
// increment, delete and paged search, with a version per key that a versioned write must
// match. Tests reach the store to seed it or to change a key between a read and the write
// that follows it, which is how a concurrent modification shows.
#pragma once

#include "tools/backend/StandInBackEnd.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace Quorvale::Tools::BackEnd {

struct StoredValue
{
    std::string value; // Lua-literal text, as the world wrote it
    uint64_t version = 0;
};

class StorageStore : public Store
{
public:
    // Stores the text as the key's next version (the first write makes version 1).
    void Write(const std::string& key, std::string value);

    std::map<std::string, StoredValue> entries;
    // Runs after every read has been answered, with the key read.
    std::function<void(StorageStore& store, const std::string& key)> afterRead;
};

// The persistence payloads' error bytes this back end answers with.
inline constexpr uint8_t kStorageInvalidKey = 3;
inline constexpr uint8_t kStorageInvalidValue = 4;
inline constexpr uint8_t kStorageConcurrentModification = 8;
inline constexpr uint8_t kSearchInvalidLimit = 3;
inline constexpr uint8_t kSearchInvalidCursor = 4;
inline constexpr uint8_t kSearchInvalidKey = 5;

void InstallStorage(StandInBackEnd& backEnd);

} // namespace Quorvale::Tools::BackEnd
