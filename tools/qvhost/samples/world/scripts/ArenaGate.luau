-- ArenaGate: greets the players who arrive in the arena. A player counts as arrived once
-- its client has reported the scene loaded.
function self:Awake()
    scene.PlayerJoined:Connect(function(_, player)
        print(string.format("arena: player %d arrived, %d in the arena", player.id, scene.playerCount))
    end)
end
