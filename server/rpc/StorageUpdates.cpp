// Storage updates: read a key, call the script's modifier with its value, write what the
// modifier returns over the version read. A write the back end refuses as a concurrent
// modification starts the update again with a fresh read, at most kMaxUpdateRetries
// times. Each key's updates run one after another: the running one stays at the front of
// its queue until its callback has been answered, so an update queued from that callback
// lands behind the others.
#include "server/rpc/Storage.h"

#include "game/core/Game.h"
#include "game/core/Object.h"
#include "script/Environment.h"
#include "script/VM.h"

#include <lualib.h>

#include <optional>
#include <utility>

namespace Quorvale::Server::RPC {
namespace {

// A modifier that raised has been reported as script errors are; nothing is written.
constexpr StorageError kModifierFailed = StorageError::None;

} // namespace

StorageUpdate::StorageUpdate(Lua::VM& owner, std::string updateKey, int32_t modifier,
                             std::shared_ptr<Object> ownerOfModifier)
    : vm(&owner)
    , key(std::move(updateKey))
    , modifierRef(modifier)
    , modifierOwner(std::move(ownerOfModifier))
{
}

StorageUpdate::~StorageUpdate()
{
    vm->Unref(modifierRef);
}

size_t Storage::QueuedUpdates(const std::string& key) const
{
    auto found = updateQueues.find(key);
    return found != updateQueues.end() ? found->second.size() : 0;
}

void Storage::Update(lua_State* L, const std::string& key, const ScriptCallback& modifier,
                     const ScriptCallback& callback)
{
    // A refused update takes nothing: no reference, no id.
    if (QueuedUpdates(key) >= kMaxQueuedUpdates)
    {
        AnswerAtOnce(L, callback, uint16_t(StorageError::TooManyQueuedUpdates));
        return;
    }
    auto update = std::make_unique<StorageUpdate>(Lua::VM::FromState(L), key, ReferenceCallback(L, modifier),
                                                  modifier.owner);
    uint32_t updateId = AddPendingCallback(L, callback);
    updates[updateId] = std::move(update);
    std::deque<uint32_t>& queue = updateQueues[key];
    queue.push_back(updateId);
    if (queue.size() == 1)
        StartUpdate(L, updateId);
}

void Storage::StartUpdate(lua_State* L, uint32_t updateId)
{
    StorageUpdate& update = *updates.at(updateId);
    // The read records the modifier under a reference of its own, which taking it back
    // releases; the update's own stays for the attempts after this one.
    lua_checkstack(L, 1);
    lua_getref(L, update.modifierRef);
    int32_t readRef = Lua::Ref(L, -1);
    lua_pop(L, 1);
    uint32_t getId = Game::Of(L).AddPendingCallback(update.modifierOwner, readRef);
    updateGets[getId] = updateId;
    ServiceHost::Of(L).SendRequestWithId(
        getId, std::make_unique<GetValueRequest>(&HandleUpdateValueGetResponse, update.key));
}

void Storage::HandleUpdateValueGetResponse(lua_State* L, uint64_t requestId,
                                           std::unique_ptr<GetValueResponse> response)
{
    luaL_checkstack(L, 2, kUpdateValueGetResponseLabel);
    Storage& storage = Of(L);
    Game& game = Game::Of(L);
    uint32_t getId = uint32_t(requestId);
    std::shared_ptr<Object> modifierOwner = game.Pending().Take(L, getId); // pushes the modifier
    auto read = storage.updateGets.find(getId);
    auto found = read != storage.updateGets.end() ? storage.updates.find(read->second) : storage.updates.end();
    if (found == storage.updates.end())
    {
        lua_pop(L, 1);
        return;
    }
    uint32_t updateId = read->second;
    storage.updateGets.erase(read);
    StorageUpdate& update = *found->second;

    uint16_t error = ErrorOf(response, kStorageTimeout);
    if (!modifierOwner || modifierOwner->GetType() == nullptr)
        error = uint16_t(StorageError::ModifierOwnerDestroyed);
    if (error != 0)
    {
        lua_pop(L, 1);
        storage.EndUpdate(L, updateId, error);
        return;
    }

    uint64_t version = 0;
    const Persistence::GetValueResult* result = response->table->result();
    const Persistence::StorageEntry* entry = result != nullptr ? result->entry() : nullptr;
    if (entry == nullptr)
        lua_pushnil(L); // the key holds no value: the write goes in without a version
    else
    {
        const flatbuffers::String* text = entry->value();
        if (!game.LoadLiteral(L, update.key, text != nullptr ? text->str() : std::string()))
        {
            lua_pop(L, 1);
            storage.EndUpdate(L, updateId, uint16_t(StorageError::InvalidValue));
            return;
        }
        version = entry->metadata() != nullptr ? entry->metadata()->version() : 0;
    }
    std::optional<uint16_t> ended = storage.ModifyAndWrite(L, modifierOwner, update, updateId, version);
    if (ended)
        storage.EndUpdate(L, updateId, *ended);
}

std::optional<uint16_t> Storage::ModifyAndWrite(lua_State* L, const std::shared_ptr<Object>& modifierOwner,
                                                StorageUpdate& update, uint32_t updateId, uint64_t version)
{
    std::shared_ptr<Lua::Environment> environment = modifierOwner->GetEnvironment();
    if (!environment)
    {
        lua_pop(L, 2);
        return uint16_t(StorageError::ModifierOwnerDestroyed);
    }
    // A modifier that raises has been reported as script errors are; its update fails.
    if (environment->Call(L, 1, 1) == 0)
        return uint16_t(kModifierFailed);
    // nil: nothing to write, and nothing went wrong.
    if (lua_isnil(L, -1))
    {
        lua_pop(L, 1);
        return uint16_t(StorageError::None);
    }
    std::string text;
    bool storable = WriteStoredValue(L, -1, text);
    lua_pop(L, 1);
    if (!storable)
        return uint16_t(StorageError::InvalidValue);
    WriteSent(update.key);
    ServiceHost::Of(L).SendRequestWithId(
        updateId, std::make_unique<SetValueRequest>(&HandleUpdateValueSetResponse, update.key, std::move(text),
                                                    StorageAttributes(), version));
    return std::nullopt;
}

void Storage::HandleUpdateValueSetResponse(lua_State* L, uint64_t requestId,
                                           std::unique_ptr<SetValueResponse> response)
{
    luaL_checkstack(L, 2, kUpdateValueSetResponseLabel);
    Storage& storage = Of(L);
    uint32_t updateId = uint32_t(requestId);
    auto found = storage.updates.find(updateId);
    if (found == storage.updates.end())
        return;
    uint16_t error = ErrorOf(response, kStorageTimeout);
    if (error == uint16_t(StorageError::ConcurrentModification) && ++found->second->attempts <= kMaxUpdateRetries)
    {
        storage.StartUpdate(L, updateId);
        return;
    }
    storage.EndUpdate(L, updateId, error);
}

void Storage::EndUpdate(lua_State* L, uint32_t updateId, uint16_t error)
{
    auto found = updates.find(updateId);
    if (found == updates.end())
        return;
    std::string key = found->second->key;
    ResolveWithError(L, updateId, error, 1);
    updates.erase(updateId);
    StartNextUpdate(L, key);
}

void Storage::StartNextUpdate(lua_State* L, const std::string& key)
{
    auto queue = updateQueues.find(key);
    if (queue == updateQueues.end())
        return;
    queue->second.pop_front();
    if (queue->second.empty())
    {
        updateQueues.erase(queue);
        return;
    }
    StartUpdate(L, queue->second.front());
}

} // namespace Quorvale::Server::RPC
