// The HTTP client service: scripts describe an outgoing call in an HTTPRequest and hand it
// to HTTPClient.Request; the library performs no HTTP itself but sends the description to
// the back end (ExecuteHTTPRequest) and builds an HTTPResponse from its answer for the
// script's callback (response or nil, HTTPError). JSONNull stands for JSON null in the
// bodies scripts encode and decode.
#pragma once

#include "game/core/Object.h"
#include "schema/Wire.h"
#include "server/rpc/HTTPErrors.h"
#include "server/rpc/Request.h"
#include "server/rpc/Response.h"

#include <lua.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace Quorvale::Server {

using HTTPFields = std::map<std::string, std::string>;

// An outgoing call as a script builds it; every send copies it.
class HTTPRequest : public Object
{
public:
    static const TypeName typeName;
    static void Register(lua_State* L);

    HTTPRequest(std::shared_ptr<Lua::Environment> environment, std::string url, uint8_t method);

    std::string url;
    uint8_t method;
    std::string body;
    HTTPFields headers;
    HTTPFields query;
};

// An answer, made for one callback; then the script's.
class HTTPResponse : public Object
{
public:
    static const TypeName typeName;
    static void Register(lua_State* L);

    HTTPResponse(std::shared_ptr<Lua::Environment> environment, const Wire::rpc::http::ExecuteHTTPResult& result);

    std::string body;
    uint16_t statusCode = 0;
    HTTPFields headers;
};

std::shared_ptr<HTTPRequest> CheckHTTPRequest(lua_State* L, int index);
std::shared_ptr<HTTPResponse> CheckHTTPResponse(lua_State* L, int index);

namespace RPC {

class ExecuteHTTPResponse : public BaseResponse<Wire::rpc::http::ExecuteHTTPResponse>
{
public:
    using BaseResponse::BaseResponse;
    uint16_t GetError() const override;
};

class ExecuteHTTPRequest : public Request<Wire::rpc::http::ExecuteHTTPRequest, ExecuteHTTPResponse>
{
public:
    ExecuteHTTPRequest(Callback handler, const HTTPRequest& request);

protected:
    flatbuffers::Offset<void> Build(flatbuffers::FlatBufferBuilder& builder) override;

private:
    std::string url;
    int32_t method;
    std::string body;
    HTTPFields headers;
    HTTPFields query;
};

} // namespace RPC

// The script type HTTPClient (static Request) with the globals HTTPError, HTTPMethod and
// JSONNull.
class HTTPClient
{
public:
    static void Register(lua_State* L);
    static void HandleExecuteHTTPResponse(lua_State* L, uint64_t requestId,
                                          std::unique_ptr<RPC::ExecuteHTTPResponse> response);
};

inline constexpr int kHTTPMethodCount = 7;
inline constexpr const char* kInvalidHTTPMethod = "Invalid HTTP method";
inline constexpr const char* kInvalidURL = "Invalid URL";
// A header travels as one line, its name a token: a line break in its value would start
// another, a zero byte could end it early, and a name that is no token could end the name
// early. Of the control characters only the tab is whitespace a value may hold.
inline constexpr const char* kHeaderControlCharacter = "header values cannot contain control characters";
inline constexpr const char* kHeaderNameNotToken = "header names must be HTTP tokens";
// The URL and its query parameters travel as one request line, whose parts a blank
// separates: the URL may hold neither.
inline constexpr const char* kControlCharacter = "URLs and query parameters cannot contain control characters";
inline constexpr const char* kURLSpace = "URLs cannot contain spaces";
inline constexpr const char* kJSONNullGlobal = "JSONNull";

} // namespace Quorvale::Server
