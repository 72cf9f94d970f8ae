-- Takes each player that connects into the yard, makes a crate for it there, and takes
-- the crate away a second later.
local prefab = __export0
local crates = {}

function self:Awake()
    server.PlayerConnected:Connect(function(player)
        server.MovePlayerToScene(player, scene)
    end)
    scene.PlayerJoined:Connect(function(_, player)
        local crate = scene:Instantiate(prefab, Vector3.new(0, 0, 0), nil, nil)
        print(string.format("spawner: crate %d for %s", crate.networkId, player.name))
        table.insert(crates, { crate = crate, at = Time.time + 1 })
    end)
end

function self:Update()
    for i = #crates, 1, -1 do
        if Time.time >= crates[i].at then
            print(string.format("spawner: crate %d taken away", crates[i].crate.networkId))
            GameObject.Destroy(crates[i].crate)
            table.remove(crates, i)
        end
    end
end
