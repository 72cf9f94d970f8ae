-- Opens the arena at the third update and moves the player there; unloads it at the
-- tenth, which takes the arena from the player's client.
arena = nil
updates = 0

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
