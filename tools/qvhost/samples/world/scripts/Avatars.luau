-- Avatars: gives each player who arrives in its scene an avatar of its own (an instance of
-- the Avatar prefab) as its character. The server announces the character to the players
-- of this scene; a character taken in another scene replaces this one.
local prefab = __export0

function self:Awake()
    scene.PlayerJoined:Connect(function(_, player)
        -- Side by side, two units apart, owned by the player.
        local avatar = scene:Instantiate(prefab, Vector3.new(player.id * 2, 0, 0), nil, player)
        player.character = avatar
        local character = player.character
        print(string.format("avatars: player %d plays avatar %d in %s", player.id, character.networkId, scene.name))
    end)
end
