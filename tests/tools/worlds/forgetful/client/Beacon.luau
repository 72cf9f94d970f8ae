-- The beacon's counterpart. It keeps the event and the remote function in globals, so
-- they carry its pings and questions for as long as it runs; the score lives only in a
-- local that its handler does not mention, so the first collection disposes it, and the
-- server's changes reach nothing from then on.
ping = Event.new("Ping")
ask = RemoteFunction.new("Ask")
local score = IntValue.new("Score", 0)

score.Changed:Connect(function(now)
    print("beacon: score " .. now)
end)

local frames = 0

function self:Update()
    frames += 1
    if frames % 10 == 0 then
        ping:FireServer()
        ask:InvokeServer(function(answer)
            print("beacon: the server answers " .. tostring(answer))
        end)
    end
end
