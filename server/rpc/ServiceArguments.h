// What the services' script functions share when they read their arguments and hand back
// their results: callbacks, optional texts, the 16-bit limits the wire carries, and
// arrays of result objects built from a vector of answer tables.
#pragma once

#include "server/rpc/ServiceSupport.h"

#include "game/core/Object.h"

#include <flatbuffers/flatbuffers.h>
#include <lua.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Quorvale::Server::RPC {

// A text argument like CheckText, where nil or nothing gives the empty text.
std::string OptText(lua_State* L, int index);

// A required callback: raises "function expected" at index unless it is a function; its
// reference is taken later, with CallbackRef.
void RequireCallback(lua_State* L, int index);
// The registry reference of the callback at index when it is a function, else 0 (an
// optional callback given as anything else means none). Taken last, once nothing can
// raise before the request is sent, so that no reference is left behind.
int32_t CallbackRef(lua_State* L, int index);

// A limit the wire carries in 16 bits: a number whose whole part is from 1 to 32767 (a
// signed field) or to 65535 (an unsigned one); anything else is an argument error rather
// than a silently cut number.
int32_t CheckSignedLimit(lua_State* L, int index);
int32_t CheckUnsignedLimit(lua_State* L, int index);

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

// The error a response handler reports: missing when the request got no answer (no
// response) or when the answer claims success without the record it owes; else the
// answer's own.
template <class Resp> uint16_t ReportedError(const Resp* response, bool recordPresent, uint16_t missing)
{
    if (response == nullptr)
        return missing;
    uint16_t error = response->GetError();
    return error == 0 && !recordPresent ? missing : error;
}

// Pushes the error after the result values already pushed and hands all count values to
// the callback waiting under the request id (on a world server only).
void ResolveWithError(lua_State* L, uint64_t requestId, uint16_t error, int32_t count);

// Pushes the text, or nil when it is absent.
void PushTextOrNil(lua_State* L, const flatbuffers::String* text);
// A text read from an answer: empty when absent.
std::string TextOf(const flatbuffers::String* text);

inline constexpr const char* kLimitOutOfRange = "limit must be from 1 to %d";

} // namespace Quorvale::Server::RPC
