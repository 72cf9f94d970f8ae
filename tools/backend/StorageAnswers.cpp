// The stand-in back end's storage answers, one per persistence payload.
#include "tools/backend/StorageAnswers.h"
#include "tools/backend/AnswerSupport.h"

#include "server/rpc/StorageErrors.h"
#include "tools/worldpack/PrintableText.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <span>
#include <utility>
#include <vector>

namespace Quorvale::Tools::BackEnd {
namespace {

namespace Persistence = Wire::rpc::persistence;
namespace RPC = Server::RPC;

// Starting capacity of each answer's FlatBufferBuilder; the builder grows past it when an entry or
// a search page needs more room.
constexpr size_t kBuilderSize = 512;

// A key as the lines echo it, cut as every echoed name is.
std::string Quoted(const std::string& text)
{
    return "\"" + Echoed(text) + "\"";
}

// Why a request was refused, then the StorageError a script reads for the error byte
// through the request's map.
std::string Refused(uint8_t error, std::span<const uint16_t> map, const std::string& why)
{
    return "refused, " + why + ": " + ScriptError(error, map, RPC::kStorageOtherError, RPC::kStorageErrorNames);
}

// The metadata table is finished before the entry table starts, because FlatBuffers needs nested
// tables built first; the Direct form copies the key and value strings into the builder itself.
flatbuffers::Offset<Persistence::StorageEntry> BuildEntry(flatbuffers::FlatBufferBuilder& builder,
                                                         const std::string& key, const StoredValue& stored)
{
    auto metadata = Persistence::CreateStorageEntryMetadata(builder, stored.version);
    return Persistence::CreateStorageEntryDirect(builder, key.c_str(), stored.value.c_str(), metadata);
}

// The stored text as a number, when it is one.
bool ReadNumber(const std::string& text, double& number)
{
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, number);
    // Accepts only text that from_chars reads whole as a finite number. "12" and "-0.5" pass;
    // "12abc" stops early; "" and " 3" fail to parse; "inf" and "nan" fail isfinite.
    return error == std::errc() && stop == end && std::isfinite(number);
}

std::string NumberText(double number)
{
    char buffer[32];
    // %.17g keeps enough digits for a double to read back unchanged, yet prints whole numbers
    // bare: 2.5 plus 3 gives "5.5" and 2 plus 3 gives "5". The longest such text fits in 32 bytes.
    std::snprintf(buffer, sizeof(buffer), "%.17g", number);
    return buffer;
}

Reply AnswerGet(StorageStore& store, const Wire::RpcRequestEnvelope& request)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderSize);
    const auto* table = RequestPayload<Persistence::GetValueRequest>(request);
    std::string key = table != nullptr ? TextOf(table->key()) : std::string();
    // A missing table and an empty key are refused alike, before the store is touched, so
    // afterRead never sees an empty key.
    if (key.empty())
        return Answer(builder, request.request_id(),
                      Persistence::CreateGetValueResponse(builder, 0, kStorageInvalidKey),
                      "GetValue: " + Refused(kStorageInvalidKey, RPC::kGetOrDeleteValueErrors, "no key"));
    auto found = store.entries.find(key);
    Reply reply;
    // An absent key is no error here: the response simply carries no result.
    if (found == store.entries.end())
        reply = Answer(builder, request.request_id(), Persistence::CreateGetValueResponse(builder),
                       "GetValue " + Quoted(key) + ": no value");
    else
    {
        auto result = Persistence::CreateGetValueResult(builder, BuildEntry(builder, key, found->second));
        reply = Answer(builder, request.request_id(), Persistence::CreateGetValueResponse(builder, result),
                       "GetValue " + Quoted(key) + ": " + Echoed(found->second.value) + " (version " +
                           std::to_string(found->second.version) + ")");
    }
    // The hook runs once the reply is built, so a change it makes to the key shows in the next
    // versioned write, not in this answer. It runs whether or not the key was found.
    if (store.afterRead)
        store.afterRead(store, key);
    return reply;
}

Reply AnswerSet(StorageStore& store, const Wire::RpcRequestEnvelope& request)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderSize);
    const auto* table = RequestPayload<Persistence::SetValueRequest>(request);
    std::string key = table != nullptr ? TextOf(table->key()) : std::string();
    if (key.empty())
        return Answer(builder, request.request_id(),
                      Persistence::CreateSetValueResponse(builder, kStorageInvalidKey),
                      "SetValue: " + Refused(kStorageInvalidKey, RPC::kSetValueErrors, "no key"));
    // table is non-null here, because a null table gave an empty key and returned above.
    std::string value = TextOf(table->value());
    uint64_t version = table->version();
    std::string asked = "SetValue " + Quoted(key) + " = " + Echoed(value);
    // Version 0 writes unconditionally; any other version must equal the key's current one. An
    // absent key counts as version 0, so a versioned write to it is refused. Example: a key at
    // version 2 asked over version 1 is refused with "the key is at version 2".
    if (version != 0)
    {
        asked += " over version " + std::to_string(version);
        auto found = store.entries.find(key);
        uint64_t current = found != store.entries.end() ? found->second.version : 0;
        if (current != version)
            return Answer(builder, request.request_id(),
                          Persistence::CreateSetValueResponse(builder, kStorageConcurrentModification),
                          asked + ": " +
                              Refused(kStorageConcurrentModification, RPC::kSetValueErrors,
                                      "the key is at version " + std::to_string(current)));
    }
    // Write bumps the version, so the summary reports the version just made. A key deleted and
    // written again starts over at 1, because erase dropped its version.
    store.Write(key, value);
    return Answer(builder, request.request_id(), Persistence::CreateSetValueResponse(builder),
                  asked + ": stored as version " + std::to_string(store.entries[key].version));
}

Reply AnswerIncrement(StorageStore& store, const Wire::RpcRequestEnvelope& request)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderSize);
    const auto* table = RequestPayload<Persistence::IncrementValueRequest>(request);
    std::string key = table != nullptr ? TextOf(table->key()) : std::string();
    if (key.empty())
        return Answer(builder, request.request_id(),
                      Persistence::CreateIncrementValueResponse(builder, kStorageInvalidKey),
                      "IncrementValue: " + Refused(kStorageInvalidKey, RPC::kIncrementValueErrors, "no key"));
    std::string asked = "IncrementValue " + Quoted(key) + " by " + std::to_string(table->amount());
    double number = 0;
    auto found = store.entries.find(key);
    // An absent key counts as 0, so incrementing it by 5 stores "5" as version 1. A present value
    // that is not a plain number is refused and left as it was.
    if (found != store.entries.end() && !ReadNumber(found->second.value, number))
        return Answer(builder, request.request_id(),
                      Persistence::CreateIncrementValueResponse(builder, kStorageInvalidValue),
                      asked + ": " +
                          Refused(kStorageInvalidValue, RPC::kIncrementValueErrors,
                                  Echoed(found->second.value) + " is no number"));
    // The sum is stored as text like any other value: "2.5" incremented by 3 becomes "5.5", at the
    // key's next version.
    std::string value = NumberText(number + double(table->amount()));
    store.Write(key, value);
    return Answer(builder, request.request_id(), Persistence::CreateIncrementValueResponse(builder),
                  asked + ": now " + value);
}

Reply AnswerDelete(StorageStore& store, const Wire::RpcRequestEnvelope& request)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderSize);
    const auto* table = RequestPayload<Persistence::DeleteValueRequest>(request);
    std::string key = table != nullptr ? TextOf(table->key()) : std::string();
    if (key.empty())
        return Answer(builder, request.request_id(),
                      Persistence::CreateDeleteValueResponse(builder, kStorageInvalidKey),
                      "DeleteValue: " + Refused(kStorageInvalidKey, RPC::kGetOrDeleteValueErrors, "no key"));
    // Deleting an absent key still succeeds; only the summary differs.
    bool erased = store.entries.erase(key) != 0;
    return Answer(builder, request.request_id(), Persistence::CreateDeleteValueResponse(builder),
                  "DeleteValue " + Quoted(key) + (erased ? ": deleted" : ": no value"));
}

// The keys that start with the searched text, in key order, a page at a time; a page's
// cursor is its last key, and the next page starts after it.
Reply AnswerSearch(StorageStore& store, const Wire::RpcRequestEnvelope& request)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderSize);
    const auto* table = RequestPayload<Persistence::SearchValueRequest>(request);
    std::string prefix = table != nullptr ? TextOf(table->key()) : std::string();
    auto refuse = [&](uint8_t error, const std::string& why) {
        return Answer(builder, request.request_id(), Persistence::CreateSearchValueResponse(builder, 0, error),
                      "SearchValue " + Quoted(prefix) + ": " + Refused(error, RPC::kSearchValueErrors, why));
    };
    if (prefix.empty())
        return refuse(kSearchInvalidKey, "no key");
    // table is non-null here, because the empty-prefix check came first.
    if (table->limit() == 0)
        return refuse(kSearchInvalidLimit, "no limit");
    std::string cursor = TextOf(table->cursor());
    // A non-empty cursor must itself start with the prefix; an empty cursor asks for the first
    // page.
    if (!cursor.empty() && cursor.compare(0, prefix.size(), prefix) != 0)
        return refuse(kSearchInvalidCursor, "the cursor " + Quoted(cursor) + " is not one of its pages");

    // In std::map order every key starting with prefix is contiguous, and none sorts before prefix
    // itself. So lower_bound finds the first page's start, and upper_bound skips the cursor key
    // the previous page ended on.
    auto next = cursor.empty() ? store.entries.lower_bound(prefix) : store.entries.upper_bound(cursor);
    std::vector<flatbuffers::Offset<Persistence::StorageEntry>> entries;
    std::string last;
    for (; next != store.entries.end() && next->first.compare(0, prefix.size(), prefix) == 0; ++next)
    {
        // The limit test comes before the push, so a page holds at most limit entries and next
        // stays on the first matching key not returned.
        if (entries.size() == table->limit())
            break;
        entries.push_back(BuildEntry(builder, next->first, next->second));
        last = next->first;
    }
    // Example: keys "a1", "a2", "a3", "b", prefix "a", limit 2. The page holds a1 and a2, next
    // sits on a3, so more is true with cursor "a2". The next request starts at a3, returns it,
    // stops at "b", and reports the last page with no cursor.
    bool more = next != store.entries.end() && next->first.compare(0, prefix.size(), prefix) == 0;
    // The vector and the cursor string are finished before the result table starts, as FlatBuffers
    // requires.
    auto entriesOffset = builder.CreateVector(entries);
    auto cursorOffset = more ? builder.CreateString(last) : flatbuffers::Offset<flatbuffers::String>();
    auto result = Persistence::CreateSearchValueResult(builder, entriesOffset, cursorOffset);
    return Answer(builder, request.request_id(), Persistence::CreateSearchValueResponse(builder, result),
                  "SearchValue " + Quoted(prefix) + ": " + std::to_string(entries.size()) + " entries" +
                      (more ? ", more after " + Quoted(last) : ", the last page"));
}

} // namespace

void StorageStore::Write(const std::string& key, std::string value)
{
    StoredValue& stored = entries[key];
    // value is taken by value and moved in, so a caller passing a temporary string pays no second
    // copy.
    stored.value = std::move(value);
    ++stored.version;
}

void InstallStorage(StandInBackEnd& backEnd)
{
    // The one StorageStore from the back end is handed to all five handlers, so they read and
    // write the same map and versions.
    StorageStore& store = backEnd.GetStore<StorageStore>();
    HandleWith(backEnd, Wire::RpcRequestPayload::GetValue, store, AnswerGet);
    HandleWith(backEnd, Wire::RpcRequestPayload::SetValue, store, AnswerSet);
    HandleWith(backEnd, Wire::RpcRequestPayload::IncrementValue, store, AnswerIncrement);
    HandleWith(backEnd, Wire::RpcRequestPayload::DeleteValue, store, AnswerDelete);
    HandleWith(backEnd, Wire::RpcRequestPayload::SearchValue, store, AnswerSearch);
}

} // namespace Quorvale::Tools::BackEnd
