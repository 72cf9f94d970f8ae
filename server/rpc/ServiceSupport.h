// What the back-end services share beyond the request core: the registration of their
// script types, the argument checks of their script functions (texts, whole numbers in
// the range of their wire fields, limits, cursors, a player's user id, callbacks and their
// owners, HTTP texts), the pushing of answer texts and of arrays of result objects, the
// error an answer reports, which falls back to the service's missing-response value only
// when the answer is absent or carries no table of the request's kind, and the last step
// of every answer handler.
#pragma once

#include "game/core/Object.h"
#include "script/Type.h"
#include "server/rpc/ErrorByte.h"
#include "server/rpc/Request.h"

#include <flatbuffers/flatbuffers.h>
#include <lua.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace Quorvale::Server::RPC {

// A service's script type: no base, static functions only.
void RegisterServiceType(lua_State* L, const char* name, const TypeMember* staticMethods);
// A result or transaction type, base Object; any member list may be null.
void RegisterObjectType(lua_State* L, const TypeName& name, const TypeMember* getters,
                        const TypeMember* methods = nullptr, const TypeMember* staticMethods = nullptr);

inline constexpr const char* kWholeNumberExpected = "whole number expected";
inline constexpr const char* kWholePositiveNumberExpected = "whole positive number expected";
inline constexpr const char* kStringOrNilExpected = "string or nil expected";
inline constexpr const char* kLimitOutOfRange = "limit must be from 1 to %d";

// A whole number from minimum to maximum, taken with the standard number check: every
// integer argument is checked against the range of the wire field it fills. Fractions,
// NaN, infinities and numbers out of range raise the argument error kWholeNumberExpected
// at index; nothing is ever converted out of range or cut.
int64_t CheckWholeNumber(lua_State* L, int index, int64_t minimum, int64_t maximum);
// CheckWholeNumber over the whole range of the wire field's type.
template <class Field> Field CheckWireInteger(lua_State* L, int index)
{
    static_assert(std::is_integral_v<Field> && sizeof(Field) <= sizeof(int64_t) &&
                      !(std::is_unsigned_v<Field> && sizeof(Field) == sizeof(int64_t)),
                  "a field whose range an int64_t holds");
    return Field(CheckWholeNumber(L, index, std::numeric_limits<Field>::min(), std::numeric_limits<Field>::max()));
}
// An amount: a whole number from 0 to maximum.
uint32_t CheckWholeAmount(lua_State* L, int index, uint32_t maximum = UINT32_MAX);

// A copy of the text at index (zero bytes included), with the standard string check.
std::string CheckText(lua_State* L, int index);
// A text argument like CheckText, where nil or nothing gives the empty text.
std::string OptText(lua_State* L, int index);

// A holder or user named by a text, or by a player (its user id).
using HolderCheck = std::string (*)(lua_State* L, int index);

// A copy of the user id of the player at index, with the player check's errors; empty
// when the player no longer has its user record.
std::string CheckPlayerUserId(lua_State* L, int index);

// Callbacks, modifiers and listeners. A script function checks every argument, the owner
// of each function it is given included (which raises for a function no behaviour owns),
// before it takes a reference or consumes anything, so that a call that raises leaves
// nothing behind: the function is checked with CheckCallback or OptCallback in its place
// among the arguments, and referenced only by the step that records or sends it.
struct ScriptCallback
{
    // The function's argument position, valid while the script function runs; 0: none.
    int index = 0;
    // The behaviour the function belongs to; without a function, the running behaviour.
    std::shared_ptr<Object> owner;

    explicit operator bool() const { return index != 0; }
};

// The argument error "function expected" at index unless it is a function: for a service
// that checks its arguments before the world server, and the owner after it.
void RequireCallback(lua_State* L, int index);
// RequireCallback, then the function's owner.
ScriptCallback CheckCallback(lua_State* L, int index);
// An optional callback: the function at index with its owner, or, for anything else
// (nil, none, another value), no function and the running behaviour as the owner.
ScriptCallback OptCallback(lua_State* L, int index);
// A registry reference to the checked function; 0 for none.
int32_t ReferenceCallback(lua_State* L, const ScriptCallback& callback);
// Records the checked callback, referenced now, under a new request id and returns it.
uint32_t AddPendingCallback(lua_State* L, const ScriptCallback& callback);
// Sends the request under a new id that records the checked callback.
void SendRequest(lua_State* L, const ScriptCallback& callback, std::unique_ptr<BaseRequest> request);
// The answer to a call the service refuses itself, before anything reaches the back end:
// calls the callback at once, in its owner's environment, with the error alone. It takes
// no reference and no request id, so the ids of the requests sent stay consecutive.
void AnswerAtOnce(lua_State* L, const ScriptCallback& callback, uint16_t error);

// A page size of 1 to 65535 entries, the wire's unsigned 16 bits: fractions, numbers
// out of range and NaN raise kWholePositiveNumberExpected.
uint16_t CheckPageLimit(lua_State* L, int index);
// A limit the wire carries in 16 bits: a whole number from 1 to 32767 (a signed field)
// or to 65535 (an unsigned one); anything else is the argument error kLimitOutOfRange
// rather than a silently cut number.
int32_t CheckSignedLimit(lua_State* L, int index);
int32_t CheckUnsignedLimit(lua_State* L, int index);
// A page cursor: a text, or a number in its text form; nil is no cursor. No value at all
// is refused (kStringOrNilExpected), as a call that stops after the limit most likely
// forgot the cursor.
std::string CheckCursor(lua_State* L, int index);

// An answer's text; an absent one reads as empty.
std::string TextOf(const flatbuffers::String* text);
// Pushes the whole text, zero bytes included; returns 1, a getter's result count.
int PushText(lua_State* L, const std::string& text);
// Pushes the text, or nil when it is absent.
void PushTextOrNil(lua_State* L, const flatbuffers::String* text);

// Pushes an array of one object per table, in vector order, each made by make(table) and
// pushed not owned by the script. An absent vector gives an empty array; a null element
// (which the verifier does not allow) is skipped.
template <class Table, class Make>
void PushObjectArray(lua_State* L, const flatbuffers::Vector<flatbuffers::Offset<Table>>* tables, Make make)
{
    int count = tables != nullptr ? int(tables->size()) : 0;
    lua_checkstack(L, 2);
    lua_createtable(L, count, 0);
    int index = 0;
    for (int i = 0; i < count; ++i)
    {
        const Table* table = tables->Get(flatbuffers::uoffset_t(i));
        if (table == nullptr)
            continue;
        std::shared_ptr<Object> object = make(*table);
        object->Push(L, false);
        lua_rawseti(L, -2, ++index);
    }
}

// The error a handler reports: the response's own, or missing when there is no response
// (a time-out) or it carries no table of the request's kind, which is not read. An answer
// whose error byte says success is one, whatever result or record it lacks: the handler
// gives nil (or the empty list its service names) in the place of each absent one alone.
template <class Resp> uint16_t ErrorOf(const Resp* response, uint16_t missing)
{
    return response != nullptr && response->table ? response->GetError() : missing;
}
template <class Resp> uint16_t ErrorOf(const std::unique_ptr<Resp>& response, uint16_t missing)
{
    return ErrorOf(response.get(), missing);
}
// The result of a successful answer (error 0), null for any other or one without it.
template <class Resp> auto ResultOf(const std::unique_ptr<Resp>& response, uint16_t error)
{
    return error == 0 && response && response->table ? response->table->result() : nullptr;
}

// HTTP texts a script gives, checked where it gives them so that none can change the
// request around it.
// Whether text is an HTTP token (a header name): one or more letters, digits or
// !#$%&'*+-.^_`|~.
bool IsHTTPToken(std::string_view text);
// Whether text holds a control character: a byte below 0x20 (CR, LF and NUL among them)
// or 0x7F; a tab may be let through, as in a header value, where it is whitespace.
bool HasControlCharacter(std::string_view text, bool tabAllowed = false);

// The last step of a response handler: the game must still be a world server ("not
// supported on client"), then the script's callback of the request, if any, is called
// with the count values on top of the stack, in its owner's environment.
void ResolveCallback(lua_State* L, uint64_t requestId, int count);
// Pushes the error after the result values already pushed and resolves with all count
// values, the error included.
void ResolveWithError(lua_State* L, uint64_t requestId, uint16_t error, int count);

} // namespace Quorvale::Server::RPC
