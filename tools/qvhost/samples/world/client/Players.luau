-- Who is here: the players the client knows as the plaza's state arrives, each one that
-- connects or leaves later, and their characters as the server assigns them. Each state
-- of the plaza tells the players present again; each is watched once.
local watched = {}

local function Watch(player)
    if watched[player.id] then
        return
    end
    watched[player.id] = true
    print(string.format("players: %s (player %d)%s", player.name, player.id,
        player.isLocal and ", this client's own" or ""))
    player.CharacterChanged:Connect(function(_, character)
        if character ~= nil then
            print(string.format("players: %s's character is object %d", player.name, character.networkId))
        else
            print(string.format("players: %s has no character now", player.name))
        end
    end)
end

game.PlayerConnected:Connect(Watch)
game.PlayerDisconnected:Connect(function(player)
    print(string.format("players: %s left", player.name))
end)
