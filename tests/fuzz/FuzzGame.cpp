// The message fuzz target's game: the behaviour's script and the message handler.
#include "tests/fuzz/FuzzGame.h"

#include "game/core/ObjectChecks.h"
#include "game/network/Receive.h"
#include "schema/GameMessageReader.h"
#include "script/VM.h"

#include <stdexcept>

namespace Quorvale::Test {

namespace {

// touch reads every value it is given (tables one level deep), so decoded arguments
// reach the script's own paths; the handlers hand them back as results.
constexpr const char* kBehaviourScript = R"(
    local function touch(...)
        for i = 1, select("#", ...) do
            local value = select(i, ...)
            if type(value) == "table" then
                for key, item in pairs(value) do tostring(key) tostring(item) end
            end
            tostring(value)
        end
        return ...
    end
    ev = Event.new("Hit")
    ev:Connect(function(...) touch(...) end)
    rf = RemoteFunction.new("Ask")
    rf.OnInvokeServer = function(player, ...) return touch(...) end
    rf:InvokeClient(sender, "question", function(...) touch(...) end)
    values = {
        BoolValue.new("b"), IntValue.new("i", 1), NumberValue.new("n", 0.5), StringValue.new("s", "x"),
        TableValue.new("t"), Vector2Value.new("v2"), Vector3Value.new("v3"), QuaternionValue.new("q"),
        NetworkObjectValue.new("o"),
    }
    for _, value in values do value.Changed:Connect(function(...) touch(...) end) end
)";

} // namespace

// Builds the world server in order: the server flag, the connected sender and its player, then the
// behaviour with its network id and bound script, so that the script's InvokeClient finds its
// target.
FuzzGame::FuzzGame()
{
    TestGame& game = Game();
    lua_State* L = State();
    game.SetServer(true);
    game.connectedIds.push_back(kSenderId);
    sender = std::make_shared<Player>(host.VM().RootEnvironment(), kSenderId, nullptr, nullptr, 0);
    game.AddPlayer(L, sender);
    host.SetGlobal("sender", sender);

    behaviour = std::make_shared<TestBehaviour>(host.VM().RootEnvironment(), false);
    behaviour->SetNetworkId(kBehaviourNetworkId);
    behaviour->BindScript(host.VM());
    // The script's failure throws with the host's last error, so a broken setup stops the run
    // instead of fuzzing a half-made game.
    if (!Run(kBehaviourScript))
        throw std::logic_error("the fuzz game's script failed: " + host.Errors().back());
    // The script's InvokeClient call is the first message the game sent, so its request id is the
    // pending call's id; at(0) throws if nothing was sent.
    GameMessageReader invoke(game.sent.at(0).bytes);
    pendingRequestId = invoke.As<Wire::RemoteInvoke>()->request_id();
    // Installed last, so messages sent during setup are never routed into Receive.
    game.onMessage = [this](Message& message) { Receive(message); };
}

uint32_t FuzzGame::EventId() const
{
    // The id is derived from the behaviour and the child's name, the same name the script passed
    // to Event.new.
    return Object::ChildNetworkId(behaviour, "Hit");
}

uint32_t FuzzGame::RemoteFunctionId() const
{
    return Object::ChildNetworkId(behaviour, "Ask");
}

std::vector<std::shared_ptr<Value>> FuzzGame::Values() const
{
    lua_State* L = State();
    std::vector<std::shared_ptr<Value>> values;
    behaviour->GetScriptEnvironment()->GetGlobal(L, "values");
    // lua_rawgeti pushes each element until the first nil, which ends the loop; each value is
    // popped after its cast, and a non-Value yields a null entry.
    for (int i = 1; lua_rawgeti(L, -1, i) != LUA_TNIL; ++i)
    {
        values.push_back(std::dynamic_pointer_cast<Value>(GetObjectArg(L, -1)));
        lua_pop(L, 1);
    }
    // Pops the final nil and the values table.
    lua_pop(L, 2);
    return values;
}

void FuzzGame::Receive(const Message& message)
{
    // The fuzzer looks for crashes only, so any reply is dropped.
    GameMessageReader reader(message.bytes);
    // Every message is read as coming from kSenderId.
    ReceiveGameMessage(Game(), reader, kSenderId);
}

} // namespace Quorvale::Test
