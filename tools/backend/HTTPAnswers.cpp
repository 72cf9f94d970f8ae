// The stand-in back end's HTTP: it opens no connection. Every call is answered locally
// with a canned reply that echoes the request as JSON (method, url, query, headers and the
// body, itself as JSON when it parses and nests no deeper than kMaxEchoDepth), status 200
// unless the query parameter "status" asks for another; a url without a scheme is refused
// as invalid.
#include "tools/backend/HTTPAnswers.h"

#include "tools/backend/AnswerSupport.h"

#include "server/rpc/HTTPErrors.h"

#include <nlohmann/json.hpp>

#include <array>
#include <string>
#include <vector>

namespace Quorvale::Tools::BackEnd {
namespace {

namespace http = Wire::rpc::http;

constexpr uint8_t kInvalidURL = 3;
constexpr int16_t kOk = 200;
constexpr std::array kMethodNames{"GET", "POST", "PUT", "DELETE", "PATCH", "HEAD", "OPTIONS"};
// The parser keeps its nesting on the heap, but a document is copied and written by
// recursion, one frame per level: a world's body may nest this deep to be echoed as JSON.
constexpr int kMaxEchoDepth = 128;

using Pairs = flatbuffers::Vector<flatbuffers::Offset<http::HTTPNameValue>>;

nlohmann::json Fields(const Pairs* pairs)
{
    nlohmann::json fields = nlohmann::json::object();
    if (pairs != nullptr)
        for (const http::HTTPNameValue* pair : *pairs)
            fields[TextOf(pair->name())] = TextOf(pair->value());
    return fields;
}

// The body as JSON when it parses and nests no deeper than kMaxEchoDepth, else as its
// text. Every value past the depth is refused as it is parsed, so none is ever built.
nlohmann::json EchoedBody(const std::string& body)
{
    bool tooDeep = false;
    auto withinDepth = [&tooDeep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        tooDeep = tooDeep || depth > kMaxEchoDepth;
        return !tooDeep;
    };
    nlohmann::json parsed = nlohmann::json::parse(body, withinDepth, false);
    if (tooDeep || parsed.is_discarded())
        return nlohmann::json(body);
    return parsed;
}

int16_t StatusOf(const nlohmann::json& query)
{
    auto status = query.find("status");
    if (status == query.end())
        return kOk;
    const std::string& text = status->get_ref<const std::string&>();
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
        return kOk;
    return int16_t(std::stoi(text));
}

Reply AnswerHTTP(const Wire::RpcRequestEnvelope& request)
{
    const auto* call = RequestPayload<http::ExecuteHTTPRequest>(request);
    if (call == nullptr)
        return NoRequestTable(request);
    std::string url = TextOf(call->url());
    const char* method = call->method() < kMethodNames.size() ? kMethodNames[call->method()] : "?";
    if (url.find("://") == std::string::npos)
        return ErrorReply<http::ExecuteHTTPResponse>(
            request, kInvalidURL,
            std::string(method) + " " + url + ": refused, the url names no scheme: " +
                ScriptError(kInvalidURL, Server::RPC::kExecuteHTTPErrors, Server::RPC::kHTTPOtherError,
                            Server::RPC::kHTTPErrorNames));
    nlohmann::json echo;
    echo["method"] = method;
    echo["url"] = url;
    echo["query"] = Fields(call->query());
    echo["headers"] = Fields(call->headers());
    echo["body"] = EchoedBody(TextOf(call->body()));
    int16_t status = StatusOf(echo["query"]);
    std::string text = echo.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

    flatbuffers::FlatBufferBuilder builder;
    std::vector<flatbuffers::Offset<http::HTTPNameValue>> headers{
        http::CreateHTTPNameValueDirect(builder, "Content-Type", "application/json"),
        http::CreateHTTPNameValueDirect(builder, "X-Echo-Method", method),
    };
    auto result = http::CreateExecuteHTTPResultDirect(builder, status, &headers, text.c_str());
    auto response = http::CreateExecuteHTTPResponse(builder, result);
    return Answer(builder, request.request_id(), response,
                  std::string(method) + " " + url + ": " + std::to_string(status) + " (echoed locally)");
}

} // namespace

void InstallHTTP(StandInBackEnd& backEnd)
{
    backEnd.Handle(Wire::RpcRequestPayload::ExecuteHTTP, AnswerHTTP);
}

} // namespace Quorvale::Tools::BackEnd
