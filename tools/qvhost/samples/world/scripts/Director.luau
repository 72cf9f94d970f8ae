-- Director: keeps the world's shared numbers, the players present (an IntValue) and the
-- whole seconds the world has run (a NumberValue). It takes every player that connects
-- into the plaza, and after a while opens the arena and sends the latest player there;
-- either move takes the player's client through the scene handshake, and only then does
-- the player count among the scene's players.
local arenaOpensAt = __export0 or 4

local playersPresent = IntValue.new("PlayersPresent", 0)
local uptime = NumberValue.new("Uptime", 0)
local latest = nil
local arena = nil

function self:Awake()
    server.PlayerConnected:Connect(function(player)
        playersPresent.value += 1
        latest = player
        print(string.format("director: player %d arrived, %d present", player.id, playersPresent.value))
        server.MovePlayerToScene(player, scene)
    end)
    server.PlayerDisconnected:Connect(function(player)
        playersPresent.value -= 1
    end)
end

function self:Start()
    print("director started")
end

function self:Update()
    local seconds = math.floor(Time.time)
    if seconds > uptime.value then
        uptime.value = seconds
    end
    if arena == nil and latest ~= nil and Time.time >= arenaOpensAt then
        arena = server.LoadSceneAdditive("Arena")
        server.MovePlayerToScene(latest, arena)
        print(string.format("director: opened %s and sent player %d there", arena.name, latest.id))
    end
end
