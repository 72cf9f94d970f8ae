// Hostile input: malformed envelopes and client messages, kinds a client may not send,
// and handlers that raise in the middle of a batch. Nothing crashes, and every other
// message of the batch is still handled.
#include "schema/EnvelopeBuilder.h"
#include "schema/WireBuilder.h"
#include "tests/server/ServerHost.h"

#include <gtest/gtest.h>

namespace Quorvale::Test {
namespace {

using Type = Wire::GameMessageType;

std::vector<uint32_t> Welcomed(const std::vector<Forwarded>& sent)
{
    std::vector<uint32_t> ids;
    for (const Forwarded& item : sent)
    {
        if (item.Type() == Type::Welcome)
            ids.push_back(item.playerIds.at(0));
    }
    return ids;
}

Bytes ValueChangedMessage()
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    return FinishGameMessageBytes(builder, Wire::CreateValueUpdate(builder, 1234));
}

TEST(ServerHostile, BadBytesAndRaisingHandlersCostOnlyThemselves)
{
    ServerHost host(ArchiveWorld());
    host.Update();
    ASSERT_TRUE(host.Run(R"(
        server.PlayerConnected:Connect(function(p) if p.id == 2 then error("connection broke") end end)
    )"));
    Bytes joined = PlayerJoined(3);
    Bytes cut(joined.begin(), joined.begin() + std::ptrdiff_t(joined.size() / 2));
    Bytes flipped = joined;
    flipped[0] ^= 0x40;
    const Bytes batch[] = {
        Bytes{},
        Bytes{1, 2, 3},
        PlayerJoined(1),
        cut,
        flipped,
        ClientMessage(1, Bytes{9, 9, 9, 9, 9, 9, 9, 9}), // nested bytes that are no game message
        ClientMessage(1, Bytes{}),
        PlayerJoined(2),                        // its connection raises
        ClientMessage(1, ValueChangedMessage()), // a kind only the server sends
        ClientMessage(1, BuildForwardToPlayers(TimeSyncRequest(1), {})), // an envelope as a message
        ClientMessage(1, PlayerJoined(66)),
        BuildForwardToPlayers(TimeSyncRequest(1), {}), // the server's own kind, sent back
        BuildMatchmakingPriority(0.5f),
        PlayerJoined(4),
    };
    for (const Bytes& bytes : batch)
        host.Push(bytes);
    host.Update();
    EXPECT_EQ(Welcomed(host.PopForwarded()), (std::vector<uint32_t>{1, 2, 4}));
    EXPECT_TRUE(LogContains("connection broke"));
    EXPECT_TRUE(LogContains("failed verification"));

    // The server goes on as before.
    host.PushClient(4, TimeSyncRequest(2));
    host.Update();
    std::vector<Forwarded> sent = host.PopForwarded();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Type(), Type::TimeSync);
}

// A type byte that names a member whose table is absent: the verifier lets it pass, and
// no handler may read a table that is not there.
Bytes MemberlessMessage(Type type)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    return FinishBytes(builder, CreateUnionTable(builder, uint8_t(type), 0));
}

TEST(ServerHostile, MessagesWithoutTheirMemberTableAreIgnored)
{
    ServerHost host(ArchiveWorld());
    host.Update();
    host.Push(PlayerJoined(1));
    host.Update();
    host.PopForwarded();
    const Type kinds[] = {Type::ServerEventFired, Type::RemoteInvoke,   Type::RemoteResult,
                          Type::RequestOwnership, Type::ClearOwnership, Type::TimeSyncRequest,
                          Type::SetSyncedState,   Type::DebugRequest};
    for (Type kind : kinds)
        host.PushClient(1, MemberlessMessage(kind));
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    host.Push(FinishBytes(builder, CreateUnionTable(builder, uint8_t(Wire::ServerEnvelopeType::PlayerJoined), 0)));
    host.PushClient(1, TimeSyncRequest(2));
    host.Update();
    std::vector<Forwarded> sent = host.PopForwarded();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Type(), Type::TimeSync);
}

TEST(ServerHostile, NullAndNegativeBuffersArePushedAsNothing)
{
    ServerHost host(ArchiveWorld());
    host.Update();
    QvMessageBuffer negative{-5, reinterpret_cast<const uint8_t*>("abc")};
    QvMessageBuffer missing{16, nullptr};
    qv_Game_PushMessage(host.Game(), &negative);
    qv_Game_PushMessage(host.Game(), &missing);
    qv_Game_PushMessage(host.Game(), nullptr);
    host.Update();
    EXPECT_TRUE(host.Pop().empty());
}

} // namespace
} // namespace Quorvale::Test
