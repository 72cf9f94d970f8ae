// The game message protocol: every member round-trips through the builder and the
// verifying reader, defaults are left out, nested messages are complete buffers, and
// malformed bytes are rejected without reading out of bounds.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "schema/GameMessageReader.h"
#include "schema/WireBuilder.h"
#include "tests/schema/WireInspect.h"

namespace Quorvale {
namespace {

using Testing::Stores;
using Testing::StoredFields;
using Builder = flatbuffers::FlatBufferBuilder;
using Voffsets = std::vector<flatbuffers::voffset_t>;

// Builds one finished game message: the callable adds the member table to a fresh builder and
// returns its offset, and FinishGameMessageBytes turns that offset into the returned bytes. The
// round-trip test shows the result has a root with exactly two fields, the type byte at voffset 4
// and the member at 6.
template <class Build>
std::vector<uint8_t> BuildMessage(Build build)
{
    Builder builder(kBuilderInitialSize);
    return FinishGameMessageBytes(builder, build(builder));
}

// Makes a byte vector from a brace list, so the Direct creators, which take the vector by pointer,
// can be given a named local in a single line.
std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> values)
{
    return std::vector<uint8_t>(values);
}

// One row of the round-trip table: the type the reader must report, a factory for the bytes, and a
// check run only after the reader is valid and reports that type.
struct MemberCase
{
    // Must equal the row's index plus one, so rows have to stay in type order starting at 1.
    Wire::GameMessageType type;
    // Called once per test run; it returns a complete message buffer built in its own builder.
    std::function<std::vector<uint8_t>()> build;
    // Checks the member as read back; also gets the member table for layout checks.
    std::function<void(const GameMessageReader&)> check;
};

// One message per member type, each with its fields away from their defaults.
std::vector<MemberCase> MemberCases()
{
    using T = Wire::GameMessageType;
    // Filled in type order; the count and order are both asserted by the round-trip test.
    std::vector<MemberCase> cases;
    // The generic lambdas are stored in the std::function fields, so each build and check lambda
    // must take no captures it could outlive.
    auto add = [&](T type, auto build, auto check) { cases.push_back({type, build, check}); };

    // The channel id 1 << 40 does not fit in 32 bits, so this row checks a 64-bit field end to
    // end.
    add(T::ChatMessage, [] { return BuildMessage([](Builder& b) { return Wire::CreateChatMessageDirect(b, "hi", 3, 1ull << 40); }); },
        [](const GameMessageReader& r) {
            auto* m = r.As<Wire::ChatMessage>();
            EXPECT_EQ(m->text()->str(), "hi");
            EXPECT_EQ(m->sender_id(), 3u);
            EXPECT_EQ(m->channel_id(), 1ull << 40);
            // All three fields are away from their defaults, so all three voffsets are stored.
            EXPECT_EQ(StoredFields(m), (Voffsets{4, 6, 8}));
        });
    // The empty roles vector is created explicitly, so roles() reads as a present vector of size
    // 0, not as null.
    add(T::PlayerJoined, [] { return BuildMessage([](Builder& b) {
            auto user = Wire::CreateUserTableDirect(b, "u1", "Ann");
            return Wire::CreatePlayerJoined(b, 4, user, b.CreateVector(std::vector<flatbuffers::Offset<Wire::PlayerRoleTable>>{}), 1, true, true);
        }); },
        [](const GameMessageReader& r) {
            auto* m = r.As<Wire::PlayerJoined>();
            EXPECT_EQ(m->player_id(), 4u);
            EXPECT_EQ(m->user()->name()->str(), "Ann");
            EXPECT_EQ(m->roles()->size(), 0u);
            EXPECT_EQ(m->data_flag(), 1);
            EXPECT_TRUE(m->listed_a());
            EXPECT_TRUE(m->listed_b());
        });
    add(T::ObjectDestroyed, [] { return BuildMessage([](Builder& b) { return Wire::CreateObjectDestroyed(b, 130); }); },
        [](const GameMessageReader& r) { EXPECT_EQ(r.As<Wire::ObjectDestroyed>()->network_id(), 130u); });
    // The args vector is a local in the build lambda because the Direct creator takes it by
    // pointer and copies it into the buffer during the call.
    add(T::EventFired, [] { return BuildMessage([](Builder& b) { auto a = Bytes({1, 2}); return Wire::CreateEventFiredDirect(b, 9, &a); }); },
        [](const GameMessageReader& r) {
            auto* m = r.As<Wire::EventFired>();
            EXPECT_EQ(m->network_id(), 9u);
            EXPECT_EQ(std::vector<uint8_t>(m->args()->begin(), m->args()->end()), Bytes({1, 2}));
        });
    add(T::ServerEventFired, [] { return BuildMessage([](Builder& b) { auto a = Bytes({7}); return Wire::CreateServerEventFiredDirect(b, 10, &a); }); },
        [](const GameMessageReader& r) {
            auto* m = r.As<Wire::ServerEventFired>();
            EXPECT_EQ(m->network_id(), 10u);
            EXPECT_EQ(m->args()->size(), 1u);
        });
    // The -2 word checks that PackId96 and ReadId96 keep a negative word. The third scalar is
    // passed as 0 and must be left out, as the check at voffset 8 shows.
    add(T::PrefabInstantiated, [] { return BuildMessage([](Builder& b) {
            auto id = PackId96(b, Id96::FromWords(1, -2, 3));
            auto position = Wire::CreateVector3Table(b, 1, 2, 3);
            auto rotation = Wire::CreateVector3Table(b, 0, 90, 0);
            return Wire::CreatePrefabInstantiated(b, id, 200, 0, position, rotation);
        }); },
        [](const GameMessageReader& r) {
            auto* m = r.As<Wire::PrefabInstantiated>();
            EXPECT_EQ(ReadId96(m->prefab_id()), Id96::FromWords(1, -2, 3));
            EXPECT_EQ(m->network_id(), 200u);
            // Voffset 8 is the scalar passed as 0 above; a zero scalar is a default and is not
            // written.
            EXPECT_FALSE(Stores(m, 8));
            EXPECT_EQ(m->position()->z(), 3.0f);
            EXPECT_EQ(m->rotation()->y(), 90.0f);
        });
    // The inner message is finished in its own builder ib, then copied into the outer builder as a
    // MessageBytes entry, so it is a complete buffer of its own.
    add(T::SceneState, [] { return BuildMessage([](Builder& b) {
            auto inner = BuildMessage([](Builder& ib) { return Wire::CreateObjectDestroyed(ib, 5); });
            std::vector<flatbuffers::Offset<Wire::MessageBytes>> list{CreateMessageBytes(b, inner)};
            auto id = PackId96(b, Id96::FromWords(0, 0, 7));
            return Wire::CreateSceneState(b, id, 2, b.CreateVector(list), 128);
        }); },
        [](const GameMessageReader& r) {
            auto* m = r.As<Wire::SceneState>();
            // Only the third word was non-zero (0, 0, 7), so w2 is the one to check.
            EXPECT_EQ(ReadId96(m->scene_id()).w2, 7);
            EXPECT_EQ(m->scene_number(), 2);
            EXPECT_EQ(m->network_id(), 128u);
            ASSERT_EQ(m->messages()->size(), 1u);
            // Nested gives a separate reader over the inner bytes; it has to be valid before As is
            // used on it.
            auto nested = r.Nested(m->messages()->Get(0));
            ASSERT_TRUE(nested.IsValid());
            EXPECT_EQ(nested.As<Wire::ObjectDestroyed>()->network_id(), 5u);
        });
    add(T::PlayerLeft, [] { return BuildMessage([](Builder& b) { return Wire::CreatePlayerLeft(b, 8); }); },
        [](const GameMessageReader& r) { EXPECT_EQ(r.As<Wire::PlayerLeft>()->player_id(), 8u); });
    // This row is for the ValueChanged type but builds a ValueUpdate table. The id 0x80000001 has
    // the top bit set, so it checks that the field reads back as unsigned 32 bits. The value is a
    // Number union member.
    add(T::ValueChanged, [] { return BuildMessage([](Builder& b) {
            auto value = Wire::CreateNumberData(b, 2.5);
            return Wire::CreateValueUpdate(b, 0x80000001u, Wire::ValueType::Number, value.Union());
        }); },
        [](const GameMessageReader& r) {
            auto* m = r.As<Wire::ValueUpdate>();
            EXPECT_EQ(m->network_id(), 0x80000001u);
            EXPECT_EQ(m->value_as_Number()->value(), 2.5);
        });
    // An explicitly empty messages vector, so messages() is present with size 0.
    add(T::Welcome, [] { return BuildMessage([](Builder& b) {
            return Wire::CreateWelcome(b, 11, b.CreateVector(std::vector<flatbuffers::Offset<Wire::MessageBytes>>{}), 1);
        }); },
        [](const GameMessageReader& r) {
            auto* m = r.As<Wire::Welcome>();
            EXPECT_EQ(m->player_id(), 11u);
            EXPECT_EQ(m->messages()->size(), 0u);
            EXPECT_EQ(m->is_spectator(), 1);
        });
    add(T::ChatText, [] { return BuildMessage([](Builder& b) { return Wire::CreateChatTextDirect(b, "yo", 12); }); },
        [](const GameMessageReader& r) {
            EXPECT_EQ(r.As<Wire::ChatText>()->text()->str(), "yo");
            EXPECT_EQ(r.As<Wire::ChatText>()->channel_id(), 12u);
        });
    // The pet argument is 0, so the pet offset is absent and pet() reads as null. The outfit is
    // present but holds an empty clothing vector.
    add(T::AppearanceChanged, [] { return BuildMessage([](Builder& b) {
            auto outfit = Wire::CreateClothingListTable(b, b.CreateVector(std::vector<flatbuffers::Offset<Wire::ClothingEntryTable>>{}));
            return Wire::CreateAppearanceChanged(b, 13, outfit, 0);
        }); },
        [](const GameMessageReader& r) {
            auto* m = r.As<Wire::AppearanceChanged>();
            EXPECT_EQ(m->player_id(), 13u);
            EXPECT_EQ(m->outfit()->clothing()->size(), 0u);
            // A 0 offset means the field is not stored at all, and the accessor gives null.
            EXPECT_EQ(m->pet(), nullptr);
        });
    add(T::ChatChannelDestroyed, [] { return BuildMessage([](Builder& b) { return Wire::CreateChatChannelDestroyed(b, 14); }); },
        [](const GameMessageReader& r) { EXPECT_EQ(r.As<Wire::ChatChannelDestroyed>()->channel_id(), 14u); });
    add(T::ChatChannelCreated, [] { return BuildMessage([](Builder& b) {
            std::vector<uint32_t> ids{1, 2};
            // Both flags are true and every scalar is non-zero, so every field is stored and
            // checked.
            return Wire::CreateChatChannelDirect(b, 15, "general", true, true, &ids, 3, 20.0f, 2.0f);
        }); },
        [](const GameMessageReader& r) {
            auto* m = r.As<Wire::ChatChannel>();
            EXPECT_EQ(m->id(), 15u);
            EXPECT_EQ(m->name()->str(), "general");
            EXPECT_TRUE(m->allows_text());
            EXPECT_TRUE(m->allows_voice());
            EXPECT_EQ(m->player_ids()->Get(1), 2u);
            EXPECT_EQ(m->priority(), 3);
            EXPECT_EQ(m->max_volume_distance(), 20.0f);
            EXPECT_EQ(m->min_volume_distance(), 2.0f);
        });
    // The nested channel gets only its id, so its table stores voffset 4 alone. The name and flags
    // then read as their defaults: null and false.
    add(T::ChatChannelPlayerAdded, [] { return BuildMessage([](Builder& b) {
            auto channel = Wire::CreateChatChannel(b, 16);
            return Wire::CreateChatChannelPlayerAdded(b, 6, channel);
        }); },
        [](const GameMessageReader& r) {
            auto* m = r.As<Wire::ChatChannelPlayerAdded>();
            EXPECT_EQ(m->player_id(), 6u);
            EXPECT_EQ(StoredFields(m->channel()), (Voffsets{4}));
            EXPECT_EQ(m->channel()->id(), 16u);
            EXPECT_EQ(m->channel()->name(), nullptr);
            EXPECT_FALSE(m->channel()->allows_text());
        });
    add(T::ChatChannelPlayerRemoved, [] { return BuildMessage([](Builder& b) { return Wire::CreateChatChannelPlayerRemoved(b, 6, 17); }); },
        [](const GameMessageReader& r) { EXPECT_EQ(r.As<Wire::ChatChannelPlayerRemoved>()->channel_id(), 17u); });
    add(T::RemoteInvoke, [] { return BuildMessage([](Builder& b) { auto a = Bytes({3}); return Wire::CreateRemoteInvokeDirect(b, 1, 18, &a); }); },
        [](const GameMessageReader& r) {
            auto* m = r.As<Wire::RemoteInvoke>();
            EXPECT_EQ(m->request_id(), 1u);
            EXPECT_EQ(m->network_id(), 18u);
            EXPECT_EQ(m->args()->Get(0), 3);
        });
    add(T::RemoteResult, [] { return BuildMessage([](Builder& b) { return Wire::CreateRemoteResult(b, 2, 19); }); },
        [](const GameMessageReader& r) {
            auto* m = r.As<Wire::RemoteResult>();
            EXPECT_EQ(m->request_id(), 2u);
            EXPECT_EQ(m->results(), nullptr); // no results field: zero results
        });
    // Scene number -1 checks that the field is signed.
    add(T::PlayerEnteredScene, [] { return BuildMessage([](Builder& b) { return Wire::CreatePlayerEnteredScene(b, 20, -1); }); },
        [](const GameMessageReader& r) { EXPECT_EQ(r.As<Wire::PlayerEnteredScene>()->scene_number(), -1); });
    add(T::PlayerLeftScene, [] { return BuildMessage([](Builder& b) { return Wire::CreatePlayerLeftScene(b, 21, 4); }); },
        [](const GameMessageReader& r) { EXPECT_EQ(r.As<Wire::PlayerLeftScene>()->player_id(), 21u); });
    add(T::LoadScene, [] { return BuildMessage([](Builder& b) { return Wire::CreateLoadScene(b, PackId96(b, Id96::FromWords(22, 0, 0))); }); },
        [](const GameMessageReader& r) { EXPECT_EQ(ReadId96(r.As<Wire::LoadScene>()->scene_id()).w0, 22); });
    add(T::SceneLoaded, [] { return BuildMessage([](Builder& b) { return Wire::CreateSceneLoaded(b, PackId96(b, Id96::FromWords(0, 23, 0))); }); },
        [](const GameMessageReader& r) { EXPECT_EQ(ReadId96(r.As<Wire::SceneLoaded>()->scene_id()).w1, 23); });
    // Only network_id is checked; the first argument, 1, is not read back.
    add(T::CharacterChanged, [] { return BuildMessage([](Builder& b) { return Wire::CreateCharacterChanged(b, 1, 24); }); },
        [](const GameMessageReader& r) { EXPECT_EQ(r.As<Wire::CharacterChanged>()->network_id(), 24u); });
    add(T::RequestOwnership, [] { return BuildMessage([](Builder& b) { return Wire::CreateRequestOwnership(b, 25, 3); }); },
        [](const GameMessageReader& r) { EXPECT_EQ(r.As<Wire::RequestOwnership>()->request_id(), 3u); });
    add(T::OwnershipResult, [] { return BuildMessage([](Builder& b) { return Wire::CreateOwnershipResult(b, 26, true, 4); }); },
        [](const GameMessageReader& r) {
            EXPECT_TRUE(r.As<Wire::OwnershipResult>()->granted());
            EXPECT_EQ(r.As<Wire::OwnershipResult>()->request_id(), 4u);
        });
    add(T::ClearOwnership, [] { return BuildMessage([](Builder& b) { return Wire::CreateClearOwnership(b, 27); }); },
        [](const GameMessageReader& r) { EXPECT_EQ(r.As<Wire::ClearOwnership>()->network_id(), 27u); });
    add(T::OwnerChanged, [] { return BuildMessage([](Builder& b) { return Wire::CreateOwnerChanged(b, 28, 0); }); },
        [](const GameMessageReader& r) {
            auto* m = r.As<Wire::OwnerChanged>();
            EXPECT_FALSE(Stores(m, 6)); // owner 0 is not stored
            EXPECT_EQ(m->owner_id(), 0u);
        });
    add(T::SetChatVoiceState, [] { return BuildMessage([](Builder& b) { return Wire::CreateSetChatVoiceState(b, 29, true, false); }); },
        [](const GameMessageReader& r) {
            auto* m = r.As<Wire::SetChatVoiceState>();
            EXPECT_EQ(m->channel_id(), 29u);
            EXPECT_TRUE(m->voice_flag());
            EXPECT_EQ(StoredFields(m), (Voffsets{4, 6}));
        });
    // The second and third arguments, 0 and false, are defaults and are not stored. That is why
    // voffsets 6 and 8 are missing below, while the first argument and the two true flags remain.
    add(T::ChatVoiceState, [] { return BuildMessage([](Builder& b) { return Wire::CreateChatVoiceState(b, 1, 0, false, true, true); }); },
        [](const GameMessageReader& r) {
            auto* m = r.As<Wire::ChatVoiceState>();
            EXPECT_EQ(StoredFields(m), (Voffsets{4, 10, 12})); // no active channel, cannot speak
            EXPECT_TRUE(m->second_flag());
        });
    add(T::TimeSyncRequest, [] { return BuildMessage([](Builder& b) { return Wire::CreateTimeSyncRequest(b, 30.5); }); },
        [](const GameMessageReader& r) { EXPECT_EQ(r.As<Wire::TimeSyncRequest>()->client_time(), 30.5); });
    // The client time is passed as 0.0, the default, so only server_time at voffset 4 is stored.
    add(T::TimeSync, [] { return BuildMessage([](Builder& b) { return Wire::CreateTimeSync(b, 31.25, 0.0); }); },
        [](const GameMessageReader& r) {
            auto* m = r.As<Wire::TimeSync>();
            EXPECT_EQ(m->server_time(), 31.25);
            EXPECT_EQ(StoredFields(m), (Voffsets{4})); // answering no request
        });
    add(T::SetChatSpeaker, [] { return BuildMessage([](Builder& b) { return Wire::CreateSetChatSpeaker(b, 2, 32, true); }); },
        [](const GameMessageReader& r) { EXPECT_TRUE(r.As<Wire::SetChatSpeaker>()->can_speak()); });
    add(T::ModerationCommand, [] { return BuildMessage([](Builder& b) { return Wire::CreateModerationCommand(b, 2, 1, 60); }); },
        [](const GameMessageReader& r) {
            EXPECT_EQ(r.As<Wire::ModerationCommand>()->action(), 1);
            EXPECT_EQ(r.As<Wire::ModerationCommand>()->duration(), 60);
        });
    add(T::PlayerDataChanged, [] { return BuildMessage([](Builder& b) {
            return Wire::CreatePlayerDataChanged(b, 34, b.CreateVector(std::vector<flatbuffers::Offset<Wire::PlayerRoleTable>>{}), 1);
        }); },
        [](const GameMessageReader& r) {
            EXPECT_EQ(r.As<Wire::PlayerDataChanged>()->player_id(), 34u);
            EXPECT_EQ(r.As<Wire::PlayerDataChanged>()->data_flag(), 1);
        });
    // Both trailing arguments are 0, so only the first field at voffset 4 is stored.
    add(T::ProximityChatChanged, [] { return BuildMessage([](Builder& b) { return Wire::CreateProximityChatChanged(b, 35, 0, 0); }); },
        [](const GameMessageReader& r) { EXPECT_EQ(StoredFields(r.As<Wire::ProximityChatChanged>()), (Voffsets{4})); });
    add(T::GoldReceived, [] { return BuildMessage([](Builder& b) { return Wire::CreateGoldReceived(b, 36); }); },
        [](const GameMessageReader& r) { EXPECT_EQ(r.As<Wire::GoldReceived>()->amount(), 36); });
    add(T::SetSyncedState, [] { return BuildMessage([](Builder& b) { return Wire::CreateSetSyncedState(b, 37); }); },
        [](const GameMessageReader& r) { EXPECT_EQ(r.As<Wire::SetSyncedState>()->state(), 37); });
    add(T::SyncedStateChanged, [] { return BuildMessage([](Builder& b) { return Wire::CreateSyncedStateChanged(b, 1, 38); }); },
        [](const GameMessageReader& r) { EXPECT_EQ(r.As<Wire::SyncedStateChanged>()->state(), 38); });
    add(T::SpectatorCount, [] { return BuildMessage([](Builder& b) { return Wire::CreateSpectatorCount(b, 39); }); },
        [](const GameMessageReader& r) { EXPECT_EQ(r.As<Wire::SpectatorCount>()->count(), 39u); });
    add(T::DebugRequest, [] { return BuildMessage([](Builder& b) { return Wire::CreateDebugRequest(b, 2); }); },
        [](const GameMessageReader& r) { EXPECT_EQ(r.As<Wire::DebugRequest>()->kind(), 2); });
    // The reply is built with CreateUnionTable instead of a generated creator: it writes the reply
    // type byte and the member offset. Its raw offset is then re-typed as Offset<DebugReply> so
    // BuildMessage can take it, and reply_as_ProfilerReport in the check reads it back.
    add(T::DebugResponse, [] { return BuildMessage([](Builder& b) {
            std::vector<int32_t> frames{16000};
            // The nullptr string and the three zero scalars are defaults, so only the active flag
            // and the frame_times_us vector are stored.
            auto report = Wire::CreateProfilerReportDirect(b, true, nullptr, 0, 0, 0, &frames);
            auto reply = CreateUnionTable(b, static_cast<uint8_t>(Wire::DebugReplyType::ProfilerReport), report.Union());
            return flatbuffers::Offset<Wire::DebugReply>(reply.o);
        }); },
        [](const GameMessageReader& r) {
            auto* report = r.As<Wire::DebugReply>()->reply_as_ProfilerReport();
            ASSERT_NE(report, nullptr);
            EXPECT_TRUE(report->active());
            EXPECT_EQ(report->frame_times_us()->Get(0), 16000);
        });
    add(T::WorldInfo, [] { return BuildMessage([](Builder& b) {
            return Wire::CreateWorldInfo(b, Wire::CreateWorldInfoTableDirect(b, 10, "w", "r", "c", "o", true, false, true, "en"));
        }); },
        [](const GameMessageReader& r) {
            auto* info = r.As<Wire::WorldInfo>()->info();
            EXPECT_EQ(info->max_players(), 10);
            EXPECT_EQ(info->locale()->str(), "en");
            EXPECT_TRUE(info->allows_spectating());
        });
    // false and 0.0f are both defaults, so the ChatState table is present but stores no fields.
    add(T::ChatState, [] { return BuildMessage([](Builder& b) { return Wire::CreateChatState(b, false, 0.0f); }); },
        [](const GameMessageReader& r) { EXPECT_TRUE(StoredFields(r.As<Wire::ChatState>()).empty()); });
    return cases;
}

TEST(WireGameMessage, EveryMemberRoundTripsThroughTheVerifyingReader)
{
    auto cases = MemberCases();
    // 43 rows are expected, one per member type. With the index check below, this means types 1
    // through 43 are each covered exactly once. For example, ClearOwnership is the 26th row and so
    // type 26.
    ASSERT_EQ(cases.size(), 43u);
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const MemberCase& c = cases[i];
        SCOPED_TRACE("type " + std::to_string(static_cast<int>(c.type)));
        // NONE is 0, so the first real type is 1 and row i must hold type i + 1.
        EXPECT_EQ(static_cast<size_t>(c.type), i + 1);
        auto bytes = c.build();
        // Built from the vector itself; IsValid reports whether the bytes passed verification.
        GameMessageReader reader(bytes);
        ASSERT_TRUE(reader.IsValid());
        // This is an ASSERT, so a wrong type stops the row before check calls As for a member that
        // is not there.
        ASSERT_EQ(reader.Type(), c.type);
        // The root: the type byte at voffset 4, the member at 6, nothing else.
        EXPECT_EQ(StoredFields(reader.Buffer().GetRoot<Wire::GameMessage>()), (Voffsets{4, 6}));
        // No file identifier, no size prefix: the buffer starts with the root offset.
        EXPECT_LT(flatbuffers::ReadScalar<uint32_t>(bytes.data()), bytes.size());
        // The row's own field checks, run on the verified reader.
        c.check(reader);
    }
}

// As returns the member only when the stored type byte names that table.
TEST(WireGameMessage, MemberIsTakenOnlyUnderItsOwnType)
{
    auto bytes = BuildMessage([](Builder& b) { return Wire::CreatePlayerLeft(b, 8); });
    GameMessageReader reader(bytes);
    // PlayerLeft is type 8 in the table, and that is the type this buffer carries.
    EXPECT_NE(reader.As<Wire::PlayerLeft>(), nullptr);
    // ObjectDestroyed has the same layout; the type byte still decides.
    EXPECT_EQ(reader.As<Wire::ObjectDestroyed>(), nullptr);
}

// A union table with type 0 and a zero offset stores no fields, yet it still verifies, and it
// reads as NONE with no member.
TEST(WireGameMessage, TypeZeroWithoutMemberReadsAsNoMessage)
{
    Builder builder(kBuilderInitialSize);
    // FinishBytes takes a raw offset for any root; here the root is built by hand rather than
    // through FinishGameMessageBytes.
    auto bytes = FinishBytes(builder, CreateUnionTable(builder, 0, 0));
    GameMessageReader reader(bytes);
    ASSERT_TRUE(reader.IsValid());
    EXPECT_EQ(reader.Type(), Wire::GameMessageType::NONE);
    EXPECT_TRUE(StoredFields(reader.Buffer().GetRoot<Wire::GameMessage>()).empty());
    EXPECT_EQ(reader.As<Wire::PlayerLeft>(), nullptr);
}

// Type 200 is past the last known type, 43. The buffer still verifies and Type reports the raw
// 200, but As for the real member gives null.
TEST(WireGameMessage, UnknownTypeIsReadAsAbsentMember)
{
    Builder builder(kBuilderInitialSize);
    auto member = Wire::CreatePlayerLeft(builder, 1);
    // The member really is a PlayerLeft table, so the null below comes from the unknown type byte,
    // not from a missing member.
    auto bytes = FinishBytes(builder, CreateUnionTable(builder, 200, member.Union()));
    GameMessageReader reader(bytes);
    ASSERT_TRUE(reader.IsValid());
    EXPECT_EQ(static_cast<int>(reader.Type()), 200);
    EXPECT_EQ(reader.As<Wire::PlayerLeft>(), nullptr);
}

// AddedInOrder checks the order the fields were added to the table: first the member offset at
// voffset 6, then the type byte at 4.
TEST(WireGameMessage, CreateUnionTableAddsTheOffsetBeforeTheTypeByte)
{
    Builder builder(kBuilderInitialSize);
    auto member = Wire::CreateClearOwnership(builder, 1);
    // 26 is ClearOwnership's type, as its row position in MemberCases shows.
    auto bytes = FinishBytes(builder, CreateUnionTable(builder, 26, member.Union()));
    const auto* root = flatbuffers::GetRoot<Wire::GameMessage>(bytes.data());
    EXPECT_TRUE(Testing::AddedInOrder(root, {6, 4}));
}

// Wraps each given buffer, in order, as one MessageBytes entry of a SceneState. The scene id
// offset is 0, so it is absent. The scene number is 1 and the network id is 0, which is not
// stored.
std::vector<uint8_t> SceneStateWith(const std::vector<std::vector<uint8_t>>& nested)
{
    return BuildMessage([&](Builder& b) {
        std::vector<flatbuffers::Offset<Wire::MessageBytes>> list;
        for (const auto& message : nested)
            list.push_back(CreateMessageBytes(b, message));
        // The given buffers are copied as bytes only; building the outer message does not check
        // that they are valid messages.
        return Wire::CreateSceneState(b, 0, 1, b.CreateVector(list), 0);
    });
}

// Both nested messages are complete buffers, so the second's bytes must match its standalone build
// exactly.
TEST(WireGameMessage, NestedMessageIsTheCompleteInnerBufferAndReadsInPlace)
{
    // An odd-sized first message pushes the second off an 8-byte boundary unless the
    // builder aligns it; the second holds a float64 read in place.
    auto first = BuildMessage([](Builder& b) { return Wire::CreateChatTextDirect(b, "abc", 1); });
    // Both doubles are non-zero, so both are stored and both reads below touch 8-byte fields.
    auto second = BuildMessage([](Builder& b) { return Wire::CreateTimeSync(b, 12.5, 3.0); });
    auto bytes = SceneStateWith({first, second});
    GameMessageReader reader(bytes);
    ASSERT_TRUE(reader.IsValid());
    const auto* messages = reader.As<Wire::SceneState>()->messages();
    ASSERT_EQ(messages->size(), 2u);
    // The entry holds exactly the bytes of the standalone build, with nothing added or removed.
    EXPECT_EQ(std::vector<uint8_t>(messages->Get(1)->bytes()->begin(), messages->Get(1)->bytes()->end()), second);
    // The entry's data pointer has to be a multiple of 8, so the nested float64 fields can be read
    // in place without copying.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(messages->Get(1)->bytes()->data()) % 8, 0u);
    auto nested = reader.Nested(messages->Get(1));
    ASSERT_TRUE(nested.IsValid());
    // A reader made by Nested from the outer reader has depth 1.
    EXPECT_EQ(nested.Depth(), 1);
    EXPECT_EQ(nested.As<Wire::TimeSync>()->server_time(), 12.5);
    EXPECT_EQ(nested.As<Wire::TimeSync>()->client_time(), 3.0);
}

TEST(WireGameMessage, NestedMessageThatFailsVerificationIsInvalidAlone)
{
    auto good = BuildMessage([](Builder& b) { return Wire::CreatePlayerLeft(b, 2); });
    // A copy, so good stays intact and can be nested as the second entry.
    auto bad = good;
    bad[0] = 0xF0; // the root offset points past the end
    auto bytes = SceneStateWith({bad, good});
    GameMessageReader reader(bytes);
    // The outer buffer still verifies: the inner entries are checked only when Nested is called on
    // them.
    ASSERT_TRUE(reader.IsValid());
    const auto* messages = reader.As<Wire::SceneState>()->messages();
    EXPECT_FALSE(reader.Nested(messages->Get(0)).IsValid());
    // An invalid reader reports NONE as its type.
    EXPECT_EQ(reader.Nested(messages->Get(0)).Type(), Wire::GameMessageType::NONE);
    // A broken neighbour has no effect on a valid entry.
    EXPECT_TRUE(reader.Nested(messages->Get(1)).IsValid());
    // A null entry gives an invalid reader.
    EXPECT_FALSE(reader.Nested(nullptr).IsValid());
}

// Wraps a PlayerLeft in kMaxMessageNesting + 2 SceneState layers and descends one layer per step.
// Take N as kMaxMessageNesting: readers at depths 0 to N are valid, and the step that reaches
// depth N + 1 yields an invalid reader, so the loop ends with depth N + 1. The PlayerLeft at depth
// N + 2 is never reached.
TEST(WireGameMessage, NestingDeeperThanTheBoundIsNotRead)
{
    auto bytes = BuildMessage([](Builder& b) { return Wire::CreatePlayerLeft(b, 99); });
    // Each pass makes the previous bytes the only entry of a new outer SceneState.
    for (int level = 0; level < kMaxMessageNesting + 2; ++level)
        bytes = SceneStateWith({bytes});

    GameMessageReader reader(bytes);
    int depth = 0;
    // The loop stops at the first invalid reader, or at a message that is not a SceneState.
    while (reader.IsValid() && reader.As<Wire::SceneState>())
    {
        // Reusing the same variable means each Nested call starts from the previous depth, so the
        // depth bound is counted.
        reader = reader.Nested(reader.As<Wire::SceneState>()->messages()->Get(0));
        ++depth;
    }
    EXPECT_FALSE(reader.IsValid());
    EXPECT_EQ(depth, kMaxMessageNesting + 1);
}

// The message is copied to an odd address, one byte into a larger vector. The pointer-and-size
// constructor must still verify it and read the float64 correctly, and the test name says it does
// this by copying.
TEST(WireGameMessage, MisalignedBytesAreCopiedAndRead)
{
    auto bytes = BuildMessage([](Builder& b) { return Wire::CreateTimeSync(b, 7.0, 1.0); });
    std::vector<uint8_t> shifted(bytes.size() + 1);
    std::copy(bytes.begin(), bytes.end(), shifted.begin() + 1);
    GameMessageReader reader(shifted.data() + 1, bytes.size());
    ASSERT_TRUE(reader.IsValid());
    EXPECT_EQ(reader.As<Wire::TimeSync>()->server_time(), 7.0);
}

// Reads what a receiver would read of a valid-looking message.
void Touch(const GameMessageReader& reader)
{
    // Reads the name string through the user offset, so that a corrupt offset that passed
    // verification would be dereferenced here.
    if (const auto* joined = reader.As<Wire::PlayerJoined>())
    {
        if (joined->user() && joined->user()->name())
            (void)joined->user()->name()->str();
    }
    if (const auto* scene = reader.As<Wire::SceneState>())
    {
        // A corrupt buffer may verify with the messages vector absent, so it is checked before
        // iterating.
        if (scene->messages())
        {
            // Recurses through Nested, which verifies each inner buffer and enforces the depth
            // bound before Touch reads it.
            for (const auto* nested : *scene->messages())
                Touch(reader.Nested(nested));
        }
    }
}

TEST(WireGameMessage, MalformedBuffersAreRejectedWithoutReadingOutOfBounds)
{
    // The nested PlayerJoined carries a user with two strings, so there are offsets to corrupt at
    // two levels.
    auto nested = BuildMessage([](Builder& b) { return Wire::CreatePlayerJoined(b, 1, Wire::CreateUserTableDirect(b, "u", "n")); });
    auto bytes = SceneStateWith({nested, nested});

    // Every truncation: the verifier sees the end of the buffer where the bytes end.
    for (size_t size = 0; size < bytes.size(); ++size)
    {
        // Every strict prefix from 0 bytes up to one byte short must fail to verify; none may read
        // past its size.
        std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + size);
        GameMessageReader reader(truncated.data(), truncated.size());
        // The size is streamed into the failure message, so a failing cut can be identified.
        EXPECT_FALSE(reader.IsValid()) << size;
    }
    // Every single-byte corruption either fails verification or reads safely.
    for (size_t at = 0; at < bytes.size(); ++at)
    {
        // Zero, 0x7F and 0xFF are written at every position, covering cleared, large positive and
        // all-ones bytes in offsets and lengths.
        for (uint8_t value : {uint8_t{0x00}, uint8_t{0x7F}, uint8_t{0xFF}})
        {
            auto corrupt = bytes;
            corrupt[at] = value;
            // There is no expectation here: each corrupt buffer either fails verification or is
            // fully read by Touch without leaving its bounds.
            Touch(GameMessageReader(corrupt));
        }
    }
    // A null pointer with size 0 gives an invalid reader.
    EXPECT_FALSE(GameMessageReader(nullptr, 0).IsValid());
}

} // namespace
} // namespace Quorvale
