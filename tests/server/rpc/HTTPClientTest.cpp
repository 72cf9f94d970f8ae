// The HTTP client against the stand-in back end, which answers locally with an echo of
// the request: the request table as a script builds it, the response's status, headers
// and bodies (JSON with JSONNull), the checks of HTTPRequest, and the errors of hostile or
// missing answers.
#include "server/rpc/HTTPClient.h"
#include "tests/server/rpc/ServiceWorld.h"
#include "tests/support/HostThread.h"

#include <gtest/gtest.h>

#include <functional>

namespace Quorvale::Test {
namespace {

namespace http = Wire::rpc::http;

// Converts a sent name-value vector into ordered text pairs, so a whole header or query list can
// be compared in one EXPECT_EQ.
std::vector<std::pair<std::string, std::string>> Pairs(
    const flatbuffers::Vector<flatbuffers::Offset<http::HTTPNameValue>>* pairs)
{
    std::vector<std::pair<std::string, std::string>> out;
    // A null vector stands for a field the request left out and yields an empty list, so a missing
    // list and an empty one compare alike here.
    if (pairs != nullptr)
        for (const auto* pair : *pairs)
            out.emplace_back(SentText(pair->name()), SentText(pair->value()));
    return out;
}

TEST(HTTPClient, TheRequestTableIsWhatTheScriptBuilt)
{
    LinkedWorld world;
    // The script sets Accept twice, clears X-Gone with an empty value, drops c by giving no value,
    // puts a zero byte in the body and changes the body after the send. The checks below show
    // which of these reach the wire.
    ASSERT_TRUE(world.Run(R"(
        local request = HTTPRequest.new('https://example.invalid/api', HTTPMethod.POST)
        request:SetHeader('X-Zeta', 'z'):SetHeader('Accept', 'text/plain'):SetHeader('Accept', 'application/json')
        request:SetHeader('X-Gone', 'g'):SetHeader('X-Gone', '')
        request:SetQueryParameter('b', '2'):SetQueryParameter('a', '1'):SetQueryParameter('c', 'x'):SetQueryParameter('c')
        request:SetBody('before\0after')
        HTTPClient.Request(request)
        request:SetBody('changed')
    )"));
    // LastSent hands back the most recent request of that type; the assert stops the test before
    // any field of a null one is read.
    const auto* sent = world.LastSent<http::ExecuteHTTPRequest>();
    ASSERT_NE(sent, nullptr);
    // POST goes out as method 1, the number the script's HTTPMethod gives it.
    EXPECT_EQ(sent->method(), 1);
    EXPECT_EQ(SentText(sent->url()), "https://example.invalid/api");
    using Fields = std::vector<std::pair<std::string, std::string>>;
    // Headers arrive sorted by name, not in the order they were set. Accept keeps its last value,
    // and X-Gone, last set to '', is not sent at all.
    EXPECT_EQ(Pairs(sent->headers()), (Fields{{"Accept", "application/json"}, {"X-Zeta", "z"}}));
    // Query parameters are sorted too: b was set before a but comes after it, and c, last set
    // without a value, is dropped.
    EXPECT_EQ(Pairs(sent->query()), (Fields{{"a", "1"}, {"b", "2"}}));
    // The body ends at the zero byte and is still "before": the SetBody after Request did not
    // change the request already sent.
    EXPECT_EQ(SentText(sent->body()), "before");

    // A method of 6.9 is truncated to 6 rather than refused, and a number in the callback's place
    // does not make the call fail.
    ASSERT_TRUE(world.Run("HTTPClient.Request(HTTPRequest.new('https://example.invalid', 6.9), 5)"));
    sent = world.LastSent<http::ExecuteHTTPRequest>();
    EXPECT_EQ(sent->method(), 6);
    ASSERT_TRUE(world.Run("HTTPClient.Request(HTTPRequest.new('https://example.invalid', HTTPMethod.GET))"));
    sent = world.LastSent<http::ExecuteHTTPRequest>();
    // GET is 0 and is not stored as a field. Body, query and headers are written even when empty,
    // so the back end always finds them present.
    EXPECT_FALSE(HasField(sent, http::ExecuteHTTPRequest::VT_METHOD));
    EXPECT_TRUE(HasField(sent, http::ExecuteHTTPRequest::VT_BODY));
    EXPECT_TRUE(HasField(sent, http::ExecuteHTTPRequest::VT_QUERY));
    EXPECT_TRUE(HasField(sent, http::ExecuteHTTPRequest::VT_HEADERS));
}

TEST(HTTPClient, TheEchoComesBackWithStatusHeadersAndJSON)
{
    LinkedWorld world;
    ASSERT_TRUE(world.Run(R"(
        local request = HTTPRequest.new('https://example.invalid/echo', HTTPMethod.PUT)
        request:SetQueryParameter('status', '201'):SetJSONBody({name = 'ann', gone = JSONNull, list = {1, 2}})
        HTTPClient.Request(request, function(response, e) hub.response = response hub.error = e end)
    )"));
    world.Settle();
    EXPECT_TRUE(world.Holds("hub.error == HTTPError.None and hub.response:GetStatusCode() == 201"));
    EXPECT_TRUE(world.Holds("hub.response:GetHeaders()['Content-Type'] == 'application/json'"));
    EXPECT_TRUE(world.Holds("hub.response:GetHeaders()['X-Echo-Method'] == 'PUT'"));
    // The decoded echo holds the method, URL, query and body as sent, with gone still JSONNull and
    // list still two long.
    EXPECT_TRUE(world.Holds(R"((function(echo) return echo.method == 'PUT' and echo.url == 'https://example.invalid/echo'
        and echo.query.status == '201' and echo.body.name == 'ann' and echo.body.gone == JSONNull
        and #echo.body.list == 2 end)(hub.response:GetJSONBody()))"));
    // With false, JSON null decodes to nil, so gone is not in the table at all.
    EXPECT_TRUE(world.Holds("hub.response:GetJSONBody(false).body.gone == nil"));
    EXPECT_TRUE(world.Holds("string.find(hub.response:GetBody(), '\"method\"') ~= nil"));

    // 'no-scheme' passes HTTPRequest.new, so this URL is refused later and reaches the callback as
    // nil and InvalidURL. The empty URL in the next test is refused already at construction.
    ASSERT_TRUE(world.Run(R"(
        HTTPClient.Request(HTTPRequest.new('no-scheme', 0), function(response, e) hub.bad = {response, e} end)
    )"));
    world.Settle();
    EXPECT_TRUE(world.Holds("hub.bad[1] == nil and hub.bad[2] == HTTPError.InvalidURL"));
}

// A body nested past the stand-in's depth is valid JSON, but is echoed as its text: the
// echo would otherwise be copied and written one stack frame per level. A body nested
// within it comes back as JSON.
TEST(HTTPClient, TheStandInEchoesADeeplyNestedBodyAsText)
{
    LinkedWorld world;
    ASSERT_TRUE(world.Run(R"(
        local function nested(depth) return string.rep('[', depth) .. string.rep(']', depth) end
        hub.deepBody = nested(100000)
        local function send(body, slot)
            HTTPClient.Request(HTTPRequest.new('https://example.invalid/echo', HTTPMethod.POST):SetBody(body),
                function(response, e) hub[slot] = {response, e} end)
        end
        send(hub.deepBody, 'deep')
        send(nested(100), 'shallow')
    )"));
    world.Settle();
    EXPECT_TRUE(world.Holds("hub.deep[2] == HTTPError.None and hub.deep[1]:GetStatusCode() == 200"));
    // The deep body comes back under body as the exact text that was sent, not as nested arrays.
    EXPECT_TRUE(world.Holds("hub.deep[1]:GetJSONBody().body == hub.deepBody"));
    // Going 99 levels into the shallow body must reach an empty table, so all 100 levels were
    // decoded.
    EXPECT_TRUE(world.Holds(R"((function(body)
        for _ = 1, 99 do body = body[1] end
        return type(body) == 'table' and #body == 0 end)(hub.shallow[1]:GetJSONBody().body))"));
}

TEST(HTTPClient, RequestsAreCheckedWhereTheyAreBuilt)
{
    // Each call must fail with the given text in its error. Methods 7, -1 and NaN are refused. An
    // empty URL with method 9 reports the method, so the method is checked before the URL. CRLF in
    // a header value is refused at SetHeader. SetJSONBody refuses a number in second place, and
    // Request refuses a string or another global by type name.
    const RefusedCall calls[] = {
        {"HTTPRequest.new('https://x', 7)", Server::kInvalidHTTPMethod},
        {"HTTPRequest.new('https://x', -1)", Server::kInvalidHTTPMethod},
        {"HTTPRequest.new('https://x', 0/0)", Server::kInvalidHTTPMethod},
        {"HTTPRequest.new('', 9)", Server::kInvalidHTTPMethod},
        {"HTTPRequest.new('', 0)", Server::kInvalidURL},
        {"HTTPRequest.new('https://x', 0):SetHeader('X-A', 'a\\r\\nX-Injected: 1')", Server::kHeaderControlCharacter},
        {"HTTPRequest.new('https://x', 0):SetJSONBody({}, 1)", "expected data"},
        {"HTTPClient.Request('https://x')", "expected 'HTTPRequest'"},
        {"HTTPClient.Request(Payments)", "expected 'HTTPRequest', got 'Payments"},
    };
    ExpectRefused<LinkedWorld>(calls);
}

// Texts that could change the request around them are refused where the script gives
// them: a control character in the URL or a query parameter, a header name that is not a
// token. The request is never built, so nothing is sent.
TEST(HTTPClient, TextsThatCouldChangeTheRequestAreRefused)
{
    // URLs are refused for a zero byte, CR or LF, a tab or byte 127. Query names and values are
    // refused for a newline, a zero byte, CRLF or byte 31. Header names must be non-empty tokens,
    // so newline, space, colon, zero and non-ASCII bytes fail. A nil value does not stop the name
    // check: the second SetHeader fails on '('.
    const RefusedCall calls[] = {
        {"HTTPClient.Request(HTTPRequest.new('\\0tail', 0))", Server::kControlCharacter},
        {"HTTPClient.Request(HTTPRequest.new('https://x/a\\0b', 0))", Server::kControlCharacter},
        {"HTTPClient.Request(HTTPRequest.new('https://x/\\r\\nHost: other', 0))", Server::kControlCharacter},
        {"HTTPClient.Request(HTTPRequest.new('https://x/\\tb', 0))", Server::kControlCharacter},
        {"HTTPClient.Request(HTTPRequest.new('https://x/\\127', 0))", Server::kControlCharacter},
        {"HTTPClient.Request(HTTPRequest.new('https://x', 0):SetQueryParameter('a\\n', 'b'))",
         Server::kControlCharacter},
        {"HTTPClient.Request(HTTPRequest.new('https://x', 0):SetQueryParameter('a', 'b\\0c'))",
         Server::kControlCharacter},
        {"HTTPClient.Request(HTTPRequest.new('https://x', 0):SetQueryParameter('a', 'b\\r\\nc'))",
         Server::kControlCharacter},
        {"HTTPClient.Request(HTTPRequest.new('https://x', 0):SetQueryParameter('a', '\\31'))",
         Server::kControlCharacter},
        {"HTTPClient.Request(HTTPRequest.new('https://x', 0):SetHeader('X-A\\n', 'a'))", Server::kHeaderNameNotToken},
        {"HTTPClient.Request(HTTPRequest.new('https://x', 0):SetHeader('X A', 'a'))", Server::kHeaderNameNotToken},
        {"HTTPClient.Request(HTTPRequest.new('https://x', 0):SetHeader('X:A', 'a'))", Server::kHeaderNameNotToken},
        {"HTTPClient.Request(HTTPRequest.new('https://x', 0):SetHeader('', 'a'))", Server::kHeaderNameNotToken},
        {"HTTPClient.Request(HTTPRequest.new('https://x', 0):SetHeader('X\\0', 'a'))", Server::kHeaderNameNotToken},
        {"HTTPClient.Request(HTTPRequest.new('https://x', 0):SetHeader('\\195\\164', 'a'))",
         Server::kHeaderNameNotToken},
        {"HTTPClient.Request(HTTPRequest.new('https://x', 0):SetHeader('X-A', nil):SetHeader('(', nil))",
         Server::kHeaderNameNotToken},
    };
    ExpectRefused<LinkedWorld>(calls);

    // Every token character passes, and query texts keep every other byte.
    LinkedWorld world;
    // A non-ASCII URL, a tab inside a header value, and spaces and non-ASCII bytes in query texts
    // are all accepted.
    ASSERT_TRUE(world.Run(R"(
        HTTPClient.Request(HTTPRequest.new('https://x/\195\164?', 0)
            :SetHeader("!#$%&'*+-.^_`|~09azAZ", 'v\tw'):SetQueryParameter('q r', 'a b/\195\164'))
    )"));
    const auto* sent = world.LastSent<http::ExecuteHTTPRequest>();
    ASSERT_NE(sent, nullptr);
    using Fields = std::vector<std::pair<std::string, std::string>>;
    // The Lua decimal escapes are the same two bytes as these hex escapes, so the URL reaches the
    // wire unchanged.
    EXPECT_EQ(SentText(sent->url()), "https://x/\xC3\xA4?");
    EXPECT_EQ(Pairs(sent->headers()), (Fields{{"!#$%&'*+-.^_`|~09azAZ", "v\tw"}}));
    EXPECT_EQ(Pairs(sent->query()), (Fields{{"q r", "a b/\xC3\xA4"}}));
}

// A header value may hold no control character but the tab, and a URL no blank: each is
// refused where the script gives it, so no request is built, sent or numbered.
TEST(HTTPClient, HeaderValuesWithControlBytesAndURLsWithBlanksAreRefused)
{
    // A tab is the only control byte allowed in a header value, so bytes 0, 1, 31 and 127 fail. A
    // URL fails on any blank, even a URL that is nothing but one.
    const RefusedCall calls[] = {
        {"HTTPClient.Request(HTTPRequest.new('https://x', 0):SetHeader('X-A', 'a\\0b'))",
         Server::kHeaderControlCharacter},
        {"HTTPClient.Request(HTTPRequest.new('https://x', 0):SetHeader('X-A', '\\1'))",
         Server::kHeaderControlCharacter},
        {"HTTPClient.Request(HTTPRequest.new('https://x', 0):SetHeader('X-A', 'a\\31'))",
         Server::kHeaderControlCharacter},
        {"HTTPClient.Request(HTTPRequest.new('https://x', 0):SetHeader('X-A', 'a\\127'))",
         Server::kHeaderControlCharacter},
        {"HTTPClient.Request(HTTPRequest.new('https://x/a b', 0))", Server::kURLSpace},
        {"HTTPClient.Request(HTTPRequest.new(' ', 0))", Server::kURLSpace},
        {"HTTPClient.Request(HTTPRequest.new('https://x/ HTTP/1.1', 0))", Server::kURLSpace},
    };
    LinkedWorld world;
    // The same accepted request is sent before and after the refused calls, so the request
    // numbering around them can be checked.
    const char* send = "HTTPClient.Request(HTTPRequest.new('https://x', 0):SetHeader('X-T', '\\tv\\t'))";
    ASSERT_TRUE(world.Run(send));
    ExpectRefusedIn(world, calls);
    ASSERT_TRUE(world.Run(send));
    // Only the two accepted sends went out; the refused calls sent nothing.
    ASSERT_EQ(world.RequestCount(), 2u);
    // The two ids are consecutive, so no refused call used up a request id.
    EXPECT_EQ(world.Request(1)->request_id(), world.Request(0)->request_id() + 1);
    using Fields = std::vector<std::pair<std::string, std::string>>;
    // The tabs at both ends of the value are kept, not trimmed.
    EXPECT_EQ(Pairs(world.RequestAs<http::ExecuteHTTPRequest>(1)->headers()), (Fields{{"X-T", "\tv\t"}}));
}

TEST(HTTPClient, ErrorsAndHostileAnswersReachTheCallback)
{
    // Makes an answer builder. For the id given to the waiting request, it writes an
    // ExecuteHTTPResponse with the status, the headers and a body of exactly bodyLength bytes, so
    // an inner zero byte is kept. A null name or value leaves that string unwritten.
    auto answer = [](int16_t status, std::vector<std::pair<const char*, const char*>> headers, const char* body,
                     size_t bodyLength) {
        // Captures by value, because the returned lambda is called after answer has returned.
        return [=](uint64_t id) {
            flatbuffers::FlatBufferBuilder builder;
            std::vector<flatbuffers::Offset<http::HTTPNameValue>> pairs;
            for (const auto& [name, value] : headers)
                pairs.push_back(http::CreateHTTPNameValue(builder, name ? builder.CreateString(name) : 0,
                                                          value ? builder.CreateString(value) : 0));
            auto text = builder.CreateString(body, bodyLength);
            auto result = http::CreateExecuteHTTPResult(builder, status, builder.CreateVector(pairs), text);
            return Tools::BackEnd::ResponseEnvelope(builder, id, http::CreateExecuteHTTPResponse(builder, result));
        };
    };
    const char* request = "HTTPClient.Request(HTTPRequest.new('https://x', 0), function(...) hub.r = {...} end)";
    // Errors 1 and 9 read as InternalError and 5 as ResponseTooLarge. Error 0 with no result gives
    // nil with None. An answer of another kind, or no answer, gives InternalError. Status -1 reads
    // back as 65535, and an empty body reads as nil. A repeated header keeps its last value. A
    // missing name becomes '' and a missing value ''. A zero byte ends the body, and an
    // undecodable body raises in GetJSONBody.
    const AnswerCase cases[] = {
        {"code 1", request, [](uint64_t id) { return ErrorAnswer<http::ExecuteHTTPResponse>(id, 1); },
         "hub.r[1] == nil and hub.r[2] == HTTPError.InternalError"},
        {"code 9", request, [](uint64_t id) { return ErrorAnswer<http::ExecuteHTTPResponse>(id, 9); },
         "hub.r[1] == nil and hub.r[2] == HTTPError.InternalError"},
        {"code 5", request, [](uint64_t id) { return ErrorAnswer<http::ExecuteHTTPResponse>(id, 5); },
         "hub.r[1] == nil and hub.r[2] == HTTPError.ResponseTooLarge"},
        {"no result", request, [](uint64_t id) { return ErrorAnswer<http::ExecuteHTTPResponse>(id, 0); },
         "hub.r[1] == nil and hub.r[2] == HTTPError.None"},
        {"another kind", request, [](uint64_t id) { return AnswerOfType(id, Wire::RpcResponsePayload::GetValue); },
         "hub.r[1] == nil and hub.r[2] == HTTPError.InternalError"},
        {"timed out", request, nullptr, "hub.r[1] == nil and hub.r[2] == HTTPError.InternalError"},
        {"status -1", request, answer(-1, {}, "", 0), "hub.r[1]:GetStatusCode() == 65535 and hub.r[1]:GetBody() == nil"},
        {"repeated header", request, answer(200, {{"A", "1"}, {"A", "2"}}, "", 0), "hub.r[1]:GetHeaders().A == '2'"},
        {"header without name or value", request, answer(200, {{nullptr, "v"}, {"B", nullptr}}, "", 0),
         "hub.r[1]:GetHeaders()[''] == 'v' and hub.r[1]:GetHeaders().B == ''"},
        {"null body", request, answer(200, {}, "null", 4),
         "hub.r[1]:GetJSONBody() == JSONNull and hub.r[1]:GetJSONBody(false) == nil"},
        {"body with a zero byte", request, answer(200, {}, "\"a\"\0x", 5), "hub.r[1]:GetBody() == '\"a\"'"},
        {"undecodable body", request, answer(200, {}, "{", 1), "not pcall(function() return hub.r[1]:GetJSONBody() end)"},
    };
    ExpectAnswers(cases);
}

TEST(HTTPClient, GlobalsReadAsScriptsExpect)
{
    LinkedWorld world;
    // HTTPMethod maps names to numbers only, so [0] is nil. HTTPError maps both ways, so 3 reads
    // back as 'InvalidURL'.
    EXPECT_TRUE(world.Holds("HTTPMethod.GET == 0 and HTTPMethod[0] == nil and HTTPMethod.OPTIONS == 6"));
    EXPECT_TRUE(world.Holds("HTTPError.InternalError == 1 and HTTPError[3] == 'InvalidURL'"));
    EXPECT_TRUE(world.Holds("type(JSONNull) == 'userdata'"));
}

// A body nested a thousand deep, set at every level of a script's own deepest nesting on
// the smallest thread a host may call from, is refused with "C stack overflow" once the
// thread's stack cannot take it, never written past the stack's end; the world goes on.
TEST(HTTPClient, ADeepBodyOnTheSmallestThreadEndsInAStackOverflow)
{
    LinkedWorld world;
    // Runs the script on a 256 KiB stack, the smallest a host may call from.
    HostThread thread(256 * 1024);
    bool ran = false;
    thread.Run([&] {
        // nest recurses through string.gsub's callback, so each level adds C stack frames. At
        // every depth it tries to write the thousand-deep body, and it returns the first depth
        // where the write or the deeper call fails, with that failure's message.
        ran = world.Run(R"(
            local body = {}
            for _ = 1, 999 do body = {body} end
            local function nest(depth)
                local ok, message = pcall(function() HTTPRequest.new('https://x', 0):SetJSONBody(body) end)
                if not ok then return depth, message end
                local reached, failure = depth, nil
                local nested, message = pcall(string.gsub, 'x', 'x', function() reached, failure = nest(depth + 1) end)
                if not nested then return depth, message end
                return reached, failure
            end
            hub.depth, hub.message = nest(1)
        )");
    });
    // Both failures are caught by pcall, so the script ends normally and the world can still run
    // code.
    EXPECT_TRUE(ran);
    // Whichever call failed first, the message is Lua's C stack overflow error.
    EXPECT_TRUE(world.Holds("string.find(hub.message, 'C stack overflow', 1, true) ~= nil"));
    // Where there is stack for it, the same body is written.
    EXPECT_TRUE(world.Run("local body = {} for _ = 1, 999 do body = {body} end "
                          "HTTPRequest.new('https://x', 0):SetJSONBody(body)"));
}

} // namespace
} // namespace Quorvale::Test
