-- The client's side of the plaza's Relay, its counterpart by network id: the event and
-- the remote function it makes under the same names are the server's. It tells what
-- comes on the relay, answers the server's question and asks one back, and waves once:
-- player 1 a second after it arrives, any other player five seconds after.
local relay = Event.new("Relay")
local greeting = RemoteFunction.new("Greeting")
local waveAt = nil

relay:Connect(function(kind, playerId)
    print(string.format("relay: %s from player %d", tostring(kind), playerId or 0))
end)

greeting.OnInvokeClient = function(question)
    print("relay: the server asks: " .. tostring(question))
    return "the fountain"
end

function self:Start()
    local me = game.localPlayer
    waveAt = Time.time + (me.id == 1 and 1 or 5)
    greeting:InvokeServer("where am I?", function(answer)
        print("relay: the server answers: " .. tostring(answer))
    end)
end

function self:Update()
    if waveAt ~= nil and Time.time >= waveAt then
        waveAt = nil
        print("relay: waves")
        relay:FireServer("wave")
    end
end
