// A host that pushes a GameMessage to a server without its ClientMessage wrapper. Neither
// schema has a file identifier and both unions number from 1, so the bytes of kinds 1 to
// 12 verify, when they do, as the envelope of the same number; every higher kind is an
// envelope kind the server does not know, and is ignored without a word.
#include "tests/server/AppearanceFixture.h"

#include "server/GameServer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace Quorvale::Test {
namespace {

using Type = Wire::GameMessageType;
using Builder = flatbuffers::FlatBufferBuilder;
using Strings = std::vector<std::string>;

// A game message of the kind with the member make builds, finished as a host would send
// it: no envelope around it.
Bytes Bare(Type type, const std::function<flatbuffers::Offset<void>(Builder&)>& make)
{
    Builder builder(kBuilderInitialSize);
    flatbuffers::Offset<void> member = make(builder);
    return FinishBytes(builder, CreateUnionTable(builder, uint8_t(type), member));
}

// Players 1 and 2, each wearing one item and bringing a pet.
struct TwoPlayers
{
    ServerHost host{ArchiveWorld()};

    TwoPlayers()
    {
        host.Update();
        host.Push(JoinWithAppearance(1, std::vector<std::string>{"hat"}, PetOptions{"dog", "rex1", "Rex"}));
        host.Push(JoinWithAppearance(2, std::vector<std::string>{"cap"}, PetOptions{"cat", "tom1", "Tom"}));
        host.Update();
        host.Pop();
    }

    // Each connected player as "id:items:pet" (pet 1 or 0).
    std::string Players()
    {
        ServerLog().clear();
        EXPECT_TRUE(host.Run(R"(
            local seen = {}
            for _, p in game.players do
                table.insert(seen, p.id .. ":" .. #p.outfit.clothing .. ":" .. (p.hasPet and 1 or 0))
            end
            print(table.concat(seen, " "))
        )"));
        return ServerLog().empty() ? "" : ServerLog().back();
    }
};

struct Outcome
{
    Strings log;
    std::vector<Type> forwarded;
    std::string players;
};

Outcome PushBare(const Bytes& bare)
{
    TwoPlayers world;
    ServerLog().clear();
    world.host.Push(bare);
    world.host.Update();
    Outcome outcome{ServerLog(), {}, ""};
    std::vector<Bytes> others;
    for (const Forwarded& sent : world.host.PopForwarded(&others))
        outcome.forwarded.push_back(sent.Type());
    EXPECT_TRUE(others.empty());
    outcome.players = world.Players();
    return outcome;
}

// An EventFired as the server writes it: player 2's event fired to every client with a
// text and a number, its arguments in the value-stream form.
Bytes FiredByTheServer()
{
    TwoPlayers world;
    EXPECT_TRUE(world.host.Run("hub.wave = Event.new('Wave') hub.wave:FireAllClients('hello', 3)"));
    world.host.Update();
    for (const Forwarded& sent : world.host.PopForwarded())
        if (sent.Type() == Type::EventFired)
            return sent.message;
    ADD_FAILURE() << "the server fired no event";
    return {};
}

const std::string kDropped = std::string("warning: ") + Server::kDroppedEnvelope;
const std::string kDroppedNested = std::string("warning: ") + Server::kDroppedClientMessage;
const char* const kUntouched = "1:1:1 2:1:1";

// The messages as clients and servers write them, each naming player 2 where it names
// anything. What each does is the table of the host's guide.
TEST(BareMessages, KindsOneToTwelveReadAsTheEnvelopeOfTheirNumber)
{
    const std::vector<uint8_t> args{1, 2, 3, 4};
    struct Case
    {
        Type kind;
        std::function<flatbuffers::Offset<void>(Builder&)> make;
        Strings log;
        std::vector<Type> forwarded;
        std::string players;
    };
    const Case cases[] = {
        // Read as a join: the text's offset is taken for a player id and the sender for
        // the user table, which fails verification.
        {Type::ChatMessage,
         [](Builder& b) { return Wire::CreateChatMessage(b, b.CreateString("hi"), 2, 7).Union(); },
         {kDropped}, {}, kUntouched},
        // Read as the leave of player 2: it is disconnected and the others are told.
        {Type::PlayerJoined,
         [](Builder& b) {
             auto user = Wire::CreateUserTable(b, b.CreateString("user-2"), b.CreateString("Two"));
             return Wire::CreatePlayerJoined(b, 2, user).Union();
         },
         {}, {Type::PlayerLeft}, "1:1:1"},
        // Read as forwarding: the network id is taken for the player list's offset.
        {Type::ObjectDestroyed, [](Builder& b) { return Wire::CreateObjectDestroyed(b, 2).Union(); }, {kDropped}, {},
         kUntouched},
        // Read as a message of player 2 (the network id), the arguments as its bytes:
        // these four verify as its table, and what they hold fails as a game message.
        {Type::EventFired, [&](Builder& b) { return Wire::CreateEventFired(b, 2, b.CreateVector(args)).Union(); },
         {kDroppedNested}, {}, kUntouched},
        // Read as player 2's new appearance, with neither outfit nor pet: both are lost,
        // and every player is told.
        {Type::ServerEventFired,
         [&](Builder& b) { return Wire::CreateServerEventFired(b, 2, b.CreateVector(args)).Union(); }, {},
         {Type::AppearanceChanged}, "1:1:1 2:0:0"},
        // Read as a request to the back end, which the server only sends.
        {Type::PrefabInstantiated,
         [](Builder& b) { return Wire::CreatePrefabInstantiated(b, Wire::CreateId96Table(b, 1, 2, 3), 2).Union(); },
         {kDropped}, {}, kUntouched},
        // Read as the back end's answer to a request that is not pending: nothing.
        {Type::SceneState,
         [](Builder& b) { return Wire::CreateSceneState(b, Wire::CreateId96Table(b, 1, 2, 3), 131, 0, 140).Union(); },
         {}, {}, kUntouched},
        // Read as a world event, the player id taken for its name's offset.
        {Type::PlayerLeft, [](Builder& b) { return Wire::CreatePlayerLeft(b, 2).Union(); }, {kDropped}, {},
         kUntouched},
        // Read as a payment, the network id taken for the purchase's offset.
        {Type::ValueChanged, [](Builder& b) { return Wire::CreateValueUpdate(b, 2).Union(); }, {kDropped}, {},
         kUntouched},
        // Read as new roles of player 2 (none here): every player is told.
        {Type::Welcome, [](Builder& b) { return Wire::CreateWelcome(b, 2).Union(); }, {}, {Type::PlayerDataChanged},
         kUntouched},
        // Read as a matchmaking priority, which the server only sends: ignored.
        {Type::ChatText, [](Builder& b) { return Wire::CreateChatText(b, b.CreateString("hello"), 7).Union(); }, {},
         {}, kUntouched},
        // Read as the world's facts, the player id taken for their table's offset.
        {Type::AppearanceChanged, [](Builder& b) { return Wire::CreateAppearanceChanged(b, 2).Union(); },
         {kDropped}, {}, kUntouched},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(Wire::EnumNameGameMessageType(test.kind));
        Outcome outcome = PushBare(Bare(test.kind, test.make));
        EXPECT_EQ(outcome.log, test.log);
        EXPECT_EQ(outcome.forwarded, test.forwarded);
        EXPECT_EQ(outcome.players, test.players);
    }
    // An EventFired as the server writes it, its arguments a value stream, fails
    // verification as a whole; one without arguments is a message of player 2 that holds
    // no message, ignored without a line. The arguments' vector is read as the nested
    // message's table, its vtable as many bytes before it as the arguments count: a whole
    // game message as the arguments is not read as player 2's message.
    const auto firedWith = [](double clientTime) {
        Builder request(kBuilderInitialSize);
        const Bytes asked = FinishGameMessageBytes(request, Wire::CreateTimeSyncRequest(request, clientTime));
        return Bare(Type::EventFired,
                    [&](Builder& b) { return Wire::CreateEventFired(b, 2, b.CreateVector(asked)).Union(); });
    };
    const struct
    {
        const char* name;
        Bytes bare;
        Strings log;
    } fired[] = {
        {"as the server writes it", FiredByTheServer(), {kDropped}},
        {"without arguments", Bare(Type::EventFired, [](Builder& b) { return Wire::CreateEventFired(b, 2).Union(); }),
         {}},
        {"with a whole clock request as its arguments", firedWith(1.5), {kDropped}},
        {"with a whole clock request without its time", firedWith(0), {kDroppedNested}},
    };
    for (const auto& test : fired)
    {
        SCOPED_TRACE(test.name);
        Outcome outcome = PushBare(test.bare);
        EXPECT_EQ(outcome.log, test.log);
        EXPECT_TRUE(outcome.forwarded.empty());
        EXPECT_EQ(outcome.players, kUntouched);
    }
}

TEST(BareMessages, KindsAboveTwelveAreIgnoredWithoutALogLine)
{
    for (int kind = 13; kind <= int(Type::MAX); ++kind)
    {
        SCOPED_TRACE(Wire::EnumNameGameMessageType(Type(kind)));
        // Any member table will do: the envelope's kind is unknown, its member unread.
        Outcome outcome = PushBare(Bare(Type(kind), [](Builder& b) { return Wire::CreatePlayerLeft(b, 2).Union(); }));
        EXPECT_TRUE(outcome.log.empty());
        EXPECT_TRUE(outcome.forwarded.empty());
        EXPECT_EQ(outcome.players, kUntouched);
    }
}

} // namespace
} // namespace Quorvale::Test
