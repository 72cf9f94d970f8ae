// Storage: the back end's key-value store as world scripts see it, the statics-only type
// "Storage" with its error enum StorageError. Values are script values kept as Lua-literal
// text: written with the literal writer, read back only through the literal reader, so
// no stored text ever runs as code. A player's key is its user's id, "/", then the key.
//
// The world's Storage object keeps what two features need between requests: reads of one
// key in flight share one GetValue request as long as no write of the key was sent after
// it (a read never answers with a value older than the writes its caller made before
// it), and updates (read, modify, write with the version read) of one key run one after
// another, at most kMaxQueuedUpdates at a time, retrying a write the back end refused as
// a concurrent modification.
#pragma once

#include "schema/Wire.h"
#include "server/rpc/RequestLayouts.h"
#include "server/rpc/Response.h"
#include "server/rpc/ServiceHost.h"
#include "server/rpc/ServiceSupport.h"
#include "server/rpc/StorageErrors.h"

#include <lua.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Quorvale {
class Object;
namespace Lua {
class VM;
} // namespace Lua
} // namespace Quorvale

namespace Quorvale::Server::RPC {

namespace Persistence = Wire::rpc::persistence;

// Each response maps the back end's error byte through its own table; an answer without
// a table of its kind counts as none (kStorageTimeout).
class SetValueResponse : public BaseResponse<Persistence::SetValueResponse>
{
public:
    using BaseResponse::BaseResponse;
    uint16_t GetError() const override;
};

class GetValueResponse : public BaseResponse<Persistence::GetValueResponse>
{
public:
    using BaseResponse::BaseResponse;
    uint16_t GetError() const override;
};

class DeleteValueResponse : public BaseResponse<Persistence::DeleteValueResponse>
{
public:
    using BaseResponse::BaseResponse;
    uint16_t GetError() const override;
};

class IncrementValueResponse : public BaseResponse<Persistence::IncrementValueResponse>
{
public:
    using BaseResponse::BaseResponse;
    uint16_t GetError() const override;
};

class SearchValueResponse : public BaseResponse<Persistence::SearchValueResponse>
{
public:
    using BaseResponse::BaseResponse;
    uint16_t GetError() const override;
};

// Attributes by name; the scripts give none, so the maps the requests send are empty.
using StorageAttributes = std::map<std::string, std::string>;

class SetValueRequest : public Request<Persistence::SetValueRequest, SetValueResponse>
{
public:
    SetValueRequest(Callback handler, std::string key, std::string value, StorageAttributes attributes,
                    uint64_t version);

protected:
    flatbuffers::Offset<void> Build(flatbuffers::FlatBufferBuilder& builder) override;

private:
    std::string key;
    std::string value;
    StorageAttributes attributes;
    uint64_t version;
};

using GetValueRequest = TextRequest<Persistence::GetValueRequest, GetValueResponse>;
using DeleteValueRequest = TextRequest<Persistence::DeleteValueRequest, DeleteValueResponse>;

class IncrementValueRequest : public Request<Persistence::IncrementValueRequest, IncrementValueResponse>
{
public:
    IncrementValueRequest(Callback handler, std::string key, int64_t amount, StorageAttributes attributes);

protected:
    flatbuffers::Offset<void> Build(flatbuffers::FlatBufferBuilder& builder) override;

private:
    std::string key;
    int64_t amount;
    StorageAttributes attributes;
};

class SearchValueRequest : public Request<Persistence::SearchValueRequest, SearchValueResponse>
{
public:
    SearchValueRequest(Callback handler, std::string key, uint16_t limit, std::string cursor);

protected:
    flatbuffers::Offset<void> Build(flatbuffers::FlatBufferBuilder& builder) override;

private:
    std::string key;
    uint16_t limit;
    std::string cursor;
};

// One accepted update, from its queueing to its end.
struct StorageUpdate
{
    StorageUpdate(Lua::VM& vm, std::string key, int32_t modifierRef, std::shared_ptr<Object> modifierOwner);
    // Releases the modifier's reference.
    ~StorageUpdate();
    StorageUpdate(const StorageUpdate&) = delete;
    StorageUpdate& operator=(const StorageUpdate&) = delete;

    // The world's VM, which outlives its service objects and so every update they hold.
    Lua::VM* vm;
    std::string key;
    // Held across every attempt; each read records the modifier under a reference of its own.
    int32_t modifierRef;
    std::shared_ptr<Object> modifierOwner; // the callback's owner is kept with the callback
    // Writes refused as concurrent modifications so far.
    uint8_t attempts = 0;
};

class Storage : public Service
{
public:
    static constexpr size_t kMaxQueuedUpdates = 20;
    // Retries after a refused write: at most 6 writes in all.
    static constexpr uint8_t kMaxUpdateRetries = 5;

    // The global StorageError, then the type Storage with its static functions.
    static void Register(lua_State* L);
    // The world's Storage; raises "not supported on client" off a world server.
    static Storage& Of(lua_State* L) { return ServiceHost::Of(L).GetService<Storage>(); }

    // The native operations behind the statics, given the checked callback (and modifier),
    // which they reference only when they record or send it.
    void Get(lua_State* L, const std::string& key, const ScriptCallback& callback);
    void Set(lua_State* L, const std::string& key, std::string valueText, const ScriptCallback& callback);
    void Increment(lua_State* L, const std::string& key, int64_t amount, const ScriptCallback& callback);
    void Delete(lua_State* L, const std::string& key, const ScriptCallback& callback);
    void Search(lua_State* L, const std::string& key, uint16_t limit, const std::string& cursor,
                const ScriptCallback& callback);
    // Refused at once, with TooManyQueuedUpdates, when the key has kMaxQueuedUpdates.
    void Update(lua_State* L, const std::string& key, const ScriptCallback& modifier, const ScriptCallback& callback);

    // The answer handlers, bound into the requests; they find the world's Storage again.
    static void DefaultResponseHandler(lua_State* L, uint64_t requestId, uint16_t error);
    static void HandleGetValueResponse(lua_State* L, uint64_t requestId, std::unique_ptr<GetValueResponse> response);
    static void HandleSearchValueResponse(lua_State* L, uint64_t requestId,
                                          std::unique_ptr<SearchValueResponse> response);
    static void HandleUpdateValueGetResponse(lua_State* L, uint64_t requestId,
                                             std::unique_ptr<GetValueResponse> response);
    static void HandleUpdateValueSetResponse(lua_State* L, uint64_t requestId,
                                             std::unique_ptr<SetValueResponse> response);

    // What is in flight, for the tests.
    size_t ReadsInFlight() const { return reads.size(); }
    size_t QueuedUpdates(const std::string& key) const;

private:
    void StartUpdate(lua_State* L, uint32_t updateId);
    // Answers the update's callback with error, drops its record, starts the key's next.
    void EndUpdate(lua_State* L, uint32_t updateId, uint16_t error);
    void StartNextUpdate(lua_State* L, const std::string& key);
    // Calls the modifier below the value the read found, both on top of L, and sends the
    // write of its result; otherwise the error (None for a nil result) that ends the update.
    std::optional<uint16_t> ModifyAndWrite(lua_State* L, const std::shared_ptr<Object>& modifierOwner,
                                           StorageUpdate& update, uint32_t updateId, uint64_t version);

    // Closes the key's shared read to later reads: a write of the key is being sent, and
    // the read in flight may answer with what it replaces.
    void WriteSent(const std::string& key) { joinableReads.erase(key); }

    // A read in flight: its key and every caller waiting for it, in call order (the
    // first sent the request).
    struct SharedRead
    {
        std::string key;
        std::vector<uint32_t> waiters;
    };
    // Each shared read in flight, by the id it was sent under.
    std::unordered_map<uint32_t, SharedRead> reads;
    // The read of each key that a new read may join: the latest, while no write of the
    // key was sent after it.
    std::unordered_map<std::string, uint32_t> joinableReads;
    // Each key's updates in call order; the front one runs.
    std::unordered_map<std::string, std::deque<uint32_t>> updateQueues;
    // The update each read in flight belongs to, by the read's id.
    std::unordered_map<uint32_t, uint32_t> updateGets;
    std::unordered_map<uint32_t, std::unique_ptr<StorageUpdate>> updates;
};

// Writes the value at index as Lua-literal text the literal reader reads back; false, with
// text unusable, for a value the writer cannot store (the writer's error is logged).
bool WriteStoredValue(lua_State* L, int index, std::string& text);

// The statics' own argument error; the others are the services' shared ones.
inline constexpr const char* kValueExpected = "value expected";
// The stack labels of the answer handlers.
inline constexpr const char* kDefaultResponseLabel = "Storage::DefaultResponseHandler";
inline constexpr const char* kGetValueResponseLabel = "Storage::HandleGetValueResponse";
inline constexpr const char* kSearchValueResponseLabel = "Storage::HandleSearchValueResponse";
inline constexpr const char* kUpdateValueGetResponseLabel = "Storage::HandleUpdateValueGetResponse";
inline constexpr const char* kUpdateValueSetResponseLabel = "Storage::HandleUpdateValueSetResponse";

} // namespace Quorvale::Server::RPC
