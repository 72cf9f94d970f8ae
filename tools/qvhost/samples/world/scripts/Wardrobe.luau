-- Wardrobe: tells what each player wears as it connects: the clothing of its outfit, the
-- outfit as the literal it is stored and sent as (its __toliteral), and its pet.
local function Literal(value)
    return getmetatable(value).__toliteral(value)
end

function self:Awake()
    server.PlayerConnected:Connect(function(player)
        local outfit = player.outfit
        local ids = {}
        for _, item in outfit.clothing do
            table.insert(ids, item.id)
        end
        print(string.format("wardrobe: player %d wears %d item%s (%s): %s",
            player.id, #ids, #ids == 1 and "" or "s", table.concat(ids, ", "), Literal(outfit)))
        if player.hasPet then
            local pet = player.pet
            print(string.format("wardrobe: player %d brings its pet %s (%s)", player.id, pet.name, pet.id))
        end
    end)
end
