-- Waves and asks every tenth frame, and prints the score the server counts.
wave = Event.new("Wave")
ask = RemoteFunction.new("Ask")
score = IntValue.new("Score", 0)

score.Changed:Connect(function(now)
    print("greeter: score " .. now)
end)

local frames = 0

function self:Update()
    frames += 1
    if frames % 10 == 0 then
        wave:FireServer()
        ask:InvokeServer(function(answer)
            print("greeter: the server answers " .. tostring(answer))
        end)
    end
end
