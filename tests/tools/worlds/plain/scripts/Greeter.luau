-- Greets each player who connects.
function self:Awake()
    server.PlayerConnected:Connect(function(player)
        print("greeter: hello, " .. player.name)
    end)
end
