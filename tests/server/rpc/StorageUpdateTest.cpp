// Storage updates against the stand-in back end: one update per key at a time in call
// order, the versioned write and its retries on a concurrent modification, the limit of
// queued updates, how a modifier's result ends an update, and a modifier whose owner is
// gone by the time the read is answered.
#include "server/rpc/RequestManager.h"
#include "server/rpc/Storage.h"
#include "tests/server/rpc/ServiceWorld.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace Quorvale::Test {
namespace {

namespace Persistence = Wire::rpc::persistence;
using Server::RPC::Storage;
using Server::RPC::StorageError;
using Tools::BackEnd::Reply;
using Tools::BackEnd::StorageStore;

std::string Code(StorageError error)
{
    return std::to_string(int(error));
}

TEST(StorageUpdate, UpdatesOfOneKeyRunOneAfterAnotherInCallOrder)
{
    ServiceWorld world;
    ASSERT_TRUE(world.Run(R"(
        hub.seen, hub.done = {}, {}
        for i = 1, 3 do
            Storage.UpdateValue('n', function(v)
                table.insert(hub.seen, v == nil and 'nil' or v)
                return (v or 0) + 1
            end, function(e) table.insert(hub.done, i .. ':' .. e) end)
        end
        Storage.UpdateValue('other', function(v) return 'x' end)
    )"));
    // One read for each key at once; the key's other updates wait.
    ASSERT_EQ(world.RequestCount(), 2u);
    EXPECT_EQ(world.RequestAs<Persistence::GetValueRequest>(0)->key()->str(), "n");
    EXPECT_EQ(world.RequestAs<Persistence::GetValueRequest>(1)->key()->str(), "other");
    world.Step(8);
    EXPECT_TRUE(world.Holds("table.concat(hub.seen, ',') == 'nil,1,2'"));
    EXPECT_TRUE(world.Holds("table.concat(hub.done, ',') == '1:0,2:0,3:0'"));
    EXPECT_EQ(world.Store().entries["n"].value, "3");
    EXPECT_EQ(world.Store().entries["other"].value, "\"x\"");

    // The first write of a key that held nothing carries no version; later ones the one read.
    std::vector<uint64_t> versions;
    for (size_t i = 0; i < world.RequestCount(); ++i)
    {
        const auto* set = world.RequestAs<Persistence::SetValueRequest>(i);
        if (set == nullptr || set->key()->str() != "n")
            continue;
        if (versions.empty())
        {
            EXPECT_FALSE(HasField(set, Persistence::SetValueRequest::VT_VERSION));
        }
        versions.push_back(set->version());
    }
    EXPECT_EQ(versions, (std::vector<uint64_t>{0, 1, 2}));
}

TEST(StorageUpdate, ARefusedWriteIsRetriedWithAFreshReadFiveTimesAtMost)
{
    for (int conflicts : {5, 6})
    {
        ServiceWorld world;
        world.Store().Write("n", "10");
        // Another writer changes the key after each read, as many times as the case says.
        int left = conflicts;
        world.Store().afterRead = [&left](StorageStore& store, const std::string& key) {
            if (left-- > 0)
                store.Write(key, "100");
        };
        ASSERT_TRUE(world.Run(R"(
            hub.calls = 0
            Storage.UpdateValue('n', function(v) hub.calls += 1 return v + 1 end, function(e) hub.e = e end)
        )"));
        world.Step(20);
        EXPECT_TRUE(world.Holds("hub.calls == 6")) << conflicts;
        if (conflicts == 5)
        {
            EXPECT_TRUE(world.Holds("hub.e == 0"));
            EXPECT_EQ(world.Store().entries["n"].value, "101");
        }
        else
        {
            EXPECT_TRUE(world.Holds("hub.e == " + Code(StorageError::ConcurrentModification)));
            EXPECT_EQ(world.Store().entries["n"].value, "100");
        }
    }
}

// A key that holds no value has no version to write with: the write goes with version 0,
// which the back end cannot tell from a plain write, so a write made in between the read
// and the write is overwritten, and the update reports success.
TEST(StorageUpdate, AnUpdateOfAKeyThatHeldNoValueOverwritesAWriteMadeInBetween)
{
    ServiceWorld world;
    bool written = false;
    world.Store().afterRead = [&written](StorageStore& store, const std::string& key) {
        if (!std::exchange(written, true))
            store.Write(key, "100");
    };
    ASSERT_TRUE(world.Run(R"(
        hub.calls = 0
        Storage.UpdateValue('n', function(v) hub.calls += 1 hub.read = v return 1 end, function(e) hub.e = e end)
    )"));
    world.Step(20);
    EXPECT_TRUE(world.Holds("hub.calls == 1 and hub.read == nil and hub.e == 0"));
    EXPECT_EQ(world.Store().entries["n"].value, "1");
}

TEST(StorageUpdate, TheTwentyFirstQueuedUpdateOfAKeyIsRefusedAtOnce)
{
    ServiceWorld world;
    world.BackEnd().Handle(Wire::RpcRequestPayload::GetValue,
                           [](const Wire::RpcRequestEnvelope&) { return Reply{{}, "no answer"}; });
    ASSERT_TRUE(world.Run(R"(
        hub.refused = {}
        for i = 1, 21 do
            Storage.UpdateValue('k', function(v) return i end, function(e) table.insert(hub.refused, i .. ':' .. e) end)
        end
        hub.sync = table.concat(hub.refused, ',')
        Storage.UpdateValue('k', function(v) return 0 end)
    )"));
    EXPECT_TRUE(world.Holds("hub.sync == '21:" + Code(StorageError::TooManyQueuedUpdates) + "'"));
    EXPECT_EQ(world.RequestCount(), 1u);
    lua_State* L = world.host.ScriptThread();
    EXPECT_EQ(Server::RPC::ServiceHost::Of(L).GetService<Storage>().QueuedUpdates("k"), Storage::kMaxQueuedUpdates);
}

// How the modifier's result ends an update; in every case the key's next update runs.
TEST(StorageUpdate, TheModifiersResultDecidesHowTheUpdateEnds)
{
    struct Case
    {
        const char* modifier;
        StorageError error;
        bool written;
    };
    const Case cases[] = {
        {"function(v) return nil end", StorageError::None, false},
        {"function(v) error('no') end", StorageError::None, false},
        {"function(v) return print end", StorageError::InvalidValue, false},
        {"function(v) return server end", StorageError::InvalidValue, false},
        {"function(v) local t = {} t[1] = t return t end", StorageError::InvalidValue, false},
        {"function(v) return {v, 'w'} end", StorageError::None, true},
    };
    for (const Case& c : cases)
    {
        ServiceWorld world;
        world.Store().Write("k", "1");
        ASSERT_TRUE(world.Run(std::string("Storage.UpdateValue('k', ") + c.modifier +
                              ", function(e) hub.e = e end)"
                              " Storage.UpdateValue('k', function(v) hub.next = v return nil end)"))
            << c.modifier;
        world.Step(6);
        EXPECT_TRUE(world.Holds("hub.e == " + Code(c.error))) << c.modifier;
        EXPECT_EQ(world.Store().entries["k"].version, c.written ? 2u : 1u) << c.modifier;
        EXPECT_TRUE(world.Holds(c.written ? "hub.next[1] == 1 and hub.next[2] == 'w'" : "hub.next == 1")) << c.modifier;
    }
}

TEST(StorageUpdate, ReadFailuresEndTheUpdate)
{
    ServiceWorld world;
    world.Store().Write("bad", "os.exit(1)");
    world.BackEnd().Handle(Wire::RpcRequestPayload::SetValue, [](const Wire::RpcRequestEnvelope&) {
        return Reply{{}, "never"};
    });
    ASSERT_TRUE(world.Run(R"(
        Storage.UpdateValue('bad', function(v) hub.called = true return 1 end, function(e) hub.bad = e end)
        Storage.UpdatePlayerValue(game.players[1], '', function(v) return 1 end, function(e) hub.key = e end)
    )"));
    world.Step(2);
    EXPECT_TRUE(world.Holds("hub.bad == " + Code(StorageError::InvalidValue) + " and hub.called == nil"));
    // A player's empty key is still the player's.
    EXPECT_EQ(world.RequestAs<Persistence::GetValueRequest>(1)->key()->str(), "u1/");
}

// A read or a write that never comes back fails its update with Timeout, and the key's
// next update runs.
TEST(StorageUpdate, UnansweredReadsAndWritesTimeOutAndTheQueueMovesOn)
{
    using Server::RPC::RequestManager;
    StoppedClock clock;
    for (auto silent : {Wire::RpcRequestPayload::GetValue, Wire::RpcRequestPayload::SetValue})
    {
        ServiceWorld world;
        bool answer = true;
        Tools::BackEnd::StandInBackEnd& backEnd = world.BackEnd();
        StorageStore& store = world.Store();
        // Only the first request of the silent kind goes unanswered.
        backEnd.Handle(silent, [&answer, &store, silent](const Wire::RpcRequestEnvelope& request) {
            if (std::exchange(answer, true) == false)
                return Reply{{}, "no answer"};
            flatbuffers::FlatBufferBuilder builder;
            if (silent == Wire::RpcRequestPayload::SetValue)
            {
                const auto* set = Tools::BackEnd::RequestPayload<Persistence::SetValueRequest>(request);
                store.Write(set->key()->str(), set->value()->str());
                return Reply{{Tools::BackEnd::ResponseEnvelope(builder, request.request_id(),
                                                               Persistence::CreateSetValueResponse(builder))},
                             "stored"};
            }
            return Reply{{Tools::BackEnd::ResponseEnvelope(builder, request.request_id(),
                                                           Persistence::CreateGetValueResponse(builder))},
                         "no value"};
        });
        answer = false;
        ASSERT_TRUE(world.Run(R"(
            hub.done = {}
            Storage.UpdateValue('k', function(v) return 1 end, function(e) table.insert(hub.done, e) end)
            Storage.UpdateValue('k', function(v) return 2 end, function(e) table.insert(hub.done, e) end)
        )"));
        world.Step(2);
        EXPECT_TRUE(world.Holds("#hub.done == 0"));
        clock.Pass();
        world.Step(int(RequestManager::TimeoutSweepInterval) + 4);
        EXPECT_TRUE(world.Holds("#hub.done == 2 and hub.done[1] == " + Code(StorageError::Timeout) +
                                " and hub.done[2] == 0"));
        EXPECT_EQ(world.Store().entries["k"].value, "2");
    }
}

// A modifier whose behaviour is destroyed before the read is answered is never called.
TEST(StorageUpdate, AModifierWhoseOwnerIsGoneEndsTheUpdate)
{
    const Id96 worldId = Id96::FromWords(0, 0x57, 1);
    const Id96 extraId = Id96::FromWords(0, 0x57, 2);
    Tools::World content;
    content.assets.push_back(AgentScript());
    content.assets.push_back({worldId, Tools::AssetKind::World, "Worlds/Main.world",
                              ChunkSource("World", AgentLine("world"))});
    content.assets.push_back({extraId, Tools::AssetKind::Scene, "Scenes/Extra.scene",
                              ChunkSource("Extra", AgentLine("extra"))});
    content.classes.push_back({kAgentScriptName});
    ServerHost host(PackedWorld(content));
    BackEndLink link(host, 2);
    host.RunAs("world", "hub.extra = server.LoadSceneAdditive('Extra')");
    link.Steps(2);
    // The body runs as the agent, but was written in the test's sandbox: the modifier is
    // given the agent's own environment (that of its new), so that the agent owns it.
    host.RunAs("extra", "local f = function(v) hub.called = true return 1 end setfenv(f, getfenv(new)) hub.modifier = f");
    link.Step();
    ASSERT_TRUE(host.Run("Storage.UpdateValue('k', hub.modifier, function(e) hub.e = e end)"))
        << testing::PrintToString(ServerLog());
    link.Pop();
    host.RunAs("world", "Object.Destroy(hub.extra)");
    link.Steps(6);
    EXPECT_EQ(host.Number("hub.e"), uint32_t(StorageError::ModifierOwnerDestroyed));
    EXPECT_EQ(host.Number("hub.called and 1 or 0"), 0u);
    EXPECT_EQ(link.Requests().size(), 1u);
}

} // namespace
} // namespace Quorvale::Test
