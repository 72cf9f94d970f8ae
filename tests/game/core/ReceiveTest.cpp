// The receive layer: messages a peer sends, pushed through the exports and handled in the
// game's update by a side whose handler is the layer's switch, as a world server or a
// client wires it.
#include "tests/support/GameHost.h"

#include "game/network/Player.h"
#include "game/network/Receive.h"
#include "game/streams/LuaSerializer.h"
#include "quorvale/game.h"
#include "schema/GameMessageReader.h"
#include "schema/WireBuilder.h"
#include "script/VM.h"

#include <gtest/gtest.h>

namespace Quorvale::Test {
namespace {

using Strings = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBehaviourNetworkId = 0x2345;
constexpr uint32_t kPlayerId = 5;

// An event whose first connection raises, and a remote function answering on both sides.
constexpr const char* kBehaviourScript = R"(
    ev = Event.new("Hit")
    ev:Connect(function(...) error("first connection fails") end)
    ev:Connect(function(...)
        local first = ...
        if type(first) == "userdata" then first = "player " .. first.id end
        print("got", select("#", ...), first, select(2, ...))
    end)
    rf = RemoteFunction.new("Ask")
    rf.OnInvokeServer = function(player, a) return player.id, a end
    rf.OnInvokeClient = function(a) return "client", a end
)";

// A game playing one side whose handler hands every message to the receive layer,
// keeping the replies.
struct ReceivingGame
{
    explicit ReceivingGame(bool server)
    {
        host.game->SetServer(server);
        auto player = std::make_shared<Player>(host.VM().RootEnvironment(), kPlayerId, nullptr, nullptr, 0);
        host.game->AddPlayer(host.State(), player);
        behaviour = std::make_shared<TestBehaviour>(host.VM().RootEnvironment(), false);
        behaviour->SetNetworkId(kBehaviourNetworkId);
        behaviour->BindScript(host.VM());
        EXPECT_TRUE(host.RunIn(behaviour->GetScriptEnvironment(), kBehaviourScript));
        host.game->onMessage = [this](Message& message) {
            GameMessageReader reader(message.bytes);
            if (std::unique_ptr<Message> reply = ReceiveGameMessage(*host.game, reader, kPlayerId))
                replies.push_back(reply->bytes);
        };
    }

    // Pushes each message as the host does, then runs one update that handles them all.
    void Deliver(const std::vector<Bytes>& messages)
    {
        for (const Bytes& bytes : messages)
        {
            MessageBuffer buffer{int32_t(bytes.size()), bytes.data()};
            qv_Game_PushMessage(host.game.get(), &buffer);
        }
        qv_Game_Update(host.game.get(), 0);
    }

    uint32_t Id(const char* name) const { return Object::ChildNetworkId(behaviour, name); }

    // The values as the value stream writes them.
    Bytes Args(const std::string& source)
    {
        lua_State* L = host.State();
        int top = lua_gettop(L);
        EXPECT_TRUE(host.host.Eval("return " + source));
        Bytes bytes;
        LuaSerializer::Serialize(bytes, L, top + 1, 1);
        lua_settop(L, top);
        return bytes;
    }

    GameHost host;
    std::shared_ptr<TestBehaviour> behaviour;
    std::vector<Bytes> replies;
};

template <class Create> Bytes Build(Create create)
{
    flatbuffers::FlatBufferBuilder builder;
    return FinishGameMessageBytes(builder, create(builder));
}

Bytes EventFired(uint32_t networkId, const Bytes& args)
{
    return Build([&](auto& b) { return Wire::CreateEventFired(b, networkId, b.CreateVector(args)); });
}

Bytes ServerEventFired(uint32_t networkId, const Bytes& args)
{
    return Build([&](auto& b) { return Wire::CreateServerEventFired(b, networkId, b.CreateVector(args)); });
}

Bytes RemoteInvoke(uint32_t requestId, uint32_t networkId, const Bytes& args)
{
    return Build([&](auto& b) { return Wire::CreateRemoteInvoke(b, requestId, networkId, b.CreateVector(args)); });
}

// A failure in one received message (a raising connection, arguments that raise while
// they decode) is logged once and ends that message only: the next one still runs. The
// world server's connections get the sending player first.
TEST(ReceiveTest, AFailingMessageIsLoggedAndTheNextStillRuns)
{
    ReceivingGame game(true);
    // A table whose one key is nil: decoding it raises the table-index error.
    const Bytes nilKey{LuaSerializer::SmallTable, 1, LuaSerializer::Nil, LuaSerializer::Nil};
    game.Deliver({
        EventFired(game.Id("Hit"), game.Args("'one'")),
        EventFired(game.Id("Hit"), nilKey),
        ServerEventFired(game.Id("Hit"), game.Args("'two'")),
        EventFired(game.Id("Hit") + 1, game.Args("'unknown id'")),
        ServerEventFired(game.Id("Hit"), {}),
    });
    EXPECT_EQ(game.host.Prints(), (Strings{"got 1 one", "got 2 player 5 two", "got 1 player 5"}));
    Strings errors = game.host.host.ErrorTexts();
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_EQ(errors[0], "first connection fails");
    EXPECT_NE(errors[1].find("index is nil"), std::string::npos) << errors[1];
    EXPECT_EQ(errors[2], "first connection fails");
    EXPECT_EQ(errors[3], "first connection fails");
    EXPECT_TRUE(game.replies.empty());
    EXPECT_EQ(game.host.VM().LastStatus(), 0);
}

// The world server's handler gets the sending player first, a client's none; the reply
// carries the request's ids and the handler's results back.
TEST(ReceiveTest, RemoteInvokeRunsTheSidesHandlerAndGivesTheReply)
{
    for (bool server : {true, false})
    {
        SCOPED_TRACE(server ? "server" : "client");
        ReceivingGame game(server);
        game.Deliver({
            RemoteInvoke(7, game.Id("Ask"), game.Args("'q'")),
            RemoteInvoke(8, game.Id("Ask") + 1, game.Args("'unknown id'")),
        });
        ASSERT_EQ(game.replies.size(), 1u);
        GameMessageReader reader(game.replies[0]);
        const Wire::RemoteResult* result = reader.As<Wire::RemoteResult>();
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->request_id(), 7u);
        EXPECT_EQ(result->network_id(), game.Id("Ask"));
        ASSERT_NE(result->results(), nullptr);
        lua_State* L = game.host.State();
        int top = lua_gettop(L);
        int count = LuaSerializer::Deserialize(L, result->results()->data(), result->results()->size());
        ASSERT_EQ(count, 2);
        if (server)
            EXPECT_EQ(lua_tonumber(L, top + 1), double(kPlayerId));
        else
            EXPECT_STREQ(lua_tostring(L, top + 1), "client");
        EXPECT_STREQ(lua_tostring(L, top + 2), "q");
        lua_settop(L, top);
        EXPECT_TRUE(game.host.Errors().empty());
    }
}

// Bytes that are no game message, and kinds the layer has nothing to do for, are dropped.
TEST(ReceiveTest, UnreadableAndUnhandledMessagesDoNothing)
{
    ReceivingGame game(true);
    game.Deliver({Bytes{1, 2, 3}, Bytes{}, Build([](auto& b) { return Wire::CreateSpectatorCount(b, 2); })});
    EXPECT_TRUE(game.replies.empty());
    EXPECT_TRUE(game.host.Prints().empty());
    EXPECT_TRUE(game.host.Errors().empty());
}

// A debugger waits for one answer per request: a kind the game does not know gets a
// DebugResponse without a reply table.
TEST(ReceiveTest, ADebugRequestOfAnUnknownKindIsAnsweredWithoutAReply)
{
    ReceivingGame game(true);
    game.Deliver({Build([](auto& b) { return Wire::CreateDebugRequest(b, 0); }),
                  Build([](auto& b) { return Wire::CreateDebugRequest(b, 9); })});
    ASSERT_EQ(game.replies.size(), 2u);
    for (const Bytes& reply : game.replies)
    {
        GameMessageReader reader(reply);
        EXPECT_EQ(reader.DeclaredType(), Wire::GameMessageType::DebugResponse);
        EXPECT_EQ(reader.As<Wire::DebugReply>(), nullptr);
    }
    EXPECT_TRUE(game.host.Errors().empty());
}

} // namespace
} // namespace Quorvale::Test
