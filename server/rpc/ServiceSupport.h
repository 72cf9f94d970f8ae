// What the back-end services share beyond the request core: the registration of their
// script types, the argument checks of their script functions (amounts, a player's user
// id, callbacks), the reading of an answer's texts and of its error, which falls back to
// the service's missing-response value when the answer is absent or carries no table of
// the request's kind.
#pragma once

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

// A whole number from 0 to maximum, taken with the standard number check. Fractions,
// negative numbers, NaN and numbers past maximum raise the argument error
// kWholeNumberExpected at index; nothing is ever converted out of range.
uint32_t CheckWholeAmount(lua_State* L, int index, uint32_t maximum = UINT32_MAX);

// A copy of the text at index (zero bytes included), with the standard string check.
std::string CheckText(lua_State* L, int index);

// A holder or user named by a text, or by a player (its user id).
using HolderCheck = std::string (*)(lua_State* L, int index);

// A copy of the user id of the player at index, with the player check's errors; empty
// when the player no longer has its user record.
std::string CheckPlayerUserId(lua_State* L, int index);

// A registry reference to the required callback at index; the argument error
// "function expected" when it is not a function.
int32_t CheckCallback(lua_State* L, int index);
// A reference to the callback at index when it is a function; 0 (none) for anything else.
int32_t OptionalCallback(lua_State* L, int index);

// An answer's text; an absent one reads as empty.
inline std::string Text(const flatbuffers::String* text)
{
    return text != nullptr ? text->str() : std::string();
}
// Pushes the whole text, zero bytes included; returns 1, a getter's result count.
int PushText(lua_State* L, const std::string& text);

// The last step of a response handler: the game must still be a world server ("not
// supported on client"), then the script's callback of the request, if any, is called
// with the count values on top of the stack, in its owner's environment.
void ResolveCallback(lua_State* L, uint64_t requestId, int count);

// The service's value for an error byte: map[byte], or other for a byte past its end.
uint16_t MapErrorByte(uint8_t byte, std::span<const uint16_t> map, uint16_t other);

// The error a handler reports: the response's own, or missing when there is no response
// (a time-out) or it carries no table of the request's kind, which is not read.
template <class Resp> uint16_t ErrorOf(const std::unique_ptr<Resp>& response, uint16_t missing)
{
    return response && response->table ? response->GetError() : missing;
}

} // namespace Quorvale::Server::RPC
