-- Greets waves, answers questions and counts a score its client counterpart watches.
wave = Event.new("Wave")
ask = RemoteFunction.new("Ask")
score = IntValue.new("Score", 0)

wave:Connect(function(player)
    print("greeter: a wave from " .. player.name)
end)

ask.OnInvokeServer = function(player)
    return "welcome"
end

local updates = 0

function self:Update()
    updates += 1
    if updates % 10 == 0 then
        score.value += 1
    end
end
