-- Answers the clients' pings and questions, and counts a score they watch. The event and
-- the remote function live only in locals that nothing after this chunk reads: their
-- handlers do not mention them, so the first collection disposes both, and what the
-- clients send them from then on reaches nothing. The score is kept in a global.
local ping = Event.new("Ping")
local ask = RemoteFunction.new("Ask")
score = IntValue.new("Score", 0)

ping:Connect(function(player)
    print("beacon: ping from " .. player.name)
end)

ask.OnInvokeServer = function(player)
    return "pong"
end

local frames = 0

function self:Update()
    frames += 1
    if frames % 10 == 0 then
        score.value += 1
    end
end
