// The world facts: hidden from scripts until they arrive, then updated in place by
// WorldInfo game messages and the host's world-instance envelope.
#include "tests/game/players/PlayerHost.h"

#include "game/network/WorldInstanceInfo.h"
#include "schema/EnvelopeReader.h"
#include "schema/GameMessageReader.h"
#include "schema/WireBuilder.h"
#include "script/Type.h"
#include "script/VM.h"

#include <gtest/gtest.h>

namespace Quorvale::Test {
namespace {

using Strings = std::vector<std::string>;

// Null texts and false flags are left out of the table, as a sender that omits them.
struct Facts
{
    // The fields follow the argument order of CreateWorldInfoTableDirect, so tests can fill a
    // Facts with a braced list.
    int32_t maxPlayers = 0;
    const char* worldId = nullptr;
    const char* roomId = nullptr;
    const char* creatorId = nullptr;
    const char* ownerId = nullptr;
    bool isOwnedRoom = false;
    bool isPrivate = false;
    bool allowsSpectating = false;
    const char* locale = nullptr;
};

flatbuffers::Offset<Wire::WorldInfoTable> PackFacts(flatbuffers::FlatBufferBuilder& builder, const Facts& facts)
{
    return Wire::CreateWorldInfoTableDirect(builder, facts.maxPlayers, facts.worldId, facts.roomId, facts.creatorId,
                                            facts.ownerId, facts.isOwnedRoom, facts.isPrivate,
                                            facts.allowsSpectating, facts.locale);
}

std::vector<uint8_t> WorldInfoMessage(const Facts* facts)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    // Without facts the offset is 0 and the message carries no table at all.
    auto table = facts != nullptr ? PackFacts(builder, *facts) : 0;
    return FinishGameMessageBytes(builder, Wire::CreateWorldInfo(builder, table));
}

class WorldInstanceInfoTest : public ::testing::Test
{
protected:
    WorldInstanceInfoTest()
    {
        // The info object starts unreceived. The game gets a self object and is stored as the
        // script global game so scripts can read game.info.
        info = std::make_shared<WorldInstanceInfo>(host.VM().RootEnvironment());
        host.game->SetSelf(std::make_shared<Object>(host.VM().RootEnvironment(), TypeName("Game"), nullptr, 0));
        host.game->Push(host.State());
        Lua::NativeSetGlobal(host.State(), "game");
    }

    // Applies a WorldInfo game message as a client receives it.
    void Receive(const Facts* facts)
    {
        std::vector<uint8_t> bytes = WorldInfoMessage(facts);
        GameMessageReader reader(bytes);
        const Wire::WorldInfo* message = reader.As<Wire::WorldInfo>();
        // ASSERT_NE in a void helper returns only from the helper, and the calling test goes on.
        ASSERT_NE(message, nullptr);
        info->Apply(message);
    }

    std::vector<std::string> ReadFacts()
    {
        // Absent texts print as empty rather than nil, so the getters give empty strings for texts
        // never received.
        return host.RunPrints(R"(
            local i = game.info
            show(i.maxPlayers, i.worldId, i.roomId, i.creatorId, i.ownerId)
            show(i.isOwnedRoom, i.isPrivate, i.allowsSpectating, i.locale)
        )");
    }

    PlayerHost host;
    std::shared_ptr<WorldInstanceInfo> info;
};

TEST_F(WorldInstanceInfoTest, GameInfoIsNilUntilTheFactsArrive)
{
    EXPECT_EQ(host.RunPrints("show(game.info)"), (Strings{"nil"}));
    host.game->SetInfo(info);
    // Setting the info is not enough; game.info stays nil until a message has been applied.
    EXPECT_EQ(host.RunPrints("show(game.info)"), (Strings{"nil"}));
    EXPECT_FALSE(info->IsReceived());

    Facts facts;
    facts.worldId = "world-1";
    Receive(&facts);
    EXPECT_TRUE(info->IsReceived());
    // Only worldId was sent, so the other texts print empty, the number prints 0 and the flags
    // false; the empty locale leaves a trailing space.
    EXPECT_EQ(ReadFacts(), (Strings{"0 world-1   ", "false false false "}));
    // Repeated reads give the same object, and networkId 0 shows that it is not networked.
    EXPECT_EQ(host.RunPrints("show(rawequal(game.info, game.info), game.info.networkId)"), (Strings{"true 0"}));
}

TEST_F(WorldInstanceInfoTest, LaterUpdatesKeepAbsentTextsAndResetNumbersAndFlags)
{
    host.game->SetInfo(info);

    // The values follow the Facts field order: 20 players, four ids, all three flags true and
    // locale de-DE.
    Facts full{20, "world-1", "room-2", "creator-3", "owner-4", true, true, true, "de-DE"};
    Receive(&full);
    EXPECT_EQ(ReadFacts(), (Strings{"20 world-1 room-2 creator-3 owner-4", "true true true de-DE"}));

    Facts partial;
    partial.roomId = "room-9";
    partial.allowsSpectating = true;
    // Only roomId and allowsSpectating are sent. The missing texts keep world-1, creator-3,
    // owner-4 and de-DE, while maxPlayers and the other flags fall back to 0 and false.
    Receive(&partial);
    EXPECT_EQ(ReadFacts(), (Strings{"0 world-1 room-9 creator-3 owner-4", "false false true de-DE"}));

    // Present but empty texts do replace the old ones.
    Facts emptied;
    emptied.locale = "";
    emptied.maxPlayers = 4;
    // locale is present but empty, so it replaces de-DE; maxPlayers becomes 4, and
    // allowsSpectating, now absent, resets to false.
    Receive(&emptied);
    EXPECT_EQ(ReadFacts(), (Strings{"4 world-1 room-9 creator-3 owner-4", "false false false "}));
}

TEST_F(WorldInstanceInfoTest, AnUpdateWithoutTheTableOnlyMarksTheFactsReceived)
{
    Facts full{20, "world-1", nullptr, nullptr, nullptr, false, true, false, "fr"};
    Receive(&full);
    // A message with no table changes none of the received values.
    Receive(nullptr);
    EXPECT_TRUE(info->IsReceived());
    EXPECT_EQ(info->GetData().maxPlayers, 20);
    EXPECT_TRUE(info->GetData().isPrivate);
    EXPECT_EQ(info->GetData().locale, "fr");

    auto fresh = std::make_shared<WorldInstanceInfo>(host.VM().RootEnvironment());
    // The cast picks the WorldInfo overload of Apply, which also takes the envelope. A fresh
    // object given null counts as received and keeps empty texts.
    fresh->Apply(static_cast<const Wire::WorldInfo*>(nullptr));
    EXPECT_TRUE(fresh->IsReceived());
    EXPECT_EQ(fresh->GetData().worldId, "");
}

TEST_F(WorldInstanceInfoTest, TheHostEnvelopeCarriesTheSameFacts)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    Facts facts{8, "world-1", nullptr, nullptr, "owner-2", true, false, false, nullptr};
    // The same packer builds the table, which is then wrapped in the envelope and finished as a
    // union table tagged WorldInstance.
    auto envelope = Wire::CreateWorldInstanceEnvelope(builder, PackFacts(builder, facts));
    std::vector<uint8_t> bytes = FinishBytes(
        builder, CreateUnionTable(builder, uint8_t(Wire::ServerEnvelopeType::WorldInstance), envelope.Union()));
    EnvelopeReader reader(bytes);
    const Wire::WorldInstanceEnvelope* table = reader.As<Wire::WorldInstanceEnvelope>();
    ASSERT_NE(table, nullptr);
    // The envelope overload fills the same data as a game message: 8, world-1, owner-2 and the
    // owned flag.
    info->Apply(table);
    EXPECT_TRUE(info->IsReceived());
    EXPECT_EQ(info->GetData().maxPlayers, 8);
    EXPECT_EQ(info->GetData().worldId, "world-1");
    EXPECT_EQ(info->GetData().ownerId, "owner-2");
    EXPECT_TRUE(info->GetData().isOwnedRoom);
}

TEST_F(WorldInstanceInfoTest, GettersCheckTheirObject)
{
    // A message without a table is enough to mark the facts received before the object is
    // disposed.
    Receive(nullptr);
    host.SetGlobal("info", info);
    info->Dispose();
    // After Dispose the script's info no longer resolves, so the getter raises its type error.
    EXPECT_EQ(host.RunPrints("show(pcall(function() return info.worldId end))"),
              (Strings{"false expected 'WorldInstanceInfo', got nil"}));
}

} // namespace
} // namespace Quorvale::Test
