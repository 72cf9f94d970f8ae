// The client fuzz fixture and its seeds.
#include "tests/client/ClientFuzz.h"

#include "game/core/Game.h"
#include "game/network/Value.h"
#include "schema/WireBuilder.h"
#include "tests/server/ServerHost.h"

namespace Quorvale::Test {
namespace {

// The network id AddScript gives the fuzz script, which runs in scene 7.
constexpr uint32_t kFuzzScriptId = 0x500;
// The Welcome in the constructor names this player, and so do the owner_changed and shared Welcome
// seeds, so those messages target the client's own local player.
constexpr uint32_t kLocalPlayerId = 3;

} // namespace

// The order matters. The Welcome is handled first, in Update(1.0), so that players 3 and 4 exist
// before the script connects its listeners. The crate must be a global before the script calls
// crate:RequestOwnership. Take then drops everything this setup sent, so received holds only what
// a fed input causes.
ClientFuzz::ClientFuzz()
    : host(false)
{
    // The first entry is the local player's own join, which is what lets the Welcome make player 3
    // the local player.
    host.Push(WelcomeMessage(kLocalPlayerId, {PlayerJoinedMessage(kLocalPlayerId), PlayerJoinedMessage(4)}));
    host.Update(1.0);
    // Seeds that name 0x700 (ownership_result, owner_changed, character_changed) then hit an
    // object that exists.
    host.AddObject("crate", 0x700);
    host.AddScript(kFuzzScriptId, 7, R"(
        hub.ev = Event.new('ev')
        hub.ev:Connect(function(...) hub.last = select('#', ...) end)
        hub.rf = RemoteFunction.new('rf')
        hub.rf.OnInvokeClient = function(...) return ... end
        hub.v = IntValue.new('v', 0)
        game.PlayerConnected:Connect(function(p) hub.joined = p.id end)
        game.PlayerDisconnected:Connect(function(p) hub.left = p.id end)
        crate:RequestOwnership(function(o, granted) hub.granted = granted end)
    )");
    host.Take();
}

// Reads the network id as text through Eval and parses it. If the expression fails, Eval gives ""
// and std::stoul throws std::invalid_argument.
uint32_t ClientFuzz::Id(const std::string& object)
{
    return uint32_t(std::stoul(host.Eval(object + ".networkId")));
}

// The buffer points at the caller's bytes rather than a copy, and its size is passed as int32_t.
// Each update advances the clock by 0.1, so two feeds move the time from 1.0 to 1.4.
void ClientFuzz::Feed(const uint8_t* data, size_t size)
{
    QvMessageBuffer buffer{int32_t(size), data};
    qv_Game_PushMessage(host.game, &buffer);
    host.Update(host.time + 0.1);
    host.Update(host.time + 0.1);
}

// Each seed pairs a unique name with finished message bytes, to start the fuzzer's corpus.
std::vector<std::pair<std::string, Bytes>> ClientFuzzSeeds()
{
    std::vector<std::pair<std::string, Bytes>> seeds;
    // What a world server really sends a joining player and the players after it.
    {
        WorldServer server(AgentWorld());
        server.host.Push(PlayerJoined(kLocalPlayerId));
        // One counter is shared by the three loops below, so the names run server_0, server_1 and
        // so on across all of them without repeats.
        int index = 0;
        for (const Forwarded& message : server.Step())
            seeds.push_back({"server_" + std::to_string(index++), message.message});
        for (const Forwarded& message : server.Join(4))
            seeds.push_back({"server_" + std::to_string(index++), message.message});
        // Player 4 leaving adds the PlayerLeft traffic a real server forwards.
        server.host.Push(PlayerLeft(4));
        for (const Forwarded& message : server.Step())
            seeds.push_back({"server_" + std::to_string(index++), message.message});
    }
    // This client exists only to learn the ids its script's objects received and to serialize a
    // real value.
    ClientFuzz fuzz;
    // One value-stream argument list, reused by the event, remote-invoke and scene_state seeds.
    Bytes args = fuzz.host.Values("'hello', 3, {1, 2, k = true}, Vector3.new(1, 2, 3)");
    seeds.push_back({"event", EventFiredMessage(fuzz.EventId(), &args)});
    seeds.push_back({"remote_invoke", RemoteInvokeMessage(9, fuzz.RemoteFunctionId(), args)});
    std::shared_ptr<Value> value = fuzz.host.ClientGame().GetRegistry()->FindValue(fuzz.ValueId());
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    // The value's own serialized table becomes a ValueChanged seed, as another client's write
    // would arrive.
    seeds.push_back({"value", FinishGameMessageBytes(builder, value->Serialize(builder))});
    seeds.push_back({"ownership_result", OwnershipResultMessage(0x700, true, 1)});
    seeds.push_back({"owner_changed", OwnerChangedMessage(0x700, kLocalPlayerId)});
    seeds.push_back({"character_changed", CharacterChangedMessage(4, 0x700)});
    seeds.push_back({"time_sync", TimeSyncMessage(20.0, 1.0)});
    seeds.push_back({"debug", DebugRequest(2)});
    seeds.push_back({"scene_state", SceneStateMessage(7, {PlayerJoinedMessage(5), EventFiredMessage(fuzz.EventId(), &args)})});
    // What a hostile server may send: entries that share their bytes, and type bytes
    // without their tables.
    seeds.push_back({"shared_entries", SharedEntriesMessage(10, 8)});
    // Both shared-entry messages go inside one Welcome, so the nested budget is spent across its
    // list.
    seeds.push_back({"shared_entries_welcome", WelcomeMessage(kLocalPlayerId, {SharedEntriesMessage(4, 3),
                                                                               SharedEntriesMessage(4, 3)})});
    // Each message below carries only a type byte, so the handler chosen by that byte runs with
    // schema defaults.
    for (MessageType type : {MessageType::Welcome, MessageType::RemoteInvoke, MessageType::RemoteResult,
                             MessageType::DebugRequest, MessageType::SceneState, MessageType::TimeSync})
        seeds.push_back({"tableless_" + std::to_string(int(type)), TablelessMessage(type)});
    return seeds;
}

} // namespace Quorvale::Test
