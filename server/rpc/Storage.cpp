// Storage: the requests and answers of the persistence service, the statics scripts
// call, the shared reads and the answer handlers. The updates are in StorageUpdates.cpp.
#include "server/rpc/Storage.h"

#include "game/core/Game.h"
#include "game/core/Object.h"
#include "game/core/Timer.h"
#include "game/network/Player.h"
#include "script/Literal.h"
#include "script/Type.h"
#include "script/VM.h"
#include "server/rpc/EnumTable.h"
#include "server/rpc/ServiceSupport.h"

#include <lualib.h>

#include <span>
#include <utility>

namespace Quorvale::Server::RPC {
namespace {

using enum StorageError;

// Each name-value pair becomes one StorageAttribute table, and the vector is created only after
// every item, since the builder must finish nested objects before the container that refers to
// them. An empty map still yields an empty vector rather than an absent field.
flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<Persistence::StorageAttribute>>>
BuildAttributes(flatbuffers::FlatBufferBuilder& builder, const StorageAttributes& attributes)
{
    std::vector<flatbuffers::Offset<Persistence::StorageAttribute>> items;
    for (const auto& [name, value] : attributes)
        items.push_back(Persistence::CreateStorageAttributeDirect(builder, name.c_str(), value.c_str()));
    return builder.CreateVector(items);
}

// The statics' arguments.

// The text up to its first zero byte.
std::string CheckKey(lua_State* L, int index)
{
    // Raises the usual Lua argument error for anything that is neither a string nor a number. A
    // number is accepted and converted, so 42 becomes "42".
    return std::string(luaL_checklstring(L, index, nullptr));
}

// A plain key at first, or a player (first) and the key (second): the player's key.
std::string CheckKeyArgs(lua_State* L, bool forPlayer)
{
    if (!forPlayer)
        return CheckKey(L, 1);
    std::shared_ptr<Player> player = CheckPlayer(L, 1);
    // A player without a user gets an empty id, so key "coins" becomes "/coins" instead of, for
    // user "u1", "u1/coins".
    std::string userId = player->GetUser() ? player->GetUser()->GetId() : "";
    return userId + "/" + CheckKey(L, 2);
}

// The statics: a player form reads its key one position later. Each checks its arguments,
// the callback's owner last, before the operation references anything.

int GetValue(lua_State* L, bool forPlayer)
{
    // Of comes first, so off a world server the call raises before any argument is looked at.
    Storage& storage = Storage::Of(L);
    std::string key = CheckKeyArgs(L, forPlayer);
    ScriptCallback callback = CheckCallback(L, forPlayer ? 3 : 2);
    storage.Get(L, key, callback);
    return 0;
}

int SetValue(lua_State* L, bool forPlayer)
{
    Storage& storage = Storage::Of(L);
    std::string key = CheckKeyArgs(L, forPlayer);
    int valueIndex = forPlayer ? 3 : 2;
    // Only an absent argument is rejected here. An explicit nil passes on to the writer like any
    // other value.
    if (lua_isnone(L, valueIndex))
        luaL_argerror(L, valueIndex, kValueExpected);
    std::string text;
    // The value is written out before the optional callback is checked, so its text is taken while
    // the value still sits at valueIndex.
    bool storable = WriteStoredValue(L, valueIndex, text);
    ScriptCallback callback = OptCallback(L, valueIndex + 1);
    // A value the writer cannot store reaches the back end never; its caller learns why.
    if (!storable)
        AnswerAtOnce(L, callback, uint16_t(InvalidValue));
    else
        storage.Set(L, key, std::move(text), callback);
    return 0;
}

int UpdateValue(lua_State* L, bool forPlayer)
{
    Storage& storage = Storage::Of(L);
    std::string key = CheckKeyArgs(L, forPlayer);
    int modifierIndex = forPlayer ? 3 : 2;
    // The modifier is required, while the final callback may be omitted.
    ScriptCallback modifier = CheckCallback(L, modifierIndex);
    ScriptCallback callback = OptCallback(L, modifierIndex + 1);
    storage.Update(L, key, modifier, callback);
    return 0;
}

int IncrementValue(lua_State* L, bool forPlayer)
{
    Storage& storage = Storage::Of(L);
    std::string key = CheckKeyArgs(L, forPlayer);
    int amountIndex = forPlayer ? 3 : 2;
    // The amount is checked as a signed 64-bit integer before any request exists.
    auto amount = CheckWireInteger<int64_t>(L, amountIndex);
    ScriptCallback callback = OptCallback(L, amountIndex + 1);
    storage.Increment(L, key, amount, callback);
    return 0;
}

int DeleteValue(lua_State* L, bool forPlayer)
{
    Storage& storage = Storage::Of(L);
    std::string key = CheckKeyArgs(L, forPlayer);
    ScriptCallback callback = OptCallback(L, forPlayer ? 3 : 2);
    storage.Delete(L, key, callback);
    return 0;
}

int SearchValue(lua_State* L, bool forPlayer)
{
    Storage& storage = Storage::Of(L);
    std::string key = CheckKeyArgs(L, forPlayer);
    int limitIndex = forPlayer ? 3 : 2;
    // Limit, cursor and callback sit at three consecutive positions, and all three are checked
    // before Search is called.
    uint16_t limit = CheckPageLimit(L, limitIndex);
    std::string cursor = CheckCursor(L, limitIndex + 1);
    ScriptCallback callback = CheckCallback(L, limitIndex + 2);
    storage.Search(L, key, limit, cursor, callback);
    return 0;
}

// Fixes the bool at compile time, so each plain and player static becomes its own lua_CFunction
// while sharing one body.
template <int (*Static)(lua_State*, bool), bool ForPlayer> int Bind(lua_State* L)
{
    return Static(L, ForPlayer);
}

// The closing null pair marks the end of the list for the registration.
const TypeMember kStaticMethods[] = {
    {"GetValue", Bind<GetValue, false>},
    {"GetPlayerValue", Bind<GetValue, true>},
    {"SetValue", Bind<SetValue, false>},
    {"SetPlayerValue", Bind<SetValue, true>},
    {"UpdateValue", Bind<UpdateValue, false>},
    {"UpdatePlayerValue", Bind<UpdateValue, true>},
    {"IncrementValue", Bind<IncrementValue, false>},
    {"IncrementPlayerValue", Bind<IncrementValue, true>},
    {"DeleteValue", Bind<DeleteValue, false>},
    {"DeletePlayerValue", Bind<DeleteValue, true>},
    {"SearchValue", Bind<SearchValue, false>},
    {"SearchPlayerValue", Bind<SearchValue, true>},
    {nullptr, nullptr},
};

// The answer's body is dropped and only its error is passed on. A missing response counts as
// kStorageTimeout.
template <class Response> void HandleDefault(lua_State* L, uint64_t requestId, std::unique_ptr<Response> response)
{
    Storage::DefaultResponseHandler(L, requestId, ErrorOf(response, kStorageTimeout));
}

} // namespace

// The byte indexes the request's own table. For SetValue, byte 8 maps to ConcurrentModification,
// while GetValue's four-entry table turns the same byte into UnknownError.
uint16_t SetValueResponse::GetError() const
{
    return MapTableError(table, kSetValueErrors, kStorageOtherError, kStorageTimeout);
}

uint16_t GetValueResponse::GetError() const
{
    return MapTableError(table, kGetOrDeleteValueErrors, kStorageOtherError, kStorageTimeout);
}

uint16_t DeleteValueResponse::GetError() const
{
    return MapTableError(table, kGetOrDeleteValueErrors, kStorageOtherError, kStorageTimeout);
}

// Byte 5 maps to InvalidAttributes here, but to ValueTooLarge for SetValue.
uint16_t IncrementValueResponse::GetError() const
{
    return MapTableError(table, kIncrementValueErrors, kStorageOtherError, kStorageTimeout);
}

// Here byte 3 maps to CursorInvalidLimit and byte 5 to InvalidKey, unlike the other tables.
uint16_t SearchValueResponse::GetError() const
{
    return MapTableError(table, kSearchValueErrors, kStorageOtherError, kStorageTimeout);
}

SetValueRequest::SetValueRequest(Callback handler, std::string entryKey, std::string valueText,
                                 StorageAttributes entryAttributes, uint64_t entryVersion)
    : Request(std::move(handler))
    , key(std::move(entryKey))
    , value(std::move(valueText))
    , attributes(std::move(entryAttributes))
    , version(entryVersion)
{
}

flatbuffers::Offset<void> SetValueRequest::Build(flatbuffers::FlatBufferBuilder& builder)
{
    // All strings are created before CreateSetValueRequest starts its table, because the builder
    // cannot nest them inside an open table.
    auto keyOffset = builder.CreateString(key);
    auto valueOffset = builder.CreateString(value);
    auto attributesOffset = BuildAttributes(builder, attributes);
    return Persistence::CreateSetValueRequest(builder, keyOffset, valueOffset, version, attributesOffset).Union();
}

IncrementValueRequest::IncrementValueRequest(Callback handler, std::string entryKey, int64_t incrementAmount,
                                             StorageAttributes entryAttributes)
    : Request(std::move(handler))
    , key(std::move(entryKey))
    , amount(incrementAmount)
    , attributes(std::move(entryAttributes))
{
}

flatbuffers::Offset<void> IncrementValueRequest::Build(flatbuffers::FlatBufferBuilder& builder)
{
    auto keyOffset = builder.CreateString(key);
    auto attributesOffset = BuildAttributes(builder, attributes);
    return Persistence::CreateIncrementValueRequest(builder, keyOffset, amount, attributesOffset).Union();
}

SearchValueRequest::SearchValueRequest(Callback handler, std::string searchKey, uint16_t pageLimit,
                                       std::string pageCursor)
    : Request(std::move(handler))
    , key(std::move(searchKey))
    , limit(pageLimit)
    , cursor(std::move(pageCursor))
{
}

flatbuffers::Offset<void> SearchValueRequest::Build(flatbuffers::FlatBufferBuilder& builder)
{
    auto keyOffset = builder.CreateString(key);
    // A default offset leaves the field absent, so an empty cursor sends a request without any
    // cursor.
    flatbuffers::Offset<flatbuffers::String> cursorOffset;
    if (!cursor.empty())
        cursorOffset = builder.CreateString(cursor);
    return Persistence::CreateSearchValueRequest(builder, keyOffset, limit, cursorOffset).Union();
}

bool WriteStoredValue(lua_State* L, int index, std::string& text)
{
    Lua::VM& vm = Lua::VM::FromState(L);
    // The protected call pushes onto the stack, which would shift a relative index. The absolute
    // index keeps pointing at the value.
    index = lua_absindex(L, index);
    // The writer raises for what it cannot write (a userdata without __toliteral, a table
    // that holds itself); that is logged here and ends with the caller, not its script.
    if (vm.Protected(L, 0, 0, [&](lua_State* S) { text = Lua::ToLiteral(S, index); }) != LUA_OK)
    {
        vm.TakeLastStatus();
        return false;
    }
    // Functions, threads and buffers write nothing at all.
    return !text.empty();
}

void Storage::Register(lua_State* L)
{
    RegisterTwoWayEnum(L, kStorageErrorEnum, kStorageErrorNames);
    RegisterServiceType(L, "Storage", kStaticMethods);
}

void Storage::Get(lua_State* L, const std::string& key, const ScriptCallback& callback)
{
    // The callback is recorded first, and its id doubles as the request id when this call is the
    // one that sends the read.
    uint32_t id = AddPendingCallback(L, callback);
    // A joinable read of the key is already in flight: this caller is added to its waiters and no
    // request is sent.
    if (auto open = joinableReads.find(key); open != joinableReads.end())
    {
        reads[open->second].waiters.push_back(id); // answered by the read already in flight
        return;
    }
    // The new read is filed under its own id and made the key's joinable read. Both entries are
    // removed again in HandleGetValueResponse.
    reads[id] = SharedRead{key, {id}};
    joinableReads[key] = id;
    ServiceHost::Of(L).SendRequestWithId(id, std::make_unique<GetValueRequest>(&HandleGetValueResponse, key));
}

void Storage::Set(lua_State* L, const std::string& key, std::string valueText, const ScriptCallback& callback)
{
    // Called before the send, so a Get that follows cannot join a read that might answer with the
    // value this write replaces.
    WriteSent(key);
    SendRequest(L, callback,
                std::make_unique<SetValueRequest>(&HandleDefault<SetValueResponse>, key, std::move(valueText),
                                                  StorageAttributes(), 0));
}

void Storage::Increment(lua_State* L, const std::string& key, int64_t amount, const ScriptCallback& callback)
{
    WriteSent(key);
    SendRequest(L, callback,
                std::make_unique<IncrementValueRequest>(&HandleDefault<IncrementValueResponse>, key, amount,
                                                        StorageAttributes()));
}

void Storage::Delete(lua_State* L, const std::string& key, const ScriptCallback& callback)
{
    WriteSent(key);
    SendRequest(L, callback, std::make_unique<DeleteValueRequest>(&HandleDefault<DeleteValueResponse>, key));
}

void Storage::Search(lua_State* L, const std::string& key, uint16_t limit, const std::string& cursor,
                     const ScriptCallback& callback)
{
    // Searches neither close nor join shared reads; each one sends its own request.
    SendRequest(L, callback, std::make_unique<SearchValueRequest>(&HandleSearchValueResponse, key, limit, cursor));
}

void Storage::DefaultResponseHandler(lua_State* L, uint64_t requestId, uint16_t error)
{
    luaL_checkstack(L, 2, kDefaultResponseLabel);
    // The count passed includes the error itself. The default answer therefore gives the callback
    // the error alone, whereas the search handler pushes two values and passes 3.
    ResolveWithError(L, requestId, error, 1);
}

void Storage::HandleGetValueResponse(lua_State* L, uint64_t requestId, std::unique_ptr<GetValueResponse> response)
{
    luaL_checkstack(L, 4, kGetValueResponseLabel);
    Storage& storage = Storage::Of(L);
    // The waiters leave before any callback runs: a read of the key from inside one sends
    // a request of its own.
    std::vector<uint32_t> waiters{uint32_t(requestId)};
    // An id with no shared read on record leaves the requester as the only waiter.
    if (auto found = storage.reads.find(uint32_t(requestId)); found != storage.reads.end())
    {
        auto open = storage.joinableReads.find(found->second.key);
        // The entry is erased only if it still names this read. Example: read 5 of "k" is in
        // flight, a Set of "k" closes it, and a new Get sends read 9. When read 5 answers,
        // joinableReads keeps "k" pointing at 9.
        if (open != storage.joinableReads.end() && open->second == found->first)
            storage.joinableReads.erase(open);
        waiters = std::move(found->second.waiters);
        storage.reads.erase(found);
    }

    uint16_t error = ErrorOf(response, kStorageTimeout);
    // The entry is left null when there is an error or the answer carries no result.
    const Persistence::StorageEntry* entry =
        error == 0 && response->table->result() != nullptr ? response->table->result()->entry() : nullptr;
    if (entry == nullptr)
        lua_pushnil(L); // no value stored, or the error says why not
    else if (!Game::Of(L).LoadLiteral(L, TextOf(entry->key()), TextOf(entry->value())))
    {
        lua_pushnil(L);
        error = uint16_t(InvalidValue);
    }
    // Every waiter is resolved with its own copy of this one value and the same error, as two
    // arguments.
    int value = lua_gettop(L);
    Game& game = Game::Of(L);
    for (uint32_t waiter : waiters)
    {
        lua_pushvalue(L, value);
        lua_pushinteger(L, error);
        game.ResolvePendingCallback(L, waiter, 2);
    }
    // Drops the shared value, restoring the stack to where it was on entry.
    lua_settop(L, value - 1);
}

void Storage::HandleSearchValueResponse(lua_State* L, uint64_t requestId,
                                        std::unique_ptr<SearchValueResponse> response)
{
    luaL_checkstack(L, 4, kSearchValueResponseLabel);
    Game& game = Game::Of(L);
    uint16_t error = ErrorOf(response, kStorageTimeout);
    // The result is null whenever the answer has an error or carries no result.
    const Persistence::SearchValueResult* result = ResultOf(response, error);
    if (result == nullptr)
    {
        // The callback always receives three arguments, results, cursor and error; here the first
        // two are nil.
        lua_pushnil(L);
        lua_pushnil(L);
        ResolveWithError(L, requestId, error, 3);
        return;
    }
    lua_newtable(L);
    int results = lua_gettop(L);
    int count = 0;
    if (const auto* entries = result->entries())
    {
        for (const Persistence::StorageEntry* entry : *entries)
        {
            std::string key = TextOf(entry->key());
            // An entry whose value does not read is left out, and the numbering closes up.
            if (!game.LoadLiteral(L, key, TextOf(entry->value())))
                continue;
            // Each item is a one-pair table {[key] = value}, with the loaded value found just
            // below the new table and the key string. rawseti pops the item, and lua_pop drops the
            // value. For example, entries a=1, one that fails to load, and c=3 give {{a=1},
            // {c=3}}.
            lua_createtable(L, 0, 1);
            lua_pushlstring(L, key.data(), key.size());
            lua_pushvalue(L, -3);
            lua_rawset(L, -3);
            lua_rawseti(L, results, ++count);
            lua_pop(L, 1);
        }
    }
    // An absent cursor is pushed as nil. The callback then gets the results, the cursor and error
    // 0.
    PushTextOrNil(L, result->cursor());
    ResolveWithError(L, requestId, 0, 3);
}

} // namespace Quorvale::Server::RPC
