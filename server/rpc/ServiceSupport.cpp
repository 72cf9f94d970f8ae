// The argument checks, answer reading and handler steps the back-end services share.
#include "server/rpc/ServiceSupport.h"

#include "game/core/Behaviour.h"
#include "game/core/Game.h"
#include "game/core/PendingCallbacks.h"
#include "game/core/Timer.h"
#include "game/network/Player.h"
#include "script/VM.h"
#include "server/rpc/ServiceHost.h"

#include <lualib.h>

#include <cmath>
#include <cstdio>

namespace Quorvale::Server::RPC {
namespace {

constexpr int32_t kSignedLimitMax = 32767;
constexpr int32_t kUnsignedLimitMax = 65535;

// Written so that NaN fails every comparison; -0 passes as 0. The bound past maximum is
// maximum + 1, which a double holds exactly where it might not hold maximum (2^63 - 1).
bool IsWholeWithin(double x, int64_t minimum, int64_t maximum)
{
    // Examples with the range 1 to 65535: 65535 passes because it is below 65536, 65535.5 fails
    // the whole-number test, and 0 fails the lower bound. +inf fails the upper bound and -inf the
    // lower one.
    return std::trunc(x) == x && x >= double(minimum) && x < double(maximum) + 1.0;
}

int32_t CheckLimit(lua_State* L, int index, int32_t max)
{
    // Fractions are refused here rather than truncated: 2.5 raises, 2 passes.
    double value = luaL_checknumber(L, index);
    if (!IsWholeWithin(value, 1, max))
    {
        char message[64];
        std::snprintf(message, sizeof(message), kLimitOutOfRange, int(max));
        luaL_argerror(L, index, message);
    }
    // The value is whole and from 1 to max, so this conversion is exact.
    return int32_t(value);
}

} // namespace

void RegisterServiceType(lua_State* L, const char* name, const TypeMember* staticMethods)
{
    // Value-initialised, so every member not set below stays zero or null.
    TypeDescriptor descriptor{};
    descriptor.name = name;
    descriptor.staticMethods = staticMethods;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

void RegisterObjectType(lua_State* L, const TypeName& name, const TypeMember* getters, const TypeMember* methods,
                        const TypeMember* staticMethods)
{
    TypeDescriptor descriptor{};
    descriptor.name = name.name.c_str();
    // Result and transaction types are registered with Object as their base.
    descriptor.baseCode = Object::typeName.code;
    descriptor.staticMethods = staticMethods;
    descriptor.methods = methods;
    descriptor.getters = getters;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

int64_t CheckWholeNumber(lua_State* L, int index, int64_t minimum, int64_t maximum)
{
    double x = luaL_checknumber(L, index);
    if (!IsWholeWithin(x, minimum, maximum))
        luaL_argerror(L, index, kWholeNumberExpected);
    // x is whole and within an int64_t range, so the conversion neither rounds nor overflows.
    return int64_t(x);
}

uint32_t CheckWholeAmount(lua_State* L, int index, uint32_t maximum)
{
    // With the default maximum the range is 0 to 4294967295, which fits int64_t, so the result
    // fits uint32_t.
    return uint32_t(CheckWholeNumber(L, index, 0, maximum));
}

std::string CheckText(lua_State* L, int index)
{
    size_t length = 0;
    // The length is passed on, so embedded zero bytes are kept. As is standard in Lua, a number
    // argument is converted to its text.
    const char* text = luaL_checklstring(L, index, &length);
    return std::string(text, length);
}

std::string OptText(lua_State* L, int index)
{
    if (lua_isnoneornil(L, index))
        return std::string();
    return CheckText(L, index);
}

std::string CheckPlayerUserId(lua_State* L, int index)
{
    // CheckPlayer raises for anything that is not a player. A player without a user record gives
    // the empty id.
    std::shared_ptr<Player> player = CheckPlayer(L, index);
    const std::shared_ptr<User>& user = player->GetUser();
    return user ? user->GetRecord().id : std::string();
}

void RequireCallback(lua_State* L, int index)
{
    luaL_argcheck(L, lua_isfunction(L, index), index, kFunctionExpected);
}

ScriptCallback CheckCallback(lua_State* L, int index)
{
    RequireCallback(L, index);
    // The index is stored as absolute, so it stays valid after the caller pushes more values. The
    // owner lookup raises here, before any reference is taken.
    return {lua_absindex(L, index), GetFunctionOwnerBehaviourAt(L, index)};
}

ScriptCallback OptCallback(lua_State* L, int index)
{
    if (lua_isfunction(L, index))
        return CheckCallback(L, index);
    // Index 0 marks that there is no function, which makes the ScriptCallback false.
    return {0, GetFunctionOwnerBehaviour(L, 0)};
}

int32_t ReferenceCallback(lua_State* L, const ScriptCallback& callback)
{
    // A reference is taken only for a present function; 0 stands for none.
    return callback ? Lua::Ref(L, callback.index) : 0;
}

uint32_t AddPendingCallback(lua_State* L, const ScriptCallback& callback)
{
    Game& game = Game::Of(L);
    // ReferenceCallback is evaluated as an argument, so the reference exists before the game
    // records it under the new id that is returned.
    return game.AddPendingCallback(callback.owner, ReferenceCallback(L, callback));
}

void SendRequest(lua_State* L, const ScriptCallback& callback, std::unique_ptr<BaseRequest> request)
{
    // The host is looked up first, so on a client the call raises before any reference or pending
    // callback is recorded.
    ServiceHost& host = ServiceHost::Of(L);
    host.SendRequestWithId(AddPendingCallback(L, callback), std::move(request));
}

void AnswerAtOnce(lua_State* L, const ScriptCallback& callback, uint16_t error)
{
    if (!callback)
        return;
    lua_checkstack(L, 2);
    // The function is pushed with the error as its only argument. That makes two stack slots, the
    // reason for the checkstack above.
    lua_pushvalue(L, callback.index);
    lua_pushinteger(L, error);
    PendingCallbacks::Call(L, callback.owner, 1);
}

uint16_t CheckPageLimit(lua_State* L, int index)
{
    double x = luaL_checknumber(L, index);
    // Example: 0 and 65536 raise, 1 and 65535 pass, and 100.5 raises.
    if (!IsWholeWithin(x, 1, kUnsignedLimitMax))
        luaL_argerror(L, index, kWholePositiveNumberExpected);
    return uint16_t(x);
}

int32_t CheckSignedLimit(lua_State* L, int index)
{
    return CheckLimit(L, index, kSignedLimitMax);
}

int32_t CheckUnsignedLimit(lua_State* L, int index)
{
    return CheckLimit(L, index, kUnsignedLimitMax);
}

std::string CheckCursor(lua_State* L, int index)
{
    // A missing argument is LUA_TNONE, which is neither nil nor a text or number, so it raises
    // below.
    int type = lua_type(L, index);
    if (type == LUA_TNIL)
        return std::string();
    if (type != LUA_TSTRING && type != LUA_TNUMBER)
        luaL_argerror(L, index, kStringOrNilExpected);
    size_t length = 0;
    // For a number, lua_tolstring converts the value in place to its text form, so 42 becomes
    // "42".
    const char* text = lua_tolstring(L, index, &length);
    return std::string(text, length);
}

std::string TextOf(const flatbuffers::String* text)
{
    return text != nullptr ? std::string(text->data(), text->size()) : std::string();
}

int PushText(lua_State* L, const std::string& text)
{
    // The length is given explicitly, so zero bytes inside the text are pushed too.
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

void PushTextOrNil(lua_State* L, const flatbuffers::String* text)
{
    if (text == nullptr)
        lua_pushnil(L);
    else
        lua_pushlstring(L, text->data(), text->size());
}

bool IsHTTPToken(std::string_view text)
{
    // The non-alphanumeric characters an HTTP token allows.
    constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
    if (text.empty())
        return false;
    for (char c : text)
    {
        // The ASCII ranges are tested directly, so the result does not depend on the locale.
        bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alphanumeric && kSymbols.find(c) == std::string_view::npos)
            return false;
    }
    return true;
}

bool HasControlCharacter(std::string_view text, bool tabAllowed)
{
    for (char c : text)
    {
        // The byte is read as unsigned, so bytes from 0x80 up are not treated as negative; they
        // pass as non-control characters.
        auto byte = static_cast<unsigned char>(c);
        // Example: LF (0x0A) and DEL (0x7F) are always found; tab (0x09) is let through only when
        // tabAllowed is set.
        if ((byte < 0x20 || byte == 0x7F) && !(tabAllowed && c == '\t'))
            return true;
    }
    return false;
}

void ResolveCallback(lua_State* L, uint64_t requestId, int count)
{
    // The result is discarded; this call only raises "not supported on client".
    ServiceHost::Of(L);
    // Request ids come from the game's 32-bit counter.
    Game::Of(L).ResolvePendingCallback(L, uint32_t(requestId), count);
}

void ResolveWithError(lua_State* L, uint64_t requestId, uint16_t error, int count)
{
    lua_checkstack(L, 1);
    // The error is pushed last, so with two results already pushed the caller passes a count of 3.
    lua_pushinteger(L, error);
    ResolveCallback(L, requestId, count);
}

} // namespace Quorvale::Server::RPC
