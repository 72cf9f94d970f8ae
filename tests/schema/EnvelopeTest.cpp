// The host envelope protocol: the envelopes the world server writes, and the verifying
// reader over every member, the game message nested in it and back-end payloads.
#include <gtest/gtest.h>

#include "schema/EnvelopeBuilder.h"
#include "schema/EnvelopeReader.h"
#include "schema/WireBuilder.h"
#include "tests/schema/WireInspect.h"

namespace Quorvale {
namespace {

using Testing::Stores;
using Testing::StoredFields;
using Builder = flatbuffers::FlatBufferBuilder;
using Voffsets = std::vector<flatbuffers::voffset_t>;

// A standalone PlayerLeft game message; its finished bytes get nested, unchanged, inside
// envelopes.
std::vector<uint8_t> PlayerLeftMessage(uint32_t playerId)
{
    Builder builder(kBuilderInitialSize);
    return FinishGameMessageBytes(builder, Wire::CreatePlayerLeft(builder, playerId));
}

template <class Build>
std::vector<uint8_t> BuildEnvelope(Build build)
{
    Builder builder(kBuilderInitialSize);
    return FinishEnvelopeBytes(builder, build(builder));
}

TEST(WireEnvelope, ForwardToAllCarriesAPresentEmptyIdListAndTheMessageBytes)
{
    auto message = PlayerLeftMessage(3);
    // An empty id list means every player, and it is written as a present, empty vector rather
    // than left absent.
    auto bytes = BuildForwardToPlayers(message, {});
    EnvelopeReader reader(bytes);
    ASSERT_TRUE(reader.IsValid());
    EXPECT_EQ(reader.Type(), Wire::ServerEnvelopeType::ForwardToPlayers);
    const auto* forward = reader.As<Wire::ForwardToPlayers>();
    ASSERT_NE(forward, nullptr);
    ASSERT_NE(forward->player_ids(), nullptr);
    EXPECT_EQ(forward->player_ids()->size(), 0u);
    const auto* data = forward->message()->bytes();
    // The nested message is carried byte for byte.
    EXPECT_EQ(std::vector<uint8_t>(data->begin(), data->end()), message);
    // The message bytes were written before the id vector.
    EXPECT_TRUE(Testing::AddedInOrder(forward, {6, 4}));
    // Message verifies the nested bytes as a game message of their own, separately from the
    // envelope.
    auto nested = reader.Message(forward->message());
    ASSERT_TRUE(nested.IsValid());
    EXPECT_EQ(nested.As<Wire::PlayerLeft>()->player_id(), 3u);
}

TEST(WireEnvelope, ForwardToOnePlayerListsIt)
{
    // The id vector holds exactly the one player given.
    auto readerBytes = BuildForwardToPlayers(PlayerLeftMessage(1), {7});
    EnvelopeReader reader(readerBytes);
    const auto* ids = reader.As<Wire::ForwardToPlayers>()->player_ids();
    ASSERT_EQ(ids->size(), 1u);
    EXPECT_EQ(ids->Get(0), 7u);
}

TEST(WireEnvelope, MatchmakingPriorityLeavesZeroOut)
{
    auto quarterBytes = BuildMatchmakingPriority(0.25f);
    EnvelopeReader quarter(quarterBytes);
    ASSERT_EQ(quarter.Type(), Wire::ServerEnvelopeType::MatchmakingPriority);
    EXPECT_EQ(quarter.As<Wire::MatchmakingPriorityEnvelope>()->priority(), 0.25f);

    auto zeroBytes = BuildMatchmakingPriority(0.0f);
    EnvelopeReader zero(zeroBytes);
    const auto* envelope = zero.As<Wire::MatchmakingPriorityEnvelope>();
    ASSERT_NE(envelope, nullptr);
    // 0 equals the default, so nothing is stored at voffset 4, and reading the field still gives
    // 0.
    EXPECT_FALSE(Stores(envelope, 4));
    EXPECT_EQ(envelope->priority(), 0.0f);
}

TEST(WireEnvelope, EveryMemberRoundTrips)
{
    using T = Wire::ServerEnvelopeType;
    auto message = PlayerLeftMessage(5);

    auto joined = BuildEnvelope([](Builder& b) {
        auto user = Wire::CreateUserTableDirect(b, "u9", "Bo");
        auto listA = b.CreateVectorOfStrings(std::vector<std::string>{"u1"});
        // Roles are passed as 0 (absent), is_spectator as true, list A is present and list B is
        // left out.
        return Wire::CreatePlayerJoinedEnvelope(b, 9, user, 0, 1, true, listA);
    });
    EnvelopeReader joinedReader(joined);
    ASSERT_EQ(joinedReader.Type(), T::PlayerJoined);
    const auto* join = joinedReader.As<Wire::PlayerJoinedEnvelope>();
    EXPECT_EQ(join->player_id(), 9u);
    EXPECT_EQ(join->user()->id()->str(), "u9");
    EXPECT_TRUE(join->is_spectator());
    EXPECT_EQ(join->user_id_list_a()->Get(0)->str(), "u1");
    // At table level an absent vector reads as nullptr, not as an empty vector.
    EXPECT_EQ(join->user_id_list_b(), nullptr);

    auto leftBytes = BuildEnvelope([](Builder& b) { return Wire::CreatePlayerLeftEnvelope(b, 4); });
    EnvelopeReader left(leftBytes);
    EXPECT_EQ(left.As<Wire::PlayerLeftEnvelope>()->player_id(), 4u);

    // CreateMessageBytes copies the finished message into this builder as a byte vector.
    auto clientBytes = BuildEnvelope([&](Builder& b) { return Wire::CreateClientMessage(b, 12, CreateMessageBytes(b, message)); });
    EnvelopeReader client(clientBytes);
    ASSERT_EQ(client.Type(), T::ClientMessage);
    EXPECT_EQ(client.As<Wire::ClientMessage>()->sender_id(), 12u);
    EXPECT_EQ(client.Message(client.As<Wire::ClientMessage>()->message()).As<Wire::PlayerLeft>()->player_id(), 5u);

    // OutfitUpdateData is the envelope member reported as AppearanceChanged.
    auto outfitBytes = BuildEnvelope([](Builder& b) { return Wire::CreateOutfitUpdateData(b, 6); });
    EnvelopeReader outfit(outfitBytes);
    EXPECT_EQ(outfit.Type(), T::AppearanceChanged);
    EXPECT_EQ(outfit.As<Wire::OutfitUpdateData>()->player_id(), 6u);

    auto requestBytes = BuildEnvelope([](Builder& b) {
        auto payload = Wire::rpc::payments::CreateAcknowledgePurchaseRequest(b);
        return Wire::CreateRpcRequestEnvelope(b, 1, Wire::RpcRequestPayload::AcknowledgePurchase, payload.Union());
    });
    EnvelopeReader request(requestBytes);
    EXPECT_EQ(request.Type(), T::RpcRequest);
    EXPECT_EQ(request.As<Wire::RpcRequestEnvelope>()->request_id(), 1u);
    EXPECT_NE(request.As<Wire::RpcRequestEnvelope>()->payload_as_AcknowledgePurchase(), nullptr);

    auto eventBytes = BuildEnvelope([](Builder& b) {
        std::vector<uint8_t> payload{'[', ']'};
        // A two-byte payload flagged as JSON.
        return Wire::CreateWorldEventEnvelopeDirect(b, "boom", &payload, true, true);
    });
    EnvelopeReader event(eventBytes);
    const auto* worldEvent = event.As<Wire::WorldEventEnvelope>();
    EXPECT_EQ(worldEvent->name()->str(), "boom");
    EXPECT_TRUE(worldEvent->flag());
    EXPECT_TRUE(worldEvent->payload_is_json());

    auto paymentBytes = BuildEnvelope([](Builder& b) {
        return Wire::CreatePaymentEnvelope(b, Wire::CreateWorldProductPurchaseDirect(b, "buy1", "prod", "u3", 1700000000000));
    });
    EnvelopeReader payment(paymentBytes);
    const auto* purchase = payment.As<Wire::PaymentEnvelope>()->purchase();
    EXPECT_EQ(purchase->id()->str(), "buy1");
    EXPECT_EQ(purchase->user_id()->str(), "u3");
    // Checks that the field at voffset 8 is actually written, not just read back as its default.
    EXPECT_EQ(Testing::FieldOffset(purchase, 8) != 0, true);
    EXPECT_EQ(purchase->purchase_date(), 1700000000000);

    auto dataBytes = BuildEnvelope([](Builder& b) {
        auto roles = b.CreateVector(std::vector<flatbuffers::Offset<Wire::PlayerRoleTable>>{Wire::CreatePlayerRoleTableDirect(b, "a", "b")});
        return Wire::CreatePlayerDataChangedEnvelope(b, 2, roles, 1);
    });
    EnvelopeReader data(dataBytes);
    EXPECT_EQ(data.As<Wire::PlayerDataChangedEnvelope>()->roles()->size(), 1u);
    EXPECT_EQ(data.As<Wire::PlayerDataChangedEnvelope>()->data_flag(), 1);

    auto instanceBytes = BuildEnvelope([](Builder& b) {
        return Wire::CreateWorldInstanceEnvelope(b, Wire::CreateWorldInfoTableDirect(b, 8, "w1"));
    });
    EnvelopeReader instance(instanceBytes);
    EXPECT_EQ(instance.Type(), T::WorldInstance);
    EXPECT_EQ(instance.As<Wire::WorldInstanceEnvelope>()->info()->world_id()->str(), "w1");
}

TEST(WireEnvelope, MemberIsTakenOnlyUnderItsTypeAndWithAValue)
{
    Builder builder(kBuilderInitialSize);
    auto member = Wire::CreatePlayerLeftEnvelope(builder, 1);
    // Type byte 13 paired with a PlayerLeftEnvelope value: the buffer still verifies, but As
    // refuses a member whose type byte doesn't match.
    auto wrongType = FinishBytes(builder, CreateUnionTable(builder, 13, member.Union()));
    EnvelopeReader unknown(wrongType);
    ASSERT_TRUE(unknown.IsValid());
    EXPECT_EQ(unknown.As<Wire::PlayerLeftEnvelope>(), nullptr);

    Builder empty(kBuilderInitialSize);
    // A type byte with value offset 0: the buffer verifies, but there is no member to return.
    auto typeOnly = FinishBytes(empty, CreateUnionTable(empty, 2, 0));
    EnvelopeReader noValue(typeOnly);
    ASSERT_TRUE(noValue.IsValid());
    EXPECT_EQ(noValue.As<Wire::PlayerLeftEnvelope>(), nullptr);
}

TEST(WireEnvelope, ClientMessageThatFailsVerificationIsNotRead)
{
    auto message = PlayerLeftMessage(5);
    // Corrupting the nested message's first byte, its root offset, leaves the envelope valid,
    // since the envelope holds the message only as a byte vector; only Message's own check catches
    // it.
    message[0] = 0xFF;
    auto bytes = BuildEnvelope([&](Builder& b) { return Wire::CreateClientMessage(b, 1, CreateMessageBytes(b, message)); });
    EnvelopeReader reader(bytes);
    ASSERT_TRUE(reader.IsValid());
    EXPECT_FALSE(reader.Message(reader.As<Wire::ClientMessage>()->message()).IsValid());

    // With no message stored, message() is null and Message gives an invalid reader.
    auto noMessage = BuildEnvelope([](Builder& b) { return Wire::CreateClientMessage(b, 1); });
    EnvelopeReader withoutMessage(noMessage);
    EXPECT_FALSE(withoutMessage.Message(withoutMessage.As<Wire::ClientMessage>()->message()).IsValid());
}

// The payload is always a GetProductPurchasesResponse table; only the type byte stored with it
// varies.
std::vector<uint8_t> ResponseWithPurchases(Wire::RpcResponsePayload payloadType)
{
    return BuildEnvelope([&](Builder& b) {
        auto payload = Wire::rpc::payments::CreateGetProductPurchasesResponse(b);
        return Wire::CreateRpcResponseEnvelope(b, 42, payloadType, payload.Union());
    });
}

TEST(WireEnvelope, BackEndPayloadIsTakenOnlyAsTheTableItsTypeNames)
{
    using Payments = Wire::rpc::payments::GetProductPurchasesResponse;
    auto bytes = ResponseWithPurchases(Wire::RpcResponsePayload::GetProductPurchases);
    EnvelopeReader reader(bytes);
    const auto* response = reader.As<Wire::RpcResponseEnvelope>();
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->request_id(), 42u);
    // The union keeps the envelope's wire: id at voffset 4, type byte at 6, payload at 8.
    EXPECT_EQ(StoredFields(response), (Voffsets{4, 6, 8}));
    // The payload type's numeric value is checked too, since that number is what the type byte
    // holds on the wire.
    EXPECT_EQ(static_cast<int>(Wire::RpcResponsePayload::GetProductPurchases), 14);
    EXPECT_NE(EnvelopeReader::Payload<Payments>(response), nullptr);
    // Payload returns a table only when the stored type names that very table, so asking for
    // another table gives nullptr.
    EXPECT_EQ(EnvelopeReader::Payload<Wire::rpc::payments::GetProductResponse>(response), nullptr);
    // A null envelope gives nullptr rather than being dereferenced.
    EXPECT_EQ(EnvelopeReader::Payload<Payments>(nullptr), nullptr);
}

TEST(WireEnvelope, BackEndPayloadThatFailsAsItsTableFailsTheWholeEnvelope)
{
    // The payload's vtable is moved outside the buffer: the root verifier follows the
    // union into the payload, so the envelope is rejected before anyone reads it.
    auto bytes = ResponseWithPurchases(Wire::RpcResponsePayload::GetProductPurchases);
    EnvelopeReader original(bytes);
    const auto* payload = original.As<Wire::RpcResponseEnvelope>()->payload();
    // The payload pointer points at the table's start, whose first four bytes are the signed
    // offset to its vtable.
    auto tableAt = static_cast<size_t>(static_cast<const uint8_t*>(payload) - bytes.data());
    flatbuffers::WriteScalar<int32_t>(bytes.data() + tableAt, -0x7FFFFF00);

    EXPECT_FALSE(EnvelopeReader(bytes).IsValid());
}

TEST(WireEnvelope, MalformedEnvelopesAreRejectedWithoutReadingOutOfBounds)
{
    auto bytes = BuildForwardToPlayers(PlayerLeftMessage(1), {1, 2, 3});
    // Every proper prefix of a valid envelope must be rejected, down to zero bytes.
    for (size_t size = 0; size < bytes.size(); ++size)
    {
        std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + size);
        EXPECT_FALSE(EnvelopeReader(truncated.data(), truncated.size()).IsValid()) << size;
    }
    // Each byte in turn is set to 0x00, 0x80 and 0xFF. Validity isn't asserted; whatever the
    // reader accepts is read through, so an out-of-bounds read would show up as a crash or a
    // sanitizer report.
    for (size_t at = 0; at < bytes.size(); ++at)
    {
        for (uint8_t value : {uint8_t{0x00}, uint8_t{0x80}, uint8_t{0xFF}})
        {
            auto corrupt = bytes;
            corrupt[at] = value;
            EnvelopeReader reader(corrupt);
            if (const auto* forward = reader.As<Wire::ForwardToPlayers>())
            {
                auto nested = reader.Message(forward->message());
                if (const auto* left = nested.As<Wire::PlayerLeft>())
                    (void)left->player_id();
                if (forward->player_ids())
                    for (uint32_t id : *forward->player_ids())
                        (void)id;
            }
        }
    }
}

} // namespace
} // namespace Quorvale
