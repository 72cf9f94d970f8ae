// What the back-end services share beyond the request core: the registration of their
// script types, the argument checks of their script functions (texts, amounts, limits,
// cursors, a player's user id, callbacks), the pushing of answer texts and of arrays of
// result objects, the error an answer reports, which falls back to the service's
// missing-response value when the answer is absent or carries no table of the request's
// kind, and the last step of every answer handler.
#pragma once

#include "game/core/Object.h"
#include "script/Type.h"

#include <flatbuffers/flatbuffers.h>
#include <lua.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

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

// A whole number from 0 to maximum, taken with the standard number check. Fractions,
// negative numbers, NaN and numbers past maximum raise the argument error
// kWholeNumberExpected at index; nothing is ever converted out of range.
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

// Callbacks. A script function checks every argument before it takes a reference, so
// that nothing raised after it leaves one behind: a required callback in the middle of
// the arguments is checked with RequireCallback and referenced last with CallbackRef.

// The argument error "function expected" at index unless it is a function.
void RequireCallback(lua_State* L, int index);
// The registry reference of the callback at index when it is a function, else 0 (an
// optional callback given as anything else means none).
int32_t CallbackRef(lua_State* L, int index);
// RequireCallback, then CallbackRef: for a callback that is the last argument checked.
int32_t CheckCallback(lua_State* L, int index);

// A page size of 1 to 65535 entries, the wire's unsigned 16 bits: fractions, numbers
// out of range and NaN raise kWholePositiveNumberExpected.
uint16_t CheckPageLimit(lua_State* L, int index);
// A limit the wire carries in 16 bits: a number whose whole part is from 1 to 32767 (a
// signed field) or to 65535 (an unsigned one); anything else is the argument error
// kLimitOutOfRange rather than a silently cut number.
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

// The service's value for an error byte: map[byte], or other for a byte past its end.
uint16_t MapErrorByte(uint8_t byte, std::span<const uint16_t> map, uint16_t other);

// The error a handler reports: the response's own, or missing when there is no response
// (a time-out) or it carries no table of the request's kind, which is not read.
template <class Resp> uint16_t ErrorOf(const Resp* response, uint16_t missing)
{
    return response != nullptr && response->table ? response->GetError() : missing;
}
template <class Resp> uint16_t ErrorOf(const std::unique_ptr<Resp>& response, uint16_t missing)
{
    return ErrorOf(response.get(), missing);
}

// ErrorOf, where an answer that claims success without the record it owes (recordPresent
// false) reports missing too.
template <class Resp> uint16_t ReportedError(const Resp* response, bool recordPresent, uint16_t missing)
{
    uint16_t error = ErrorOf(response, missing);
    return error == 0 && !recordPresent ? missing : error;
}

// The last step of a response handler: the game must still be a world server ("not
// supported on client"), then the script's callback of the request, if any, is called
// with the count values on top of the stack, in its owner's environment.
void ResolveCallback(lua_State* L, uint64_t requestId, int count);
// Pushes the error after the result values already pushed and resolves with all count
// values, the error included.
void ResolveWithError(lua_State* L, uint64_t requestId, uint16_t error, int count);

} // namespace Quorvale::Server::RPC
