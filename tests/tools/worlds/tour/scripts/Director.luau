-- Takes each player on a tour: the lobby, the arena, the hall (another loaded scene), the
-- arena again, the lobby; then unloads the arena its player has left. Tells its client
-- counterpart the arena gate's network id whenever it sends the player there.
opened = Event.new("Opened")
gate = 0
arena = nil
hall = nil
updates = 0

local tour = { [3] = "arena", [10] = "hall", [16] = "arena", [22] = "lobby" }

function self:Awake()
    server.PlayerConnected:Connect(function(player)
        server.MovePlayerToScene(player, scene)
    end)
end

function self:Update()
    updates += 1
    if updates == 3 then
        arena = server.LoadSceneAdditive("Arena")
        hall = server.LoadSceneAdditive("Hall")
    end
    local stop = tour[updates]
    if stop then
        local player = server.players[1]
        print("director: to the " .. stop)
        server.MovePlayerToScene(player, ({ arena = arena, hall = hall, lobby = scene })[stop])
        if stop == "arena" then opened:FireAllClients(gate) end
    elseif updates == 26 then
        Object.Destroy(arena)
        arena = nil
        print("director: arena unloaded")
    end
end
