// The HTTP client service: the request and response objects, the request table and the
// handler that turns the back end's answer into an HTTPResponse.
#include "server/rpc/HTTPClient.h"

#include "game/core/Game.h"
#include "game/core/ObjectChecks.h"
#include "game/streams/LuaJson.h"
#include "script/Type.h"
#include "script/VM.h"
#include "server/rpc/EnumTable.h"
#include "server/rpc/ServiceSupport.h"
#include "server/rpc/ServiceHost.h"

#include <lualib.h>

#include <array>
#include <cmath>
#include <string_view>

namespace Quorvale::Server {
namespace {

using Wire::rpc::http::HTTPNameValue;

// The position is the method's number: GET is 0 and OPTIONS is 6. NewRequest accepts that number
// and Build sends it as a byte, so reordering changes what the back end receives.
constexpr std::array kHTTPMethodNames{"GET", "POST", "PUT", "DELETE", "PATCH", "HEAD", "OPTIONS"};
static_assert(kHTTPMethodNames.size() == kHTTPMethodCount);

// Scripts see texts up to their first zero byte.
std::string_view BeforeZero(std::string_view text)
{
    // With no zero byte, find returns npos and substr keeps the whole text; "ab\0c" reads as "ab".
    return text.substr(0, text.find('\0'));
}

void PushBeforeZero(lua_State* L, std::string_view text)
{
    std::string_view shown = BeforeZero(text);
    lua_pushlstring(L, shown.data(), shown.size());
}

// Reads an absent pair, name or value as empty.
void ReadFields(const flatbuffers::Vector<flatbuffers::Offset<HTTPNameValue>>* pairs, HTTPFields& out)
{
    if (pairs == nullptr)
        return;
    for (const HTTPNameValue* pair : *pairs)
    {
        // A null pair is skipped. A later pair with the same name overwrites an earlier one.
        if (pair != nullptr)
            out[RPC::TextOf(pair->name())] = RPC::TextOf(pair->value());
    }
}

flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<HTTPNameValue>>> WriteFields(
    flatbuffers::FlatBufferBuilder& builder, const HTTPFields& fields)
{
    // One offset per entry, in the map's sorted name order. Both strings are created before their
    // pair table because a FlatBufferBuilder cannot build a string while a table is open.
    std::vector<flatbuffers::Offset<HTTPNameValue>> pairs;
    pairs.reserve(fields.size());
    for (const auto& [name, value] : fields)
        pairs.push_back(Wire::rpc::http::CreateHTTPNameValue(builder, builder.CreateString(name),
                                                             builder.CreateString(value)));
    return builder.CreateVector(pairs);
}

// SetHeader and SetQueryParameter: an empty value removes the entry. A header's value
// may hold no control character but the tab; its name must be a token. A query parameter
// may hold no control character, which would change the URL it is written into.
int SetField(lua_State* L, HTTPFields& fields, bool isHeader)
{
    // Every check runs before the map is touched, so a rejected argument leaves the fields
    // unchanged.
    std::string name = RPC::CheckText(L, 2);
    std::string value = RPC::OptText(L, 3);
    if (isHeader)
    {
        luaL_argcheck(L, RPC::IsHTTPToken(name), 2, kHeaderNameNotToken);
        luaL_argcheck(L, !RPC::HasControlCharacter(value, true), 3, kHeaderControlCharacter);
    }
    else
    {
        luaL_argcheck(L, !RPC::HasControlCharacter(name), 2, kControlCharacter);
        luaL_argcheck(L, !RPC::HasControlCharacter(value), 3, kControlCharacter);
    }
    // Erasing a name that is not there does nothing.
    if (value.empty())
        fields.erase(name);
    else
        fields[name] = std::move(value);
    // Only the request is left on the stack and returned, so calls chain: request:SetHeader(n,
    // v):SetBody(b).
    lua_settop(L, 1);
    return 1;
}

int NewRequest(lua_State* L)
{
    size_t length = 0;
    const char* url = luaL_checklstring(L, 1, &length);
    // The method arrives as a double. 2.5 passes the range check and becomes 2 (PUT) through
    // uint8_t; 7 and -1 fail the check.
    double method = luaL_checknumber(L, 2);
    // NaN fails both comparisons.
    if (!(method >= 0 && method < kHTTPMethodCount))
        luaL_argerror(L, 2, kInvalidHTTPMethod);
    std::string_view text(url, length);
    // The order of the checks decides which error is raised. An empty URL passes both argument
    // checks and raises a plain error rather than an argument error.
    luaL_argcheck(L, !RPC::HasControlCharacter(text), 1, kControlCharacter);
    luaL_argcheck(L, text.find(' ') == std::string_view::npos, 1, kURLSpace);
    if (text.empty())
        luaL_error(L, "%s", kInvalidURL);
    auto request = std::make_shared<HTTPRequest>(GetCurrentEnvironment(L), std::string(text), uint8_t(method));
    request->Push(L, true);
    return 1;
}

int SetHeader(lua_State* L)
{
    return SetField(L, CheckHTTPRequest(L, 1)->headers, true);
}

int SetQueryParameter(lua_State* L)
{
    return SetField(L, CheckHTTPRequest(L, 1)->query, false);
}

int SetBody(lua_State* L)
{
    std::shared_ptr<HTTPRequest> request = CheckHTTPRequest(L, 1);
    // Only the text before the first zero byte is stored; SetJSONBody stores the encoder's output
    // whole.
    request->body = std::string(BeforeZero(RPC::OptText(L, 2)));
    lua_settop(L, 1);
    return 1;
}

int SetJSONBody(lua_State* L)
{
    std::shared_ptr<HTTPRequest> request = CheckHTTPRequest(L, 1);
    std::string body;
    // The body is replaced only after encoding returns, so an encoding that raises keeps the old
    // body.
    LuaJson::Encode(body, L, 2);
    request->body = std::move(body);
    // The copy of the request on top is returned, even when extra arguments remain below it.
    lua_pushvalue(L, 1);
    return 1;
}

int GetStatusCode(lua_State* L)
{
    lua_pushnumber(L, CheckHTTPResponse(L, 1)->statusCode);
    return 1;
}

int GetBody(lua_State* L)
{
    std::shared_ptr<HTTPResponse> response = CheckHTTPResponse(L, 1);
    // An empty body reads as nil, not "". A body that starts with a zero byte reads as "".
    if (response->body.empty())
        lua_pushnil(L);
    else
        PushBeforeZero(L, response->body);
    return 1;
}

int GetJSONBody(lua_State* L)
{
    std::shared_ptr<HTTPResponse> response = CheckHTTPResponse(L, 1);
    // Only an explicit false turns nulls off; a missing argument or nil keeps them.
    bool keepNulls = lua_isnoneornil(L, 2) ? true : lua_toboolean(L, 2) != 0;
    if (response->body.empty())
    {
        lua_pushnil(L);
        return 1;
    }
    return LuaJson::Decode(L, response->body, keepNulls);
}

int GetHeaders(lua_State* L)
{
    std::shared_ptr<HTTPResponse> response = CheckHTTPResponse(L, 1);
    // Three slots: the table, a name and its value.
    lua_checkstack(L, 3);
    lua_createtable(L, 0, int(response->headers.size()));
    for (const auto& [name, value] : response->headers)
    {
        PushBeforeZero(L, name);
        PushBeforeZero(L, value);
        // Names are cut at their first zero byte, so "a\0x" and "a\0y" both become key "a". The
        // map's order sets "a\0y" last, so its value wins.
        lua_rawset(L, -3);
    }
    return 1;
}

int Request(lua_State* L)
{
    RPC::ServiceHost::Of(L);
    std::shared_ptr<HTTPRequest> request = CheckHTTPRequest(L, 1);
    RPC::ScriptCallback callback = RPC::OptCallback(L, 2);
    // The request's fields are copied into the back-end request, so changing the script's
    // HTTPRequest afterwards does not alter a call already sent.
    RPC::SendRequest(L, callback,
                     std::make_unique<RPC::ExecuteHTTPRequest>(HTTPClient::HandleExecuteHTTPResponse, *request));
    return 0;
}

// Every member list ends with a null entry.
const TypeMember requestStatics[] = {{"new", NewRequest}, {nullptr, nullptr}};
const TypeMember requestMethods[] = {
    {"SetHeader", SetHeader},
    {"SetBody", SetBody},
    {"SetJSONBody", SetJSONBody},
    {"SetQueryParameter", SetQueryParameter},
    {nullptr, nullptr},
};
const TypeMember responseMethods[] = {
    {"GetStatusCode", GetStatusCode},
    {"GetBody", GetBody},
    {"GetJSONBody", GetJSONBody},
    {"GetHeaders", GetHeaders},
    {nullptr, nullptr},
};
const TypeMember clientStatics[] = {{"Request", Request}, {nullptr, nullptr}};

} // namespace

const TypeName HTTPRequest::typeName("HTTPRequest");
const TypeName HTTPResponse::typeName("HTTPResponse");

HTTPRequest::HTTPRequest(std::shared_ptr<Lua::Environment> environment, std::string requestUrl, uint8_t requestMethod)
    : Object(std::move(environment), typeName, nullptr, 0)
    , url(std::move(requestUrl))
    , method(requestMethod)
{
}

// The status is narrowed to 16 bits.
HTTPResponse::HTTPResponse(std::shared_ptr<Lua::Environment> environment,
                           const Wire::rpc::http::ExecuteHTTPResult& result)
    : Object(std::move(environment), typeName, nullptr, 0)
    , body(RPC::TextOf(result.body()))
    , statusCode(uint16_t(result.status()))
{
    // An absent header list leaves the headers empty.
    ReadFields(result.headers(), headers);
}

std::shared_ptr<HTTPRequest> CheckHTTPRequest(lua_State* L, int index)
{
    return CheckObjectOf<HTTPRequest>(L, index);
}

std::shared_ptr<HTTPResponse> CheckHTTPResponse(lua_State* L, int index)
{
    return CheckObjectOf<HTTPResponse>(L, index);
}

void HTTPRequest::Register(lua_State* L)
{
    RPC::RegisterObjectType(L, typeName, nullptr, requestMethods, requestStatics);
}

void HTTPResponse::Register(lua_State* L)
{
    RPC::RegisterObjectType(L, typeName, nullptr, responseMethods);
}

void HTTPClient::Register(lua_State* L)
{
    RPC::RegisterTwoWayEnum(L, RPC::kHTTPErrorEnum, RPC::kHTTPErrorNames);
    RPC::RegisterOneWayEnum(L, "HTTPMethod", kHTTPMethodNames);
    lua_checkstack(L, 1);
    // A null light userdata can stand for JSON null because, unlike nil, it can be stored as a
    // table value.
    lua_pushlightuserdata(L, nullptr);
    Lua::NativeSetGlobal(L, kJSONNullGlobal);
    RPC::RegisterServiceType(L, "HTTPClient", clientStatics);
}

void HTTPClient::HandleExecuteHTTPResponse(lua_State* L, uint64_t requestId,
                                           std::unique_ptr<RPC::ExecuteHTTPResponse> response)
{
    lua_checkstack(L, 2);
    // With no response the error is InternalError. The callback receives the HTTPResponse or nil,
    // then the error.
    uint16_t error = RPC::ErrorOf(response, RPC::kHTTPMissingResponse);
    const auto* result = RPC::ResultOf(response, error);
    if (result != nullptr)
        std::make_shared<HTTPResponse>(GetCurrentEnvironment(L), *result)->Push(L, false);
    else
        lua_pushnil(L);
    RPC::ResolveWithError(L, requestId, error, 2);
}

namespace RPC {

uint16_t ExecuteHTTPResponse::GetError() const
{
    // Byte 3 maps to InvalidURL. Byte 9 lies past the six entries and maps to InternalError, which
    // is also the result when there is no table.
    return MapTableError(table, kExecuteHTTPErrors, kHTTPOtherError, kHTTPMissingResponse);
}

ExecuteHTTPRequest::ExecuteHTTPRequest(Callback handler, const HTTPRequest& request)
    : Request(std::move(handler))
    , url(request.url)
    , method(request.method)
    , body(request.body)
    , headers(request.headers)
    , query(request.query)
{
}

// All strings and vectors are built before CreateExecuteHTTPRequest opens its table, as the
// builder cannot nest. The method is stored as int32_t and narrowed back to a byte here.
flatbuffers::Offset<void> ExecuteHTTPRequest::Build(flatbuffers::FlatBufferBuilder& builder)
{
    auto urlOffset = builder.CreateString(url);
    auto queryOffset = WriteFields(builder, query);
    auto headersOffset = WriteFields(builder, headers);
    auto bodyOffset = builder.CreateString(body);
    return Wire::rpc::http::CreateExecuteHTTPRequest(builder, uint8_t(method), urlOffset, queryOffset,
                                                     headersOffset, bodyOffset)
        .Union();
}

} // namespace RPC
} // namespace Quorvale::Server
