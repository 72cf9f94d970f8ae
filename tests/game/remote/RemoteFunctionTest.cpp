// Remote functions between a world server and a client: both games run the same
// networked behaviour, and the tests carry each request and reply across by hand; the
// receiving game answers through the receive layer, as the world server and the client do.
#include "tests/support/GameHost.h"
#include "tests/support/HostThread.h"

#include "game/network/Player.h"
#include "game/network/Receive.h"
#include "game/network/RemoteFunction.h"
#include "game/streams/LuaSerializer.h"
#include "schema/GameMessageReader.h"
#include "schema/PlayerPackers.h"
#include "schema/WireBuilder.h"
#include "script/Type.h"
#include "script/VM.h"

#include <gtest/gtest.h>

#include <lualib.h>

namespace Quorvale::Test {
namespace {

using Strings = std::vector<std::string>;

constexpr uint32_t kBehaviourNetworkId = 0x2345;
constexpr uint32_t kPlayerId = 5;
constexpr uint32_t kOtherPlayerId = 6;

// Shared by both games: the same behaviour and name give the same network id.
constexpr const char* kBehaviourScript = R"(
    rf = RemoteFunction.new("Ask")
    function report(label)
        return function(...) print(label, select("#", ...), ...) end
    end
)";

// The owner of the environment the calling code runs in, so that a callback can tell
// whose environment it was called in.
int RunningOwner(lua_State* L)
{
    PushObjectOrNil(L, GetCurrentObjectEnvironment(L)->GetOwner());
    return 1;
}

// One game of the pair, with a networked behaviour (index 0) and one that is not (1).
class Peer
{
public:
    explicit Peer(bool server)
    {
        host.game->SetServer(server);
        lua_State* L = host.State();
        lua_pushcfunction(L, RunningOwner, "runningOwner");
        Lua::NativeSetGlobal(L, "runningOwner");
        AddBehaviour(kBehaviourNetworkId);
        AddBehaviour(0);
    }

    bool Run(const std::string& source, size_t behaviour = 0)
    {
        return host.RunIn(behaviours[behaviour]->GetScriptEnvironment(), source);
    }

    // A player of this game, also visible to scripts as the global caller<id>.
    std::shared_ptr<Player> AddPlayer(uint32_t id)
    {
        flatbuffers::FlatBufferBuilder builder;
        UserRecord user;
        user.id = "user-" + std::to_string(id);
        user.name = "player " + std::to_string(id);
        builder.Finish(PackUserRecord(builder, user));
        auto player = std::make_shared<Player>(host.VM().RootEnvironment(), id,
                                               flatbuffers::GetRoot<Wire::UserTable>(builder.GetBufferPointer()),
                                               nullptr, 0);
        host.game->AddPlayer(host.State(), player);
        host.SetGlobal(("caller" + std::to_string(id)).c_str(), player);
        return player;
    }

    uint32_t AskNetworkId() const { return Object::ChildNetworkId(behaviours[0], "Ask"); }
    std::shared_ptr<RemoteFunction> Ask() const
    {
        return host.game->GetRegistry()->FindTyped<RemoteFunction>(AskNetworkId());
    }

    // Every game message this game has sent, in order.
    std::vector<std::vector<uint8_t>> Sent() const
    {
        if (!host.game->IsServer())
            return host.game->toHost;
        std::vector<std::vector<uint8_t>> bytes;
        for (const SentMessage& message : host.game->sent)
            bytes.push_back(message.bytes);
        return bytes;
    }

    Strings Prints() const { return host.Prints(); }
    Strings ErrorTexts() const { return host.host.ErrorTexts(); }

    GameHost host;
    std::vector<std::shared_ptr<TestBehaviour>> behaviours;

private:
    void AddBehaviour(uint32_t networkId)
    {
        auto behaviour = std::make_shared<TestBehaviour>(host.VM().RootEnvironment(), false);
        behaviour->SetNetworkId(networkId);
        behaviour->BindScript(host.VM());
        behaviours.push_back(behaviour);
        EXPECT_TRUE(Run(kBehaviourScript, behaviours.size() - 1));
    }
};

// A world server with one connected player (caller5) and that player's client.
struct Pair
{
    Pair()
    {
        player = server.AddPlayer(kPlayerId);
        server.AddPlayer(kOtherPlayerId);
        client.AddPlayer(kPlayerId);
    }

    Peer server{true};
    Peer client{false};
    std::shared_ptr<Player> player;
};

struct Request
{
    uint32_t requestId = 0;
    uint32_t networkId = 0;
    Strings args; // the decoded argument values as text
};

// The request as the receiving game reads it.
Request ReadRequest(Peer& reader, const std::vector<uint8_t>& bytes)
{
    Request request;
    GameMessageReader message(bytes);
    const Wire::RemoteInvoke* invoke = message.As<Wire::RemoteInvoke>();
    EXPECT_NE(invoke, nullptr);
    if (invoke == nullptr)
        return request;
    request.requestId = invoke->request_id();
    request.networkId = invoke->network_id();
    if (const flatbuffers::Vector<uint8_t>* args = invoke->args())
    {
        lua_State* L = reader.host.State();
        int top = lua_gettop(L);
        int count = LuaSerializer::Deserialize(L, args->data(), args->size());
        for (int index = top + 1; index <= top + count; ++index)
        {
            request.args.push_back(luaL_tolstring(L, index, nullptr));
            lua_pop(L, 1);
        }
        lua_settop(L, top);
    }
    return request;
}

// Plays the receiving game: runs the handler for the request and builds the reply. On
// the world server the handler gets the sending player first; a client passes none.
std::vector<uint8_t> Answer(Peer& receiver, const std::vector<uint8_t>& bytes, const std::shared_ptr<Player>& sender)
{
    GameMessageReader message(bytes);
    const Wire::RemoteInvoke* invoke = message.As<Wire::RemoteInvoke>();
    EXPECT_NE(invoke, nullptr);
    if (invoke == nullptr)
        return {};
    std::shared_ptr<RemoteFunction> function =
        receiver.host.game->GetRegistry()->FindTyped<RemoteFunction>(invoke->network_id());
    EXPECT_TRUE(function);
    if (!function)
        return {};
    EXPECT_EQ(receiver.host.game->IsServer(), sender != nullptr);
    lua_State* L = receiver.host.State();
    int top = lua_gettop(L);
    std::unique_ptr<Message> reply = ReceiveRemoteInvoke(*receiver.host.game, invoke, sender ? sender->GetId() : 0);
    EXPECT_EQ(lua_gettop(L), top);
    return reply ? reply->bytes : std::vector<uint8_t>{};
}

// Hands a reply to the calling game as its message handler does.
void Deliver(Peer& caller, uint32_t responderId, const std::vector<uint8_t>& reply)
{
    GameMessageReader message(reply);
    ASSERT_NE(message.As<Wire::RemoteResult>(), nullptr);
    lua_State* L = caller.host.State();
    int top = lua_gettop(L);
    caller.host.game->HandleRemoteResult(L, responderId, message.As<Wire::RemoteResult>());
    EXPECT_EQ(lua_gettop(L), top);
}

// A real global "weak" whose values do not keep functions alive: it shows whether
// anything still refers to a function after a collection.
void AddWeakTable(Peer& peer)
{
    lua_State* L = peer.host.State();
    lua_newtable(L);
    lua_newtable(L);
    lua_pushstring(L, "v");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    Lua::NativeSetGlobal(L, "weak");
}

bool IsWeakEntryAlive(Peer& peer, const char* key)
{
    lua_State* L = peer.host.State();
    lua_getglobal(L, "weak");
    lua_getfield(L, -1, key);
    bool alive = !lua_isnil(L, -1);
    lua_pop(L, 2);
    return alive;
}

TEST(RemoteFunctionTest, ClientCallReachesTheServerHandlerAndItsResultsTheCallback)
{
    Pair pair;
    ASSERT_NE(pair.client.AskNetworkId(), 0u);
    EXPECT_EQ(pair.client.AskNetworkId(), pair.server.AskNetworkId());
    ASSERT_TRUE(pair.server.Run(R"(
        rf.OnInvokeServer = function(player, a, b) return tostring(player == caller5), a + b, rf.name end
    )"));
    ASSERT_TRUE(pair.client.Run(R"(
        rf:InvokeServer(2, 3, function(...)
            print("reply", ...)
            print("caller's environment", tostring(runningOwner() == self))
        end)
    )"));

    ASSERT_EQ(pair.client.Sent().size(), 1u);
    Request request = ReadRequest(pair.server, pair.client.Sent()[0]);
    EXPECT_EQ(request.requestId, 1u);
    EXPECT_EQ(request.networkId, pair.client.AskNetworkId());
    EXPECT_EQ(request.args, (Strings{"2", "3"}));

    Deliver(pair.client, 0, Answer(pair.server, pair.client.Sent()[0], pair.player));
    EXPECT_EQ(pair.client.Prints(), (Strings{"reply true 5 Ask", "caller's environment true"}));
    EXPECT_TRUE(pair.server.host.Errors().empty());
    EXPECT_TRUE(pair.client.host.Errors().empty());
    EXPECT_FALSE(pair.client.host.game->HasPendingCallback(1));
}

TEST(RemoteFunctionTest, ServerCallGoesToThePlayerAndTheClientHandlerAnswers)
{
    Pair pair;
    ASSERT_TRUE(pair.client.Run(R"(rf.OnInvokeClient = function(text, n) return text .. "!", n * 2 end)"));
    ASSERT_TRUE(pair.server.Run(R"(rf:InvokeClient(caller5, "hi", 21, report("reply")))"));

    ASSERT_EQ(pair.server.host.game->sent.size(), 1u);
    EXPECT_EQ(pair.server.host.game->sent[0].playerIds, (std::vector<uint32_t>{kPlayerId}));
    Request request = ReadRequest(pair.client, pair.server.Sent()[0]);
    EXPECT_EQ(request.networkId, pair.server.AskNetworkId());
    EXPECT_EQ(request.args, (Strings{"hi", "21"}));

    Deliver(pair.server, kPlayerId, Answer(pair.client, pair.server.Sent()[0], nullptr));
    EXPECT_EQ(pair.server.Prints(), (Strings{"reply 2 hi! 42"}));
}

TEST(RemoteFunctionTest, TrailingFunctionIsTheCallbackNotAnArgument)
{
    struct Case
    {
        const char* call;
        Strings args;
        Strings prints;
    };
    const Case cases[] = {
        {R"(rf:InvokeServer(1, 2, report("cb")))", {"1", "2"}, {"cb 2 1 2"}},
        {R"(rf:InvokeServer(report("cb")))", {}, {"cb 0"}},
        {R"(rf:InvokeServer(1, 2))", {"1", "2"}, {}},
        {R"(rf:InvokeServer())", {}, {}},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.call);
        Pair pair;
        ASSERT_TRUE(pair.server.Run("rf.OnInvokeServer = function(player, ...) return ... end"));
        ASSERT_TRUE(pair.client.Run(test.call));
        ASSERT_EQ(pair.client.Sent().size(), 1u);
        EXPECT_EQ(ReadRequest(pair.server, pair.client.Sent()[0]).args, test.args);
        EXPECT_TRUE(pair.client.host.game->HasPendingCallback(1));
        Deliver(pair.client, 0, Answer(pair.server, pair.client.Sent()[0], pair.player));
        EXPECT_EQ(pair.client.Prints(), test.prints);
        EXPECT_FALSE(pair.client.host.game->HasPendingCallback(1));
    }
}

TEST(RemoteFunctionTest, CallWithoutCallbackTakesARequestIdAndItsReplyIsConsumed)
{
    Pair pair;
    ASSERT_TRUE(pair.server.Run("rf:InvokeClient(caller5) rf:InvokeClient(caller5)"));
    ASSERT_EQ(pair.server.Sent().size(), 2u);
    EXPECT_EQ(ReadRequest(pair.client, pair.server.Sent()[0]).requestId, 1u);
    EXPECT_EQ(ReadRequest(pair.client, pair.server.Sent()[1]).requestId, 2u);

    // The client has no handler, so it answers with no values.
    std::vector<uint8_t> reply = Answer(pair.client, pair.server.Sent()[0], nullptr);
    GameMessageReader message(reply);
    EXPECT_EQ(message.As<Wire::RemoteResult>()->results(), nullptr);
    Deliver(pair.server, kPlayerId, reply);
    EXPECT_FALSE(pair.server.host.game->HasPendingCallback(1));
    EXPECT_TRUE(pair.server.host.game->HasPendingCallback(2));
    EXPECT_TRUE(pair.server.Prints().empty());
    EXPECT_TRUE(pair.server.host.Errors().empty());
}

TEST(RemoteFunctionTest, ChecksRaiseBeforeAnythingIsSent)
{
    struct Case
    {
        bool onServer;
        size_t behaviour; // 1: the behaviour without network id
        const char* call;
        const char* error;
    };
    const Case cases[] = {
        {true, 0, "rf:InvokeClient(42)", "expected 'Player', got nil"},
        {true, 0, "rf:InvokeClient(rf)", "expected 'Player', got 'RemoteFunction"},
        {true, 0, "rf:InvokeServer(1, report('x'))", kNotSupportedOnServer},
        {false, 0, "rf:InvokeClient(caller5, 1, report('x'))", kNotSupportedOnClient},
        {false, 1, "rf:InvokeClient(caller5, report('x'))", kInvokeClientNeedsNetworkId},
        {true, 1, "rf:InvokeServer(report('x'))", kInvokeServerNeedsNetworkId},
        {false, 0, "rf:InvokeServer(table.create(4097, 1), report('x'))",
         "You cannot send tables with more than 4096 entries through events or remote functions."},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.call);
        Pair pair;
        Peer& peer = test.onServer ? pair.server : pair.client;
        EXPECT_FALSE(peer.Run(test.call, test.behaviour));
        EXPECT_EQ(peer.ErrorTexts(), (Strings{test.error}));
        EXPECT_TRUE(peer.Sent().empty());
        EXPECT_FALSE(peer.host.game->HasPendingCallback(1));
    }
}

TEST(RemoteFunctionTest, FailedCallKeepsNoReferenceToItsCallback)
{
    Pair pair;
    AddWeakTable(pair.client);
    ASSERT_TRUE(pair.client.Run(R"(
        local callback = function() end
        weak.callback = callback
        print(tostring(pcall(rf.InvokeServer, rf, table.create(4097, 1), callback)))
    )"));
    pair.client.host.Collect();
    EXPECT_EQ(pair.client.Prints(), (Strings{"false"}));
    EXPECT_FALSE(IsWeakEntryAlive(pair.client, "callback"));
    EXPECT_TRUE(pair.client.Sent().empty());
}

TEST(RemoteFunctionTest, HandlerSetterTakesFunctionsAndNilAndRejectsOtherValues)
{
    Pair pair;
    Peer& server = pair.server;
    ASSERT_TRUE(server.Run(R"(
        old = function() return "old" end
        rf.OnInvokeServer = old
    )"));
    EXPECT_FALSE(server.Run("rf.OnInvokeServer = 5"));
    ASSERT_EQ(server.ErrorTexts().size(), 1u);
    EXPECT_NE(server.ErrorTexts()[0].find("invalid argument #2"), std::string::npos) << server.ErrorTexts()[0];
    EXPECT_NE(server.ErrorTexts()[0].find("function expected, got number"), std::string::npos);
    ASSERT_TRUE(server.Run("print(tostring(rf.OnInvokeServer == old), tostring(rf.OnInvokeClient))"));

    ASSERT_TRUE(pair.client.Run(R"(rf:InvokeServer(report("first")) )"));
    Deliver(pair.client, 0, Answer(server, pair.client.Sent()[0], pair.player));

    ASSERT_TRUE(server.Run("rf.OnInvokeServer = nil print(tostring(rf.OnInvokeServer))"));
    ASSERT_TRUE(pair.client.Run(R"(rf:InvokeServer(report("second")) )"));
    Deliver(pair.client, 0, Answer(server, pair.client.Sent()[1], pair.player));

    EXPECT_EQ(server.Prints(), (Strings{"true nil", "nil"}));
    EXPECT_EQ(pair.client.Prints(), (Strings{"first 1 old", "second 0"}));
}

TEST(RemoteFunctionTest, ReplacedHandlersAreReleased)
{
    Pair pair;
    AddWeakTable(pair.server);
    ASSERT_TRUE(pair.server.Run(R"(
        local first, second = function() end, function() end
        weak.first, weak.second = first, second
        rf.OnInvokeClient = first
        rf.OnInvokeClient = second
        rf.OnInvokeClient = nil
    )"));
    pair.server.host.Collect();
    EXPECT_FALSE(IsWeakEntryAlive(pair.server, "first"));
    EXPECT_FALSE(IsWeakEntryAlive(pair.server, "second"));
}

TEST(RemoteFunctionTest, TwoCallsAnsweredInReverseOrderReachTheirOwnCallbacks)
{
    Pair pair;
    ASSERT_TRUE(pair.server.Run(R"(rf.OnInvokeServer = function(player, text) return text .. "!" end)"));
    ASSERT_TRUE(pair.client.Run(R"(
        rf:InvokeServer("first", report("one"))
        rf:InvokeServer("second", report("two"))
    )"));
    ASSERT_EQ(pair.client.Sent().size(), 2u);
    std::vector<uint8_t> first = Answer(pair.server, pair.client.Sent()[0], pair.player);
    std::vector<uint8_t> second = Answer(pair.server, pair.client.Sent()[1], pair.player);
    Deliver(pair.client, 0, second);
    Deliver(pair.client, 0, first);
    EXPECT_EQ(pair.client.Prints(), (Strings{"two 1 second!", "one 1 first!"}));
}

TEST(RemoteFunctionTest, ReplyAfterDisposalCallsNothing)
{
    Pair pair;
    ASSERT_TRUE(pair.server.Run("rf.OnInvokeServer = function() return 1 end"));
    ASSERT_TRUE(pair.client.Run(R"(rf:InvokeServer(report("late")))"));
    std::shared_ptr<RemoteFunction> function = pair.client.Ask();
    ASSERT_TRUE(function);
    function->Dispose();
    EXPECT_FALSE(function->IsAttached());
    EXPECT_FALSE(pair.client.Ask());

    Deliver(pair.client, 0, Answer(pair.server, pair.client.Sent()[0], pair.player));
    EXPECT_TRUE(pair.client.Prints().empty());
    EXPECT_TRUE(pair.client.host.Errors().empty());
}

// The pending call of a disposed remote function ends with its reply, which releases
// the callback's reference.
TEST(RemoteFunctionTest, ReplyAfterDisposalReleasesThePendingCall)
{
    Pair pair;
    ASSERT_TRUE(pair.server.Run("rf.OnInvokeServer = function() return 1 end"));
    AddWeakTable(pair.client);
    ASSERT_TRUE(pair.client.Run(R"(
        local callback = report("late")
        weak.callback = callback
        rf:InvokeServer(callback)
    )"));
    pair.client.Ask()->Dispose();

    Deliver(pair.client, 0, Answer(pair.server, pair.client.Sent()[0], pair.player));
    EXPECT_FALSE(pair.client.host.game->HasPendingCallback(1))
        << "the reply must end the pending call";
    pair.client.host.Collect();
    EXPECT_FALSE(IsWeakEntryAlive(pair.client, "callback"));
}

TEST(RemoteFunctionTest, ReplyFromAnotherPlayerThanTheOneCalledIsIgnored)
{
    Pair pair;
    ASSERT_TRUE(pair.client.Run("rf.OnInvokeClient = function() return 'mine' end"));
    ASSERT_TRUE(pair.server.Run(R"(rf:InvokeClient(caller5, report("reply")))"));
    std::vector<uint8_t> reply = Answer(pair.client, pair.server.Sent()[0], nullptr);

    Deliver(pair.server, kOtherPlayerId, reply);
    Deliver(pair.server, 0, reply);
    EXPECT_TRUE(pair.server.Prints().empty());
    EXPECT_TRUE(pair.server.host.game->HasPendingCallback(1));

    Deliver(pair.server, kPlayerId, reply);
    EXPECT_EQ(pair.server.Prints(), (Strings{"reply 1 mine"}));
}

// A reply whose results raise while they are decoded (here a table with a nil key) is
// logged and dropped on its own; the call stays pending for a proper reply.
TEST(RemoteFunctionTest, UndecodableReplyIsLoggedAndDropped)
{
    Pair pair;
    ASSERT_TRUE(pair.server.Run("rf.OnInvokeServer = function() return 'fine' end"));
    ASSERT_TRUE(pair.client.Run(R"(rf:InvokeServer(report("reply")))"));
    Request request = ReadRequest(pair.server, pair.client.Sent()[0]);

    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    const uint8_t results[] = {LuaSerializer::SmallTable, 1, LuaSerializer::Nil, LuaSerializer::True};
    std::vector<uint8_t> malformed = FinishGameMessageBytes(
        builder, Wire::CreateRemoteResult(builder, request.requestId, request.networkId,
                                          builder.CreateVector(results, sizeof results)));
    Deliver(pair.client, 0, malformed);
    EXPECT_EQ(pair.client.host.Errors().size(), 1u);
    EXPECT_TRUE(pair.client.Prints().empty());
    EXPECT_TRUE(pair.client.host.game->HasPendingCallback(request.requestId));

    Deliver(pair.client, 0, Answer(pair.server, pair.client.Sent()[0], pair.player));
    EXPECT_EQ(pair.client.Prints(), (Strings{"reply 1 fine"}));
    EXPECT_EQ(pair.client.host.Errors().size(), 1u);
}

// A reply full of text that is not a literal reads each as nil and costs the log one line
// for the whole message, not one per value.
TEST(RemoteFunctionTest, RefusedLiteralsOfAReplyAreLoggedOnce)
{
    constexpr int kRefused = 2000;
    Pair pair;
    ASSERT_TRUE(pair.client.Run(R"(rf:InvokeServer(function(t) print(tostring(t[1]), tostring(t[2001])) end))"));
    Request request = ReadRequest(pair.server, pair.client.Sent()[0]);

    // One array: kRefused literals "x", then the literal "5".
    std::vector<uint8_t> results = {LuaSerializer::Array, uint8_t((kRefused + 1) & 0xff), uint8_t((kRefused + 1) >> 8)};
    for (int i = 0; i < kRefused; ++i)
        results.insert(results.end(), {LuaSerializer::Literal, 1, 0, 'x'});
    results.insert(results.end(), {LuaSerializer::Literal, 1, 0, '5'});
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    std::vector<uint8_t> reply = FinishGameMessageBytes(
        builder,
        Wire::CreateRemoteResult(builder, request.requestId, request.networkId, builder.CreateVector(results)));
    Deliver(pair.client, 0, reply);

    EXPECT_EQ(pair.client.Prints(), (Strings{"nil 5"}));
    EXPECT_EQ(pair.client.ErrorTexts(), (Strings{"LuaSerializer::Deserialize: 2000 literals not read"}));
}

// Literal text in a reply is parsed only where the native stack can take the parse: text
// nested deeper than the smallest thread a host may call from can parse (a chain of
// generic function types) reads as nil there, with the stream's one line for its unread
// literals, and the call is answered; on the host's own thread the deepest literal reads. Text nested deeper than any literal reads as nil without being parsed.
TEST(RemoteFunctionTest, LiteralsOfAReplyAreParsedOnlyWhereTheStackTakesThem)
{
    Pair pair;
    ASSERT_TRUE(pair.client.Run(R"(
        local function depth(t) local n = 0 while type(t) == 'table' do n += 1 t = t[1] end return n end
        for i = 1, 3 do
            rf:InvokeServer(function(t) print('read', depth(t)) end)
        end
    )"));
    auto reply = [&](size_t sent, const std::string& text) {
        Request request = ReadRequest(pair.server, pair.client.Sent()[sent]);
        std::string results = {char(LuaSerializer::Literal), char(text.size() & 0xff), char(text.size() >> 8)};
        results += text;
        flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
        return FinishGameMessageBytes(
            builder,
            Wire::CreateRemoteResult(builder, request.requestId, request.networkId,
                                     builder.CreateVector(reinterpret_cast<const uint8_t*>(results.data()), results.size())));
    };
    auto nested = [](const std::string& open, int levels, const std::string& close) {
        std::string text;
        for (int i = 0; i < levels; ++i)
            text += open;
        text += "number";
        for (int i = 0; i < levels; ++i)
            text += close;
        return text;
    };

    std::vector<uint8_t> types = reply(0, "(1 :: " + nested("<U...>() -> ", 200, "") + ")");
    HostThread thread(256 * 1024);
    thread.Run([&] { Deliver(pair.client, 0, types); });
    EXPECT_EQ(pair.client.Prints(), (Strings{"read 0"}));
    EXPECT_EQ(pair.client.ErrorTexts(), (Strings{"LuaSerializer::Deserialize: 1 literals not read"}));

    std::string deepest = std::string(200, '{') + std::string(200, '}');
    Deliver(pair.client, 0, reply(1, deepest));
    EXPECT_EQ(pair.client.Prints(), (Strings{"read 0", "read 200"}));

    Deliver(pair.client, 0, reply(2, std::string(5000, '{') + std::string(5000, '}')));
    EXPECT_EQ(pair.client.Prints(), (Strings{"read 0", "read 200", "read 0"}));
    EXPECT_EQ(pair.client.ErrorTexts(), (Strings{"LuaSerializer::Deserialize: 1 literals not read",
                                                 "LuaSerializer::Deserialize: 1 literals not read"}));
}

// A reply's literal text that holds code (functions nested 400 deep, blocks nested 990
// deep in a function) reads as nil without being parsed, on the smallest thread a host
// may call from, and is logged as any text that is no literal.
TEST(RemoteFunctionTest, LiteralsOfAReplyThatHoldCodeAreRefusedBeforeParsing)
{
    auto repeated = [](const std::string& piece, int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += piece;
        return text;
    };
    const std::string texts[] = {
        repeated("function() x=1 return ", 400) + "1" + repeated(" ; end", 400),
        "function() " + repeated("do x=1 ", 990) + repeated("end; ", 990) + "end",
    };
    Pair pair;
    HostThread smallest(256 * 1024);
    for (const std::string& text : texts)
    {
        pair.client.host.host.ClearLog();
        size_t sent = pair.client.Sent().size();
        ASSERT_TRUE(pair.client.Run("rf:InvokeServer(function(t) print('read', tostring(t)) end)"));
        Request request = ReadRequest(pair.server, pair.client.Sent()[sent]);
        std::string results = {char(LuaSerializer::Literal), char(text.size() & 0xff), char(text.size() >> 8)};
        results += text;
        flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
        auto bytes = builder.CreateVector(reinterpret_cast<const uint8_t*>(results.data()), results.size());
        std::vector<uint8_t> reply = FinishGameMessageBytes(
            builder, Wire::CreateRemoteResult(builder, request.requestId, request.networkId, bytes));
        smallest.Run([&] { Deliver(pair.client, 0, reply); });
        EXPECT_EQ(pair.client.Prints(), (Strings{"read nil"}));
        EXPECT_EQ(pair.client.ErrorTexts(), (Strings{"LuaSerializer::Deserialize: 1 literals not read"}));
    }
}

// The value stream checks the native stack at every table it nests into: from the
// deepest nesting the smallest thread allows, arguments nested as deep as the stream
// carries are refused with "C stack overflow" rather than written past the stack's end,
// and a reply as deep is read on that thread or refused the same way.
TEST(RemoteFunctionTest, DeepValuesAreWrittenAndReadOnlyWhereTheStackTakesThem)
{
    Pair pair;
    HostThread thread(256 * 1024);
    thread.Run([&] {
        ASSERT_TRUE(pair.client.Run(R"(
            local deep = {}
            for _ = 1, 198 do deep = {deep} end
            local function send()
                local ok, message = pcall(function() rf:InvokeServer(deep, function() end) end)
                print('sent', tostring(ok), message)
            end
            local function nest()
                if not pcall(string.gsub, 'x', 'x', nest) and not sent then sent = true send() end
            end
            nest()
        )"));
    });
    ASSERT_EQ(pair.client.Prints().size(), 1u);
    EXPECT_EQ(pair.client.Prints()[0].substr(0, 11), "sent false ");
    EXPECT_EQ(ScriptHost::WithoutPosition(pair.client.Prints()[0].substr(11)), Lua::kCStackOverflow);
    EXPECT_TRUE(pair.client.Sent().empty());

    ASSERT_TRUE(pair.client.Run(R"(
        local function depth(t) local n = 0 while type(t) == 'table' do n += 1 t = t[1] end return n end
        rf:InvokeServer(function(t) print('read', depth(t)) end)
    )"));
    Request request = ReadRequest(pair.server, pair.client.Sent()[0]);
    std::vector<uint8_t> results;
    for (int level = 1; level < 199; ++level)
        results.insert(results.end(), {LuaSerializer::Array, 1, 0});
    results.insert(results.end(), {LuaSerializer::Array, 0, 0});
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    std::vector<uint8_t> reply = FinishGameMessageBytes(
        builder, Wire::CreateRemoteResult(builder, request.requestId, request.networkId, builder.CreateVector(results)));
    thread.Run([&] { Deliver(pair.client, 0, reply); });
    // An optimised build's frames take the whole stream on that thread; the sanitizer's
    // do not, and the call stays pending for the host's own thread.
    if (pair.client.Prints().back() != "read 199")
    {
        EXPECT_EQ(pair.client.ErrorTexts(), (Strings{Lua::kCStackOverflow}));
        Deliver(pair.client, 0, reply);
    }
    EXPECT_EQ(pair.client.Prints().back(), "read 199");
}

TEST(RemoteFunctionTest, FailingHandlerAnswersWithNoValues)
{
    Pair pair;
    ASSERT_TRUE(pair.server.Run(R"(rf.OnInvokeServer = function() error("handler failed") end)"));
    ASSERT_TRUE(pair.client.Run(R"(rf:InvokeServer(1, report("reply")))"));
    std::vector<uint8_t> reply = Answer(pair.server, pair.client.Sent()[0], pair.player);
    EXPECT_EQ(pair.server.ErrorTexts(), (Strings{"handler failed"}));

    GameMessageReader message(reply);
    EXPECT_EQ(message.As<Wire::RemoteResult>()->results(), nullptr);
    Deliver(pair.client, 0, reply);
    EXPECT_EQ(pair.client.Prints(), (Strings{"reply 0"}));
}

TEST(RemoteFunctionTest, ReleasingTheCreatingEnvironmentReleasesTheHandlers)
{
    Pair pair;
    Peer& server = pair.server;
    AddWeakTable(server);
    ASSERT_TRUE(server.Run(R"(
        rf.OnInvokeServer = function() end
        rf.OnInvokeClient = function() end
        weak.server, weak.client = rf.OnInvokeServer, rf.OnInvokeClient
    )"));
    std::shared_ptr<RemoteFunction> function = server.Ask();
    ASSERT_TRUE(function);

    server.behaviours[0]->GetScriptEnvironment()->Release();
    EXPECT_FALSE(function->IsAttached());
    EXPECT_EQ(function->GetOnInvokeServer(), 0);
    EXPECT_EQ(function->GetOnInvokeClient(), 0);
    EXPECT_FALSE(server.Ask());

    server.host.Collect();
    EXPECT_FALSE(IsWeakEntryAlive(server, "server"));
    EXPECT_FALSE(IsWeakEntryAlive(server, "client"));
}

} // namespace
} // namespace Quorvale::Test
