-- Moves each player into the stage as it comes (so the stage's state reaches its client a
-- second time), opens the arena at the third update and moves the player there, and
-- unloads the arena at the tenth, which takes it from the player's client.
arena = nil
updates = 0

function self:Awake()
    server.PlayerConnected:Connect(function(player)
        server.MovePlayerToScene(player, scene)
    end)
end

function self:Update()
    updates += 1
    if updates == 3 then
        arena = server.LoadSceneAdditive("Arena")
        server.MovePlayerToScene(server.players[1], arena)
        print("director: arena opened")
    elseif updates == 10 then
        Object.Destroy(arena)
        arena = nil
        print("director: arena closed")
    end
end
